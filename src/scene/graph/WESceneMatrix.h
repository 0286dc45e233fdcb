#pragma once

// The scene's own small linear algebra: 4 × 4 and 3 × 3 matrices of doubles stored as
// columns and applied to column vectors (A × B applies B first), quaternions, and the
// projections that placement and encoding share. Everything here is pure and never fails:
// a matrix that cannot be inverted gives the identity.

#include <array>
#include <cmath>
#include <cstddef>

namespace vorlith {

// A 4 × 4 matrix of doubles stored as four columns, applied to column vectors; the
// translation sits in column 3.
using WESceneMatrix = std::array<double, 16>;
// The same in 32-bit floats, the form uniform blocks take.
using WESceneFloatMatrix = std::array<float, 16>;
// A 3 × 3 matrix of doubles, three columns.
using WESceneMatrix3 = std::array<double, 9>;
using WESceneVector4 = std::array<double, 4>;
// Two opposite corners (x0, y0, x1, y1); width or height may be negative.
using WESceneRect = std::array<double, 4>;
// A canvas or output size (width, height).
using WESceneSize = std::array<double, 2>;

inline constexpr WESceneMatrix sceneIdentity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
inline constexpr WESceneMatrix3 sceneIdentity3() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

inline WESceneMatrix operator*(const WESceneMatrix& a, const WESceneMatrix& b) {
    WESceneMatrix product{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
            product[column * 4 + row] = sum;
        }
    }
    return product;
}

inline WESceneVector4 operator*(const WESceneMatrix& m, const WESceneVector4& v) {
    WESceneVector4 result{};
    for (int row = 0; row < 4; ++row) {
        result[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    }
    return result;
}

inline WESceneMatrix3 operator*(const WESceneMatrix3& a, const WESceneMatrix3& b) {
    WESceneMatrix3 product{};
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += a[k * 3 + row] * b[column * 3 + k];
            product[column * 3 + row] = sum;
        }
    }
    return product;
}

// A rotation as a unit quaternion (x, y, z, w); `a * b` rotates by b first.
struct WESceneQuaternion {
    double x = 0, y = 0, z = 0, w = 1;

    static WESceneQuaternion axisAngle(double ax, double ay, double az, double radians) {
        const double length = std::sqrt(ax * ax + ay * ay + az * az);
        if (!(length > 0) || !std::isfinite(length)) return {};
        const double s = std::sin(radians / 2) / length;
        return {ax * s, ay * s, az * s, std::cos(radians / 2)};
    }

    friend WESceneQuaternion operator*(const WESceneQuaternion& a, const WESceneQuaternion& b) {
        return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    }

    // Normalised first; a zero or non-finite quaternion is no rotation.
    WESceneMatrix3 matrix() const {
        const double length = std::sqrt(x * x + y * y + z * z + w * w);
        if (!(length > 0) || !std::isfinite(length)) return sceneIdentity3();
        const double qx = x / length, qy = y / length, qz = z / length, qw = w / length;
        return {1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy + qz * qw),     2 * (qx * qz - qy * qw),
                2 * (qx * qy - qz * qw),     1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz + qx * qw),
                2 * (qx * qz + qy * qw),     2 * (qy * qz - qx * qw),     1 - 2 * (qx * qx + qy * qy)};
    }
};

// The upper-left 3 × 3 block.
inline WESceneMatrix3 sceneUpperLeft(const WESceneMatrix& m) {
    return {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
}

inline double sceneDeterminant(const WESceneMatrix3& a) {
    return a[0] * (a[4] * a[8] - a[7] * a[5]) - a[3] * (a[1] * a[8] - a[7] * a[2]) + a[6] * (a[1] * a[5] - a[4] * a[2]);
}

inline WESceneMatrix3 sceneTransposed(const WESceneMatrix3& a) {
    return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]};
}

// The inverse when the determinant is finite and of magnitude above `threshold`, else the
// identity.
inline WESceneMatrix3 sceneInverse(const WESceneMatrix3& a, double threshold) {
    const double det = sceneDeterminant(a);
    if (!std::isfinite(det) || !(std::abs(det) > threshold)) return sceneIdentity3();
    // Adjugate (transposed cofactors), column-major.
    const WESceneMatrix3 adjugate = {
        a[4] * a[8] - a[7] * a[5], a[7] * a[2] - a[1] * a[8], a[1] * a[5] - a[4] * a[2],
        a[6] * a[5] - a[3] * a[8], a[0] * a[8] - a[6] * a[2], a[3] * a[2] - a[0] * a[5],
        a[3] * a[7] - a[6] * a[4], a[6] * a[1] - a[0] * a[7], a[0] * a[4] - a[3] * a[1],
    };
    WESceneMatrix3 inverse{};
    for (std::size_t i = 0; i < 9; ++i) inverse[i] = adjugate[i] / det;
    return inverse;
}

