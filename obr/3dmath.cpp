/*
 * Out-of-line Matrix members: sub-matrix extraction, full and affine products, two inverses,
 * column scaling, and angle extraction and construction. Every product term is summed in double
 * and rounded to float once per element. Both inverses share tooSmallToInvert, allFinite and
 * singular(), which reports and returns g_identity. The affine products differ only in which
 * operand's column 3 they take as (0, 0, 0, 1).
 */
#include "obr/3dmath.h"

#include <float.h>

#include "common/binfile/report.h"

constexpr Matrix g_identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
constexpr Matrix g_identityAffine(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0);

// Drops column 3: out is four rows of three, so element (3, 2) at m[14] lands in out.m[11].
void Matrix::getMatrix43(Matrix43& out) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) out.m[r * 3 + c] = m[r * 4 + c];
}

void Matrix::getMatrix33(Matrix33& out) const {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.m[r * 3 + c] = m[r * 4 + c];
}

Matrix Matrix::mul(const Matrix& b) const {
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += (double)m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = (float)s;
        }
    return r;
}

// k stops at 2, so a's column 3 is never read; row 3 adds b's translation as if a's m33 were 1. A
// translation (5, 0, 0) times the identity gives row 3 = (5, 0, 0).
Matrix Matrix::mulAffine(const Matrix& a, const Matrix& b) {
    float v[12];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += (double)a.m[i * 4 + k] * b.m[k * 4 + j];
            if (i == 3) s += b.m[12 + j];
            v[i * 3 + j] = (float)s;
        }
    return Matrix(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
}

Matrix Matrix::mulAffineBy(const Matrix& b) const {
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += (double)m[i * 4 + k] * b.m[k * 4 + j];
            if (i == 3) s += b.m[12 + j];
            r.m[i * 4 + j] = (float)s;
        }
    return r;
}

// Column 3 is copied, not computed: with b's column 3 equal to (0, 0, 0, 1), the product would
// give this row's m[i*4+3] anyway.
Matrix Matrix::mulByAffine(const Matrix& b) const {
    Matrix r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += (double)m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = (float)s;
        }
        r.m[i * 4 + 3] = m[i * 4 + 3];
    }
    return r;
}

namespace {

// A determinant (or pivot) below the smallest normal float cannot be inverted in floats: it has
// lost its precision (a denormal, such as the cube of a scale near 1e-13), and its reciprocal
// overflows or nearly does. Such a matrix is treated as singular.
bool tooSmallToInvert(double value) { return !(fabs(value) >= FLT_MIN); }

bool allFinite(const Matrix& m) {
    for (int i = 0; i < 16; ++i)
        if (!isfinite(m.m[i])) return false;
    return true;
}

Matrix singular() {
    CHECK(0 && "Singular trans mat encountered.\n");
    return g_identity;
}

}  // namespace

Matrix Matrix::inverseAffine() const {
    const float* a = m;
    // The cofactors are already transposed (the adjugate of the upper 3x3), so r below is the 3x3
    // inverse with no further transpose; det expands the first row against them.
    double c00 = (double)a[5] * a[10] - (double)a[6] * a[9];
    double c01 = (double)a[2] * a[9] - (double)a[1] * a[10];
    double c02 = (double)a[1] * a[6] - (double)a[2] * a[5];
    double c10 = (double)a[6] * a[8] - (double)a[4] * a[10];
    double c11 = (double)a[0] * a[10] - (double)a[2] * a[8];
    double c12 = (double)a[2] * a[4] - (double)a[0] * a[6];
    double c20 = (double)a[4] * a[9] - (double)a[5] * a[8];
    double c21 = (double)a[1] * a[8] - (double)a[0] * a[9];
    double c22 = (double)a[0] * a[5] - (double)a[1] * a[4];
    double det = (double)a[0] * c00 + (double)a[1] * c10 + (double)a[2] * c20;
    // Also a node scaled to 0 on some axis, and a matrix holding inf or NaN.
    if (tooSmallToInvert(det) || !isfinite(det)) return singular();
    float inv = 1.0f / (float)det;
    float r[9] = {(float)(c00 * inv), (float)(c01 * inv), (float)(c02 * inv),
                  (float)(c10 * inv), (float)(c11 * inv), (float)(c12 * inv),
                  (float)(c20 * inv), (float)(c21 * inv), (float)(c22 * inv)};
    double tx = a[12], ty = a[13], tz = a[14];
    // Row 3 is -t times the inverted 3x3: for a pure translation (1, 2, 3), det is 1, r is the
    // identity and row 3 becomes (-1, -2, -3).
    Matrix result(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8],
                  (float)-(tx * r[0] + ty * r[3] + tz * r[6]),
                  (float)-(tx * r[1] + ty * r[4] + tz * r[7]),
                  (float)-(tx * r[2] + ty * r[5] + tz * r[8]));
    // An inverse too large for floats is no use either.
    if (!allFinite(result)) return singular();
    return result;
}

