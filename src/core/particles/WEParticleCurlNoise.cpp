#include "core/particles/WEParticleCurlNoise.h"

#include <algorithm>
#include <cmath>

namespace vorlith::particles {
namespace {

constexpr std::uint32_t mix(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    return v;
}

// A coordinate held to ±1,000,000 (a coordinate that is not a number sits at 0), split into
// its lattice cell and the fraction within it.
struct Cell {
    std::int32_t index;
    float fraction;
};
Cell cell(float coordinate) {
    const float held = std::isnan(coordinate) ? 0.0f : std::clamp(coordinate, -1'000'000.0f, 1'000'000.0f);
    // Truncation and a correction below zero: the held range converts exactly, and this
    // stays a few instructions where std::floor is a library call on baseline x86-64.
    auto index = static_cast<std::int32_t>(held);
    index -= static_cast<std::int32_t>(static_cast<float>(index) > held);
    return {index, held - static_cast<float>(index)};
}

float fade(float u) { return u * u * u * (u * (6 * u - 15) + 10); }
float fadeSlope(float u) { return 30 * u * u * (u - 1) * (u - 1); }

}  // namespace

Float3 curlNoise(Float3 q, std::int64_t tick) {
    const Cell cx = cell(q.x), cy = cell(q.y), cz = cell(q.z);
    const auto shift = static_cast<std::uint32_t>(tick);
    const float u = fade(cx.fraction), v = fade(cy.fraction), w = fade(cz.fraction);
    const float du = fadeSlope(cx.fraction), dv = fadeSlope(cy.fraction), dw = fadeSlope(cz.fraction);
    constexpr float unit = 2.0f / 1023.0f;

    // The hash terms of the two lattice lines on each axis.
    const std::uint32_t hx[2] = {(static_cast<std::uint32_t>(cx.index) + shift) * 0x8DA6B343u,
                                 (static_cast<std::uint32_t>(cx.index + 1) + shift) * 0x8DA6B343u};
    const std::uint32_t hy[2] = {(static_cast<std::uint32_t>(cy.index) + shift) * 0xD8163841u,
                                 (static_cast<std::uint32_t>(cy.index + 1) + shift) * 0xD8163841u};
    const std::uint32_t hz[2] = {(static_cast<std::uint32_t>(cz.index) + shift) * 0xCB1AB31Fu,
                                 (static_cast<std::uint32_t>(cz.index + 1) + shift) * 0xCB1AB31Fu};
    // corner[c][ox + 2 oy + 4 oz]: component c at the corner.
    float corner[3][8];
    for (int index = 0; index < 8; ++index) {
        const std::uint32_t h = mix(hx[index & 1] ^ hy[(index >> 1) & 1] ^ hz[index >> 2]);
        corner[0][index] = static_cast<float>(static_cast<std::int32_t>((h ^ (h >> 16)) & 0x3FFu)) * unit;
        corner[1][index] = static_cast<float>(static_cast<std::int32_t>(((h >> 10) & 0x3FFu) ^ (h >> 26))) * unit;
        corner[2][index] = static_cast<float>(static_cast<std::int32_t>((h >> 20) & 0x3FFu)) * unit;
    }
    // The trilinear form a + b·u + c·v + d·w + e·uv + f·vw + g·wu + h·uvw of each component,
    // differentiated through the fade.
    struct Slopes {
        float x, y, z;
    };
    const auto slopes = [&](const float* k) {
        const float b = k[1] - k[0], c = k[2] - k[0], d = k[4] - k[0];
        const float e = k[0] - k[1] - k[2] + k[3];
        const float f = k[0] - k[2] - k[4] + k[6];
        const float g = k[0] - k[1] - k[4] + k[5];
        const float h = -k[0] + k[1] + k[2] - k[3] + k[4] - k[5] - k[6] + k[7];
        return Slopes{du * (b + e * v + g * w + h * v * w), dv * (c + f * w + e * u + h * w * u),
                      dw * (d + g * u + f * v + h * u * v)};
    };
    const Slopes f0 = slopes(corner[0]), f1 = slopes(corner[1]), f2 = slopes(corner[2]);
    return {f2.y - f1.z, f0.z - f2.x, f1.x - f0.y};
}

}  // namespace vorlith::particles