inline double sceneDeterminant(const WESceneMatrix& m) {
    double det = 0;
    for (int column = 0; column < 4; ++column) {
        // Cofactor expansion along row 0.
        WESceneMatrix3 minor{};
        int at = 0;
        for (int c = 0; c < 4; ++c) {
            if (c == column) continue;
            for (int row = 1; row < 4; ++row) minor[static_cast<std::size_t>(at++)] = m[c * 4 + row];
        }
        det += ((column % 2 == 0) ? 1 : -1) * m[column * 4] * sceneDeterminant(minor);
    }
    return det;
}

// The inverse when the determinant is finite and of magnitude above 1e-24, else the
// identity: a degenerate transform (a zero scale) must not spread infinities.
inline WESceneMatrix sceneInverse(const WESceneMatrix& m) {
    const double det = sceneDeterminant(m);
    if (!std::isfinite(det) || !(std::abs(det) > 1e-24)) return sceneIdentity();
    WESceneMatrix inverse{};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // inverse[row][column] = cofactor(column, row) / det
            WESceneMatrix3 minor{};
            int at = 0;
            for (int c = 0; c < 4; ++c) {
                if (c == row) continue;
                for (int r = 0; r < 4; ++r) {
                    if (r == column) continue;
                    minor[static_cast<std::size_t>(at++)] = m[c * 4 + r];
                }
            }
            const double sign = ((row + column) % 2 == 0) ? 1 : -1;
            inverse[static_cast<std::size_t>(column * 4 + row)] = sign * sceneDeterminant(minor) / det;
        }
    }
    return inverse;
}

// The projections and helpers shared by placement, uniforms and encoding. Clip space is
// x and y from -1 to 1 and depth from 0 to 1; scene depths -2000 to 2000 land in 1 to 0.
struct WESceneMath {
    WESceneMath() = delete;

    static WESceneFloatMatrix toFloat(const WESceneMatrix& m) {
        WESceneFloatMatrix result{};
        for (std::size_t i = 0; i < 16; ++i) result[i] = static_cast<float>(m[i]);
        return result;
    }

    // Orthographic projection whose view is exactly the rectangle. A zero width or height
    // collapses that axis to -1 instead of dividing by zero.
    static WESceneMatrix fill(const WESceneRect& r) {
        const double w = r[2] - r[0];
        const double h = r[3] - r[1];
        const double sx = w == 0 ? 0 : 2 / w;
        const double sy = h == 0 ? 0 : 2 / h;
        return {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, -0.00025, 0, -1 - r[0] * sx, -1 - r[1] * sy, 0.5, 1};
    }

    // Canvas coordinates onto the output, centred, filling it and cropping the overflow.
    static WESceneMatrix coverProjection(const WESceneSize& canvas, double zoom, const WESceneSize& output) {
        const double kx = output[0] / canvas[0];
        const double ky = output[1] / canvas[1];
        const double k = kx <= ky ? ky : kx;
        const double s = 2 * k * zoom;
        return {s / output[0],
                0,
                0,
                0,
                0,
                s / output[1],
                0,
                0,
                0,
                0,
                -0.00025,
                0,
                -0.5 * canvas[0] * s / output[0],
                -0.5 * canvas[1] * s / output[1],
                0.5,
                1};
    }

    // The unit square onto the rectangle; depth passes unchanged.
    static WESceneMatrix rect(const WESceneRect& r) {
        return {r[2] - r[0], 0, 0, 0, 0, r[3] - r[1], 0, 0, 0, 0, 1, 0, r[0], r[1], 0, 1};
    }

    // The perspective warp about the canvas centre, in canvas units: a point at depth z is
    // scaled by d / (d - z), d being the eye's distance for the field of view. A field of
    // view that is not strictly between 0 and 180 degrees has no eye distance and gives
    // the identity (no warp) rather than infinities or a mirrored scene.
    static WESceneMatrix perspective(const WESceneSize& canvas, double fov) {
        if (!(fov > 0 && fov < 180)) return sceneIdentity();
        const double t = std::tan(fov * M_PI / 360);
        const double d = (canvas[1] / 2) / t;
        if (!std::isfinite(d) || !(d > 0)) return sceneIdentity();
        return {1, 0, 0, 0, 0, 1, 0, 0, -canvas[0] / (2 * d), -canvas[1] / (2 * d), 0, -1 / d, 0, 0, 0, 1};
    }

    // The transpose of the inverse of the upper-left 3 × 3, or the identity when its
    // determinant is not finite or at most 1e-12 in magnitude.
    static WESceneMatrix3 normalMatrix(const WESceneMatrix& m) {
        const WESceneMatrix3 a = sceneUpperLeft(m);
        const double det = sceneDeterminant(a);
        if (!std::isfinite(det) || !(std::abs(det) > 1e-12)) return sceneIdentity3();
        return sceneTransposed(sceneInverse(a, 1e-12));
    }
};

}  // namespace vorlith
