#pragma once

#include <cmath>
#include <cstdint>

namespace vorlith {

// The random sequence of a particle simulation (SplitMix64). Scenes show the same particles
// on every load, so the generator, and the order in which the simulation draws from it,
// are part of what a scene looks like.
struct WEParticleRandom {
    static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ull;

    std::uint64_t state = 0;

    // The output for a given state (the state after its increment).
    static constexpr std::uint64_t mix(std::uint64_t s) {
        std::uint64_t z = (s ^ (s >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t next() {
        state += increment;
        return mix(state);
    }
    // A float in [0, 1) from the upper 24 bits of the next output.
    float unit() { return static_cast<float>(next() >> 40) * 0x1p-24f; }
    std::uint32_t upperWord() { return static_cast<std::uint32_t>(next() >> 32); }
};

// Hash units of 32-bit words, for per-particle values that must stay the same each step.
namespace particlehash {

constexpr std::uint32_t mix(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}
// A float in [0, 1) from the upper 24 bits of the mixed word.
inline float unit(std::uint32_t v) { return static_cast<float>(mix(v) >> 8) * 0x1p-24f; }

}  // namespace particlehash

// One-dimensional value noise in [0, 1), on the integer lattice with quintic fading.
namespace Noise {

inline float value1(float x) {
    const float below = std::floor(x);
    // A coordinate that is not a number sits at the lattice origin.
    const double clamped = std::isnan(below) ? 0.0 : std::fmax(std::fmin(double(below), 1e9), -1e9);
    const auto i = static_cast<std::int64_t>(clamped);
    const std::uint32_t scaled = static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * 0x27D4EB2Dull);
    const float h0 = particlehash::unit(scaled);
    const float h1 = particlehash::unit(scaled + 0x27D4EB2Du);
    const float t = std::isfinite(x) ? x - below : 0.0f;
    const float fade = t * t * t * (t * (6 * t - 15) + 10);
    return h0 + (h1 - h0) * fade;
}

}  // namespace Noise

}  // namespace vorlith
