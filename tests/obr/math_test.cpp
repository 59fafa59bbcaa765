/*
 * Tests for the math header: colour packing, vector arithmetic, matrix products in general and
 * affine forms, inverses on regular, singular and near-singular input, transforms, Euler angles
 * and scalar helpers. The twelve-value Matrix constructor takes three rows of three and then a
 * translation row; translate's getTranslation().z of 3 and getColumn(3).w of 1 show this. The
 * inverse tests turn on ReportCapture with g_collectErrors, clear g_errorText before each inverse
 * they check, and compare the message so that a stale report cannot pass.
 */
#include "obr/3dmath.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "support/report_capture.h"

namespace {

const float PI = 3.14159265358979f;

// Compares all sixteen elements and names the row and column of each miss; a tolerance of 0
// demands exact equality.
void expectMatrixNear(const Matrix& expected, const Matrix& actual, float tolerance = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected(r, c), actual(r, c), tolerance) << "element (" << r << ", " << c << ")";
}

// Rotation rows with a zero translation row, so these work as affine inputs for mulAffine.
Matrix rotationX(float a) {
    float c = cosf(a), s = sinf(a);
    return Matrix(1, 0, 0, 0, c, -s, 0, s, c, 0, 0, 0);
}
Matrix rotationY(float a) {
    float c = cosf(a), s = sinf(a);
    return Matrix(c, 0, s, 0, 1, 0, -s, 0, c, 0, 0, 0);
}
Matrix rotationZ(float a) {
    float c = cosf(a), s = sinf(a);
    return Matrix(c, -s, 0, s, c, 0, 0, 0, 1, 0, 0, 0);
}

}  // namespace

// Channels are clamped to [0, 1] and rounded, not truncated: 2 gives FF, -1 gives 00, 0.002 * 255
// = 0.51 gives 01, 0.5 gives 0x80. The three-value constructor sets alpha to 1.
TEST(Color, PackingAndUnpacking) {
    struct Row {
        Color c;
        uint32_t argb;
    };
    const Row rows[] = {
        {Color(1.0f, 0.5f, 0.0f, 1.0f), 0xFFFF8000u},
        {Color(2.0f, -1.0f, 1.0f, 0.0f), 0x00FF00FFu},
        {Color(0.002f, 0.0f, 0.0f, 0.0f), 0x00010000u},
        {Color(0.0f, 0.0f, 1.0f), 0xFF0000FFu},
        // A channel that is no number (a file's colour values can make one) packs to 0.
        {Color(NAN, 1.0f, NAN, 1.0f), 0xFF00FF00u},
    };
    for (const Row& row : rows) EXPECT_EQ(row.argb, row.c.toARGB()) << std::hex << row.argb;
    // Alpha 0x80 unpacks to 128 / 255, about 0.502.
    Color c(0x80FF0000u);
    EXPECT_FLOAT_EQ(1.0f, c.r);
    EXPECT_FLOAT_EQ(0.0f, c.g);
    EXPECT_NEAR(0.502f, c.a, 1e-3f);
    // fromRGB ignores the top byte and sets alpha to 1.
    Color rgb = Color::fromRGB(0x00FF8000u);
    EXPECT_FLOAT_EQ(1.0f, rgb.r);
    EXPECT_NEAR(0.502f, rgb.g, 1e-3f);
    EXPECT_FLOAT_EQ(1.0f, rgb.a);
    // Blue reaches 2, so the product is not clamped, and alpha reads 1, not 0.6.
    Color scaled = Color(0.5f, 0.25f, 1.0f, 0.3f) * 2.0f;
    EXPECT_FLOAT_EQ(1.0f, scaled.r);
    EXPECT_FLOAT_EQ(2.0f, scaled.b);
    EXPECT_FLOAT_EQ(1.0f, scaled.a);
}