Matrix Matrix::inverse() const {
    Matrix A = *this;
    Matrix B = g_identity;
    double det = 1.0;  // the product of the pivots: the determinant up to its sign
    for (int r = 0; r < 4; ++r) {
        // A row swap happens only when the pivot falls below FLT_MIN, taking the first usable row
        // below it; the same swap on B keeps B equal to the row operations applied so far.
        if (tooSmallToInvert(A(r, r))) {
            int s = r + 1;
            while (s < 4 && tooSmallToInvert(A(s, r))) ++s;
            if (s == 4) return singular();
            for (int p = 0; p < 4; ++p) {
                float t = A(r, p);
                A(r, p) = A(s, p);
                A(s, p) = t;
                t = B(r, p);
                B(r, p) = B(s, p);
                B(s, p) = t;
            }
        }
        // For diag(2, 4, 1, 1), det runs 2, 8, 8, 8.
        det *= A(r, r);
        if (tooSmallToInvert(det) || !isfinite(det)) return singular();
        if (A(r, r) != 1.0f) {
            float x = 1.0f / A(r, r);
            for (int p = 0; p < 4; ++p) {
                A(r, p) = (float)((double)A(r, p) * x);
                B(r, p) = (float)((double)B(r, p) * x);
            }
        }
        for (int s = r + 1; s < 4; ++s) {
            // Column r is left out here, so A(s, r) keeps the factor the next line needs for B;
            // entries below the diagonal go stale, but nothing reads them again.
            for (int p = r + 1; p < 4; ++p) A(s, p) = (float)(A(s, p) - (double)A(s, r) * A(r, p));
            for (int p = 0; p < 4; ++p) B(s, p) = (float)(B(s, p) - (double)A(s, r) * B(r, p));
        }
    }
    // Back substitution in B only: going up from row 3, each row r of B is final before it is
    // subtracted, times A(s, r), from the rows above.
    for (int r = 3; r >= 0; --r)
        for (int s = 0; s < r; ++s)
            for (int p = 0; p < 4; ++p) B(s, p) = (float)(B(s, p) - (double)A(s, r) * B(r, p));
    if (!allFinite(B)) return singular();
    return B;
}

void Matrix::scaleColumns(const Vec4& v) {
    const float f[4] = {v.x, v.y, v.z, v.w};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r * 4 + c] *= f[c];
}

Vec3 Matrix::getAngles() const {
    float m20 = m[8], m21 = m[9], m22 = m[10];
    // Row 2 = (1, 0, 0) gives pitch 0 and heading pi/2.
    return Vec3((float)atan2((double)m21, sqrt((double)m20 * m20 + (double)m22 * m22)),
                (float)atan2((double)m20, (double)m22), 0.0f);
}

Vec3 Matrix::getEulerAngles(int order) const {
    static const int safe[4] = {0, 1, 2, 0};
    static const int next[4] = {1, 2, 0, 1};
    // Order 0 decodes to frame 0, no repetition, parity 0 and i = 0, so j = 1 and k = 2; an
    // inner-axis value of 3 maps back to axis 0 through safe.
    int o = order;
    int frame = o & 1;
    o >>= 1;
    int repeated = o & 1;
    o >>= 1;
    int parity = o & 1;
    o >>= 1;
    int i = safe[o & 3];
    int j = next[i + parity];
    int k = next[i + 1 - parity];
    const Matrix& M = *this;
    double x, y, z;
    const double threshold = 16.0 * FLT_EPSILON;
    // At or below the threshold the first and third axes coincide, so z is fixed at 0 and x takes
    // the whole rotation from row j.
    if (repeated) {
        double sy = sqrt((double)M(i, j) * M(i, j) + (double)M(i, k) * M(i, k));
        if (sy > threshold) {
            x = atan2(M(i, j), M(i, k));
            y = atan2(sy, M(i, i));
            z = atan2(M(j, i), -M(k, i));
        } else {
            x = atan2(-M(j, k), M(j, j));
            y = atan2(sy, M(i, i));
            z = 0;
        }
    } else {
        double cy = sqrt((double)M(i, i) * M(i, i) + (double)M(j, i) * M(j, i));
        if (cy > threshold) {
            x = atan2(M(k, j), M(k, k));
            y = atan2(-M(k, i), cy);
            z = atan2(M(j, i), M(i, i));
        } else {
            x = atan2(-M(j, k), M(j, j));
            y = atan2(-M(k, i), cy);
            z = 0;
        }
    }
    if (parity) {
        x = -x;
        y = -y;
        z = -z;
    }
    if (frame) {
        double t = x;
        x = z;
        z = t;
    }
    return Vec3((float)x, (float)y, (float)z);
}

Matrix Matrix::fromAxisAngle(float tx, float ty, float tz, float ax, float ay, float az,
                             float angle) {
    // The axis must be unit length for a rotation. Axis (0, 0, 1) at angle pi/2 gives c = 0 and s
    // = 1, so m01 = -1, m10 = 1 and m22 = 1.
    double c = cos(angle), s = sin(angle), t = 1.0 - c;
    return Matrix((float)(c + t * ax * ax), (float)(t * ax * ay - az * s),
                  (float)(t * ax * az + ay * s), (float)(t * ax * ay + az * s),
                  (float)(c + t * ay * ay), (float)(t * ay * az - ax * s),
                  (float)(t * ax * az - ay * s), (float)(t * ay * az + ax * s),
                  (float)(c + t * az * az), tx, ty, tz);
}
