#pragma once

#include <array>
#include <cmath>
#include <optional>

// The small single-precision vector and matrix types of the particle system. Particles are
// simulated in Float, as the vertex writer reads them, so every step rounds the same way on
// every machine that follows IEEE single precision.
namespace vorlith::particles {

struct Float3 {
    float x = 0, y = 0, z = 0;

    friend bool operator==(const Float3&, const Float3&) = default;
    Float3 operator+(Float3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    Float3 operator-(Float3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    Float3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Float3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Float3& operator+=(Float3 o) { return *this = *this + o; }
    Float3& operator-=(Float3 o) { return *this = *this - o; }
    float& operator[](int axis) { return axis == 0 ? x : axis == 1 ? y : z; }
    float operator[](int axis) const { return axis == 0 ? x : axis == 1 ? y : z; }
};

// Component-wise product.
inline Float3 times(Float3 a, Float3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline float dot(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Float3 cross(Float3 a, Float3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Float3 a) { return std::sqrt(dot(a, a)); }
inline Float3 normalized(Float3 a) { return a / length(a); }

// A trail point: a position and the particle's size when it was recorded.
struct Float4 {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const Float4&, const Float4&) = default;
};

// A 4×4 matrix stored column by column: element (row r, column c) is m[c * 4 + r], and a
// point p maps to M × (p, 1).
struct Float4x4 {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    friend bool operator==(const Float4x4&, const Float4x4&) = default;
    static Float4x4 identity() { return {}; }
    static Float4x4 translation(Float3 t) {
        Float4x4 result;
        result.m[12] = t.x;
        result.m[13] = t.y;
        result.m[14] = t.z;
        return result;
    }

    float operator()(int row, int column) const { return m[column * 4 + row]; }
    float& operator()(int row, int column) { return m[column * 4 + row]; }

    Float3 translationPart() const { return {m[12], m[13], m[14]}; }

    Float4x4 operator*(const Float4x4& o) const {
        Float4x4 result;
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                float sum = 0;
                for (int k = 0; k < 4; ++k) sum += (*this)(r, k) * o(k, c);
                result(r, c) = sum;
            }
        }
        return result;
    }

    // M × (p, w), the first three components.
    Float3 transform(Float3 p, float w) const {
        return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12] * w, m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13] * w,
                m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14] * w};
    }
    Float3 point(Float3 p) const { return transform(p, 1); }
    // The upper 3×3 applied to a direction.
    Float3 direction(Float3 v) const { return transform(v, 0); }

    float determinant3x3() const {
        const auto& a = *this;
        return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) - a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
               a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
    }

    // The inverse of the upper 3×3 applied to a direction; nothing when that part is
    // singular (|det| at most 1e-12) or not finite.
    std::optional<Float3> solveDirection(Float3 v) const {
        const float det = determinant3x3();
        if (!(std::fabs(det) > 1e-12f) || !std::isfinite(det)) return std::nullopt;
        const auto& a = *this;
        // Cramer's rule on the columns.
        const Float3 c0{a(0, 0), a(1, 0), a(2, 0)}, c1{a(0, 1), a(1, 1), a(2, 1)}, c2{a(0, 2), a(1, 2), a(2, 2)};
        return Float3{dot(v, cross(c1, c2)) / det, dot(c0, cross(v, c2)) / det, dot(c0, cross(c1, v)) / det};
    }

    // The full inverse by cofactors, with its determinant; nothing when the determinant is
    // at most 1e-12 in magnitude or not finite.
    std::optional<Float4x4> inverse() const;

    // The inverse, or, for a singular matrix, the translation by minus this matrix's
    // translation: points then at least keep their place relative to the origin.
    Float4x4 inverseOrTranslation() const {
        if (auto inverted = inverse()) return *inverted;
        return translation(Float3{} - translationPart());
    }
};

inline std::optional<Float4x4> Float4x4::inverse() const {
    const auto& a = m;
    std::array<float, 16> inv{};
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] -
              a[8] * a[2] * a[5];
    const float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (!(std::fabs(det) > 1e-12f) || !std::isfinite(det)) return std::nullopt;
    Float4x4 result;
    for (int i = 0; i < 16; ++i) result.m[i] = inv[i] / det;
    return result;
}

// The local transform of a placed object: T(origin) × Rz(angles.z) × Ry(angles.y) ×
// Rx(angles.x) × S(scale), computed in double and rounded once.
inline Float4x4 localMatrix(Float3 origin, Float3 scale, Float3 angles) {
    const double cx = std::cos(double(angles.x)), sx = std::sin(double(angles.x));
    const double cy = std::cos(double(angles.y)), sy = std::sin(double(angles.y));
    const double cz = std::cos(double(angles.z)), sz = std::sin(double(angles.z));
    const double columns[4][4] = {
        {scale.x * cz * cy, scale.x * sz * cy, scale.x * -sy, 0},
        {scale.y * (cz * sy * sx - sz * cx), scale.y * (sz * sy * sx + cz * cx), scale.y * cy * sx, 0},
        {scale.z * (cz * sy * cx + sz * sx), scale.z * (sz * sy * cx - cz * sx), scale.z * cy * cx, 0},
        {origin.x, origin.y, origin.z, 1},
    };
    Float4x4 result;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) result(r, c) = static_cast<float>(columns[c][r]);
    }
    return result;
}

}  // namespace vorlith::particles