// normalize returns the old length; the zero vector returns 0 and stays zero instead of dividing
// by zero. The last line works out as (2, 4, 6) - (0.5, 0.5, 0.5) = (1.5, 3.5, 5.5).
TEST(Vec3, ArithmeticAndNormalize) {
    Vec3 zero(0, 0, 0);
    EXPECT_EQ(0.0f, zero.normalize());
    EXPECT_EQ(0.0f, zero.x);
    Vec3 v(3, 0, 4);
    EXPECT_FLOAT_EQ(5.0f, v.normalize());
    EXPECT_FLOAT_EQ(0.6f, v.x);
    EXPECT_FLOAT_EQ(0.8f, v.z);
    Vec3 c = Vec3(1, 0, 0).cross(Vec3(0, 1, 0));
    EXPECT_FLOAT_EQ(1.0f, c.z);
    EXPECT_FLOAT_EQ(32.0f, Vec3(1, 2, 3).dot(Vec3(4, 5, 6)));
    Vec3 s = 2.0f * Vec3(1, 2, 3) - Vec3(1, 1, 1) / 2.0f;
    EXPECT_FLOAT_EQ(1.5f, s.x);
    EXPECT_FLOAT_EQ(5.5f, s.z);
}

TEST(Matrix, ProductsAgainstHandComputedValues) {
    // The products are row by column: row 0 of a.mul(a) is 1*1 + 2*5 + 3*9 + 4*13 = 90.
    Matrix a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    expectMatrixNear(Matrix(90, 100, 110, 120, 202, 228, 254, 280, 314, 356, 398, 440, 426, 484,
                            542, 600),
                     a.mul(a));
    // mulAffine ignores column 3 of both inputs.
    Matrix t(1, 0, 0, 9, 0, 2, 0, 9, 0, 0, 3, 9, 1, 2, 3, 9);
    Matrix u(0, 1, 0, 7, -1, 0, 0, 7, 0, 0, 1, 7, 10, 20, 30, 7);
    // The translation row is t's (1, 2, 3) times u's 3x3, which is (-2, 1, 3), plus u's (10, 20,
    // 30), giving (8, 21, 33).
    expectMatrixNear(Matrix(0, 1, 0, -2, 0, 0, 0, 0, 3, 8, 21, 33), Matrix::mulAffine(t, u));
    Matrix tu = t;
    // The *= operator must agree with mulAffine.
    tu *= u;
    expectMatrixNear(Matrix::mulAffine(t, u), tu);
    // mulAffineBy takes this matrix's column 3 as (0, 0, 0, 1) and b as general.
    Matrix shift(1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3);
    Matrix proj(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0, 0, -1, 0);
    // Row 3 is (1, 2, 3, 1) times proj: z = 3*2 - 1 = 5 and w = 3*1 = 3.
    expectMatrixNear(Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 1, 2, 5, 3), shift.mulAffineBy(proj));
    // shift's column 3 really is (0, 0, 0, 1), so the general product must match.
    expectMatrixNear(shift.mul(proj), shift.mulAffineBy(proj));
    Matrix byAffine = proj.mulByAffine(shift);
    EXPECT_FLOAT_EQ(1.0f, byAffine(2, 3));  // column 3 copied from this matrix
    Matrix m = g_identity;
    // Each column j is multiplied by component j, so the identity's diagonal becomes 2, 3, 4, 5.
    m.scaleColumns(Vec4(2, 3, 4, 5));
    EXPECT_FLOAT_EQ(4.0f, m(2, 2));
    EXPECT_FLOAT_EQ(5.0f, m(3, 3));
}

