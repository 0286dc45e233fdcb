#pragma once

#include <cstdint>

namespace vorlith {

// The particle budget of one scene engine, shared by every simulation of that engine and
// all their child instances. Limits are enforced by emitting less, never by failing, so a
// hostile scene costs at most this much however its definitions are written.
struct WEParticleBudget {
    // Limits.
    std::int64_t particles = 50'000;     // live particles of all simulations together
    std::int64_t load = 300'000;         // live particles × their simulation's cost, summed
    std::int64_t instances = 2'048;      // simulation objects in existence
    std::int64_t warmWork = 50'000'000;  // work that warm-ups may spend in total
    // Counters.
    std::int64_t alive = 0;
    std::int64_t loaded = 0;
    std::int64_t trailPoints = 0;
    std::int64_t running = 0;
    std::int64_t work = 0;    // never lowered
    std::int64_t warmed = 0;  // never lowered

    // Trail points of all live particles together; a constant of the simulation rather
    // than a field the engine sets.
    static constexpr std::int64_t maxTrailPoints = 262'144;
};

}  // namespace vorlith
