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
    const float below = std::floor(held);
    return {static_cast<std::int32_t>(below), held - below};
}

float fade(float u) { return u * u * u * (u * (6 * u - 15) + 10); }
float fadeSlope(float u) { return 30 * u * u * (u - 1) * (u - 1); }

}  // namespace

Float3 curlNoise(Float3 q, std::int64_t tick) {
    const Cell cx = cell(q.x), cy = cell(q.y), cz = cell(q.z);
    const auto shift = static_cast<std::uint32_t>(tick);
    const float ux = fade(cx.fraction), uy = fade(cy.fraction), uz = fade(cz.fraction);
    const float dx = fadeSlope(cx.fraction), dy = fadeSlope(cy.fraction), dz = fadeSlope(cz.fraction);
    constexpr float unit = 2.0f / 1023.0f;

    // d[c][a]: the derivative of component c along axis a.
    float d[3][3] = {};
    for (int corner = 0; corner < 8; ++corner) {
        const int ox = corner & 1, oy = (corner >> 1) & 1, oz = (corner >> 2) & 1;
        const std::uint32_t i = static_cast<std::uint32_t>(cx.index + ox) + shift;
        const std::uint32_t j = static_cast<std::uint32_t>(cy.index + oy) + shift;
        const std::uint32_t l = static_cast<std::uint32_t>(cz.index + oz) + shift;
        const std::uint32_t h = mix((i * 0x8DA6B343u) ^ (j * 0xD8163841u) ^ (l * 0xCB1AB31Fu));
        const float value[3] = {static_cast<float>((h ^ (h >> 16)) & 0x3FFu) * unit,
                                static_cast<float>(((h >> 10) & 0x3FFu) ^ (h >> 26)) * unit,
                                static_cast<float>((h >> 20) & 0x3FFu) * unit};
        const float wx = ox ? ux : 1 - ux, wy = oy ? uy : 1 - uy, wz = oz ? uz : 1 - uz;
        const float sx = ox ? dx : -dx, sy = oy ? dy : -dy, sz = oz ? dz : -dz;
        const float along[3] = {sx * wy * wz, wx * sy * wz, wx * wy * sz};
        for (int c = 0; c < 3; ++c) {
            for (int a = 0; a < 3; ++a) d[c][a] += value[c] * along[a];
        }
    }
    return {d[2][1] - d[1][2], d[0][2] - d[2][0], d[1][0] - d[0][1]};
}

}  // namespace vorlith::particles