TEST(Matrix, InversesAndTheSingularCase) {
    // The first half must produce no reports at all, which the count check below confirms.
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = true;
    Matrix swap(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    expectMatrixNear(swap, swap.inverse());
    Matrix scaled(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1);
    // Undoing scales 2, 4, 8 with translation (1, 2, 3) gives -1/2, -2/4 and -3/8.
    Matrix expected(0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1);
    expectMatrixNear(expected, scaled.inverse());
    expectMatrixNear(expected, scaled.inverseAffine());
    // Column 3 is not (0, 0, 0, 1), so only the general inverse applies.
    Matrix general(2, 1, 0, 0, 1, 3, 1, 0, 0, 1, 4, 1, 1, 0, 2, 1);
    expectMatrixNear(g_identity, general.mul(general.inverse()), 1e-5f);
    Matrix translate(1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3);
    expectMatrixNear(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, -1, -2, -3), translate.inverseAffine());
    Matrix rot = Matrix::mulAffine(rotationX(0.3f), rotationY(-1.1f));
    expectMatrixNear(g_identity, rot.mul(rot.inverseAffine()));
    EXPECT_EQ(0u, ReportCapture::count());

    // A singular input yields the identity and a report, not a division by a zero determinant.
    Matrix zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    g_errorText = "";
    expectMatrixNear(g_identity, zero.inverse());
    EXPECT_STREQ("Singular trans mat encountered.\\n", g_errorText.c_str());
    // A node scaled to 0 on one axis: the affine inverse reports too, with finite values.
    Matrix flat(1, 0, 0, 0, 0, 0, 0, 0, 1, 5, 5, 5);
    g_errorText = "";
    Matrix inv = flat.inverseAffine();
    expectMatrixNear(g_identity, inv);
    EXPECT_STREQ("Singular trans mat encountered.\\n", g_errorText.c_str());
}

// Near the float limits: a determinant too small for floats is singular for both inverses
// (reported, the identity), one just above the limit still inverts, and no result holds inf or
// NaN.
TEST(Matrix, NearSingularInverses) {
    ReportCapture capture;
    g_assertLevel = 3;
    g_collectErrors = true;
    // Diagonal scales x, y, z with the translation (tx, 0, 0).
    auto scaled = [](float x, float y, float z, float tx = 0.0f) {
        return Matrix(x, 0, 0, 0, y, 0, 0, 0, z, tx, 0, 0);
    };
    // The rotation gives off-diagonal entries with a determinant of 1e-36, which must still
    // invert.
    Matrix turned = Matrix::mulAffine(rotationZ(0.7f), scaled(1e-12f, 1e-12f, 1e-12f));
    struct Row {
        const char* what;
        Matrix m;
        bool singular;
    };
    // 1e-13 cubed is 1e-39, below the smallest normal float, about 1.18e-38. A 1e30 shift undone
    // at scale 1e-12 needs -1e42, past the float maximum of about 3.4e38.
    const Row rows[] = {
        {"scale 1e-13: the determinant 1e-39 is a denormal", scaled(1e-13f, 1e-13f, 1e-13f), true},
        {"scale 1e-13 with a translation", scaled(1e-13f, 1e-13f, 1e-13f, 5.0f), true},
        {"a denormal scale", scaled(1e-39f, 1, 1), true},
        {"an inverse beyond the float range", scaled(1e-12f, 1e-12f, 1e-12f, 1e30f), true},
        {"a NaN element", scaled(NAN, 1, 1), true},
        {"scale 1e-13 on one axis", scaled(1e-13f, 1, 1), false},
        {"scale 1e-12: the determinant 1e-36 is still normal", scaled(1e-12f, 1e-12f, 1e-12f),
         false},
        {"turned and scaled by 1e-12", turned, false},
    };
    for (const Row& r : rows) {
        // Every row goes through both inverseAffine and inverse.
        for (int general = 0; general < 2; ++general) {
            std::string what = std::string(r.what) + (general ? ", inverse" : ", inverseAffine");
            SCOPED_TRACE(what);
            g_errorText = "";
            Matrix inv = general ? r.m.inverse() : r.m.inverseAffine();
            // Finiteness is asserted first so an inf or NaN stops the row before the comparisons.
            for (int i = 0; i < 16; ++i) ASSERT_TRUE(isfinite(inv.m[i])) << "element " << i;
            if (r.singular) {
                // The tolerance of 0 requires exactly the identity.
                expectMatrixNear(g_identity, inv, 0.0f);
                EXPECT_STREQ("Singular trans mat encountered.\\n", g_errorText.c_str()) << what;
            } else {
                // A regular result is checked through its product with the input, not against
                // fixed values.
                expectMatrixNear(g_identity, r.m.mul(inv), 1e-5f);
                EXPECT_STREQ("", g_errorText.c_str()) << what;
            }
        }
    }
}

