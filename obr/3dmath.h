// Vectors, colours and matrices in the row-vector convention: v' = v * M, translation in row 3,
// a transform A followed by B is A * B. Products and sums are formed in double precision and
// rounded to float when stored.
#pragma once

#include <math.h>
#include <stdint.h>

struct Matrix;

struct Vec3 {
    float x, y, z;

    Vec3() {}
    Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    Vec3 operator+(const Vec3& v) const { return Vec3(x + v.x, y + v.y, z + v.z); }
    Vec3 operator-(const Vec3& v) const { return Vec3(x - v.x, y - v.y, z - v.z); }
    Vec3 operator-() const { return Vec3(-x, -y, -z); }
    Vec3 operator*(float f) const { return Vec3(x * f, y * f, z * f); }
    Vec3 operator/(float f) const {
        float r = 1.0f / f;
        return Vec3(x * r, y * r, z * r);
    }
    Vec3& operator+=(const Vec3& v) {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    Vec3& operator-=(const Vec3& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    Vec3& operator*=(float f) {
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    Vec3& operator/=(float f) {
        float r = 1.0f / f;
        x *= r;
        y *= r;
        z *= r;
        return *this;
    }

    Vec3 scale(const Vec3& v) const { return Vec3(x * v.x, y * v.y, z * v.z); }
    float dot(const Vec3& v) const {
        return (float)((double)x * v.x + (double)y * v.y + (double)z * v.z);
    }
    Vec3 cross(const Vec3& v) const {
        return Vec3((float)((double)y * v.z - (double)z * v.y),
                    (float)((double)z * v.x - (double)x * v.z),
                    (float)((double)x * v.y - (double)y * v.x));
    }
    float length() const { return sqrtf(dot(*this)); }
    // Divides by the length when it is not 0 and returns the length.
    float normalize() {
        float len = length();
        if (len != 0.0f) *this /= len;
        return len;
    }

    Vec3 transformPoint(const Matrix& m) const;
    Vec3 transformDirection(const Matrix& m) const;
    void transformPointSelf(const Matrix& m) { *this = transformPoint(m); }
    void transformDirectionSelf(const Matrix& m) { *this = transformDirection(m); }
    struct Vec4 transformHomogeneous(const Matrix& m) const;
    void copyTo(Vec3& v) const { v = *this; }
};

inline Vec3 operator*(float f, const Vec3& v) { return v * f; }

struct Vec4 {
    float x, y, z, w;

    Vec4() {}
    Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    Vec4(const Vec3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    Vec3 xyz() const { return Vec3(x, y, z); }
    Vec3 xyw() const { return Vec3(x, y, w); }
};

struct Color {
    float r, g, b, a;

    Color() {}
    Color(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
    Color(float r_, float g_, float b_) : r(r_), g(g_), b(b_), a(1.0f) {}
    // From the device's A8R8G8B8 value.
    explicit Color(unsigned argb)
        : r((float)((argb >> 16) & 0xFF) * 0.003921569f),
          g((float)((argb >> 8) & 0xFF) * 0.003921569f),
          b((float)(argb & 0xFF) * 0.003921569f),
          a((float)((argb >> 24) & 0xFF) * 0.003921569f) {}
    // From a 0xRRGGBB value, alpha 1.
    static Color fromRGB(uint32_t rgb) {
        Color c(rgb | 0xFF000000u);
        c.a = 1.0f;
        return c;
    }

    // Scales red, green and blue; alpha becomes 1.
    Color operator*(float f) const { return Color(r * f, g * f, b * f, 1.0f); }

    // Packs to A8R8G8B8: each channel clamped to 0..1, times 255, plus 0.5 (a channel that is no
    // number packs to 0).
    uint32_t toARGB() const {
        return (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
    }

private:
    static uint32_t channel(float c) {
        if (c >= 1.0f) return 255;
        if (!(c > 0.0f)) return 0;
        return (uint32_t)(c * 255.0f + 0.5f);
    }
};

struct Matrix43 {
    float m[12];
};

struct Matrix33 {
    float m[9];
};

struct Matrix {
    float m[16];

    // Column 3 is (0, 0, 0, 1); the other twelve elements are left unset.
    Matrix() {
        m[3] = m[7] = m[11] = 0.0f;
        m[15] = 1.0f;
    }
    constexpr Matrix(float m00, float m01, float m02, float m03, float m10, float m11,
                     float m12, float m13, float m20, float m21, float m22, float m23, float m30,
                     float m31, float m32, float m33)
        : m{m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33} {}
    // Affine: three values per row, column 3 = (0, 0, 0, 1).
    constexpr Matrix(float m00, float m01, float m02, float m10, float m11, float m12, float m20,
                     float m21, float m22, float m30, float m31, float m32)
        : m{m00, m01, m02, 0, m10, m11, m12, 0, m20, m21, m22, 0, m30, m31, m32, 1} {}

    float& operator()(int row, int col) { return m[row * 4 + col]; }
    float operator()(int row, int col) const { return m[row * 4 + col]; }
    void copyTo(Matrix& out) const { out = *this; }

    Vec3 getRow(int i) const { return Vec3(m[i * 4], m[i * 4 + 1], m[i * 4 + 2]); }
    Vec3 getTranslation() const { return getRow(3); }
    Vec4 getColumn(int c) const { return Vec4(m[c], m[4 + c], m[8 + c], m[12 + c]); }
    void getMatrix43(Matrix43& out) const;
    void getMatrix33(Matrix33& out) const;

    // this * b, the full product.
    Matrix mul(const Matrix& b) const;
    // a * b for two affine matrices; their column 3 is ignored and the result is affine.
    static Matrix mulAffine(const Matrix& a, const Matrix& b);
    Matrix& operator*=(const Matrix& b) {
        *this = mulAffine(*this, b);
        return *this;
    }
    // this * b, taking this matrix's column 3 as (0, 0, 0, 1); b may be general.
    Matrix mulAffineBy(const Matrix& b) const;
    // this * b, taking b's column 3 as (0, 0, 0, 1); column 3 of the result is this one's.
    Matrix mulByAffine(const Matrix& b) const;

    // Inverse of an affine matrix. A singular one reports and gives the identity; so does one
    // whose determinant is too small for floats (below FLT_MIN, such as the denormal cube of a
    // scale near 1e-13) or whose inverse would not fit in floats: never inf or NaN.
    Matrix inverseAffine() const;
    // General inverse by Gauss-Jordan elimination, with the same rule for singular matrices.
    Matrix inverse() const;

    // this * diag(v).
    void scaleColumns(const Vec4& v);

    // Pitch and heading of the z axis (row 2), bank 0.
    Vec3 getAngles() const;
    // Euler angles of the rotation for an order code: frame (bit 0), repetition (bit 1),
    // parity (bit 2), inner axis (bits 3 and 4).
    Vec3 getEulerAngles(int order) const;

    // Rotation about a unit axis in the column-vector arrangement, with translation (tx, ty, tz).
    static Matrix fromAxisAngle(float tx, float ty, float tz, float ax, float ay, float az,
                                float angle);
};

extern const Matrix g_identity;
extern const Matrix g_identityAffine;

inline Vec3 Vec3::transformPoint(const Matrix& M) const {
    return Vec3((float)((double)x * M.m[0] + (double)y * M.m[4] + (double)z * M.m[8] + M.m[12]),
                (float)((double)x * M.m[1] + (double)y * M.m[5] + (double)z * M.m[9] + M.m[13]),
                (float)((double)x * M.m[2] + (double)y * M.m[6] + (double)z * M.m[10] + M.m[14]));
}

inline Vec3 Vec3::transformDirection(const Matrix& M) const {
    return Vec3((float)((double)x * M.m[0] + (double)y * M.m[4] + (double)z * M.m[8]),
                (float)((double)x * M.m[1] + (double)y * M.m[5] + (double)z * M.m[9]),
                (float)((double)x * M.m[2] + (double)y * M.m[6] + (double)z * M.m[10]));
}

inline Vec4 Vec3::transformHomogeneous(const Matrix& M) const {
    return Vec4((float)((double)x * M.m[0] + (double)y * M.m[4] + (double)z * M.m[8] + M.m[12]),
                (float)((double)x * M.m[1] + (double)y * M.m[5] + (double)z * M.m[9] + M.m[13]),
                (float)((double)x * M.m[2] + (double)y * M.m[6] + (double)z * M.m[10] + M.m[14]),
                (float)((double)x * M.m[3] + (double)y * M.m[7] + (double)z * M.m[11] + M.m[15]));
}

inline float clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
inline int clampInt(int a, int lo, int hi) { return a < lo ? lo : (a > hi ? hi : a); }
inline float minf(float a, float b) { return a < b ? a : b; }
inline unsigned char minByte(unsigned char a, unsigned char b) { return a < b ? a : b; }
inline float square(float x) { return x * x; }
