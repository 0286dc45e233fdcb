#pragma once

#include "core/particles/ParticleMath.h"

#include <cstdint>

namespace vorlith::particles {

// The curl of a three-component value noise at lattice coordinates q, the lattice shifted
// by `tick` cells on every axis (32-bit wrapping). Its derivatives are exact, so the field
// is free of divergence: particles pushed by it swirl instead of bunching up.
Float3 curlNoise(Float3 q, std::int64_t tick);

}  // namespace vorlith::particles