TEST(Matrix, TransformsAndRowAccess) {
    Matrix proj(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0, 0, -1, 0);
    // No divide by w: z = 3*2 + (-1) = 5, while the homogeneous w is 3*1 = 3, and xyw gives (1, 2,
    // 3).
    Vec3 p = Vec3(1, 2, 3).transformPoint(proj);
    EXPECT_FLOAT_EQ(5.0f, p.z);  // no w, no divide
    Vec4 h = Vec3(1, 2, 3).transformHomogeneous(proj);
    EXPECT_FLOAT_EQ(3.0f, h.w);
    EXPECT_FLOAT_EQ(5.0f, h.xyw().y + h.xyw().x + 2.0f);
    Matrix t(1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3);
    EXPECT_FLOAT_EQ(1.0f, Vec3(0, 0, 0).transformPoint(t).x);
    // Directions skip the translation row, unlike points.
    EXPECT_FLOAT_EQ(0.0f, Vec3(0, 0, 0).transformDirection(t).x);
    EXPECT_FLOAT_EQ(3.0f, t.getTranslation().z);
    EXPECT_FLOAT_EQ(1.0f, t.getColumn(3).w);
    Matrix43 m43;
    t.getMatrix43(m43);
    // The 4x3 copy keeps the translation in elements 9 to 11, so element 10 is y = 2.
    EXPECT_FLOAT_EQ(2.0f, m43.m[10]);
    Matrix33 m33;
    rotationZ(0.5f).getMatrix33(m33);
    EXPECT_FLOAT_EQ(cosf(0.5f), m33.m[0]);
}

TEST(Matrix, EulerAnglesAndAxisAngle) {
    const float a = 0.4f;
    struct Row {
        int order;
        Matrix m;
        Vec3 expected;
    };
    const Row rows[] = {
        {0, rotationX(a), Vec3(a, 0, 0)},
        {0, rotationY(a), Vec3(0, a, 0)},
        {0, rotationZ(a), Vec3(0, 0, a)},
        {4, rotationX(a), Vec3(a, 0, 0)},  // odd parity negates what the swapped axes give
        {1, rotationZ(a), Vec3(a, 0, 0)},  // rotating frame swaps first and third
        {2, rotationX(a), Vec3(a, 0, 0)},  // repeated axis, X Y X
    };
    for (const Row& row : rows) {
        Vec3 e = row.m.getEulerAngles(row.order);
        EXPECT_NEAR(row.expected.x, e.x, 1e-5f) << "order " << row.order;
        EXPECT_NEAR(row.expected.y, e.y, 1e-5f) << "order " << row.order;
        EXPECT_NEAR(row.expected.z, e.z, 1e-5f) << "order " << row.order;
    }
    // The first three values land in row 3, as r(3, 2) = 3 shows; the axis is z and the angle is a
    // quarter turn.
    Matrix r = Matrix::fromAxisAngle(1, 2, 3, 0, 0, 1, PI / 2);
    // Column-vector arrangement: under row vectors the x axis turns to -y.
    Vec3 x = Vec3(1, 0, 0).transformDirection(r);
    EXPECT_NEAR(0.0f, x.x, 1e-6f);
    EXPECT_NEAR(-1.0f, x.y, 1e-6f);
    EXPECT_FLOAT_EQ(3.0f, r(3, 2));
    // A pure x rotation returns its angle in the x component.
    Vec3 angles = rotationX(a).getAngles();
    EXPECT_NEAR(a, angles.x, 1e-5f);
}

TEST(Scalars, Helpers) {
    // clamp returns the nearer bound for out-of-range input.
    EXPECT_EQ(0.0f, clamp(-1.0f, 0.0f, 1.0f));
    EXPECT_EQ(1.0f, clamp(3.0f, 0.0f, 1.0f));
    EXPECT_EQ(5, clampInt(9, 0, 5));
    EXPECT_EQ(2.0f, minf(2.0f, 3.0f));
    EXPECT_EQ(0x10, minByte(0x10, 0xF0));
    EXPECT_EQ(9.0f, square(-3.0f));
}
