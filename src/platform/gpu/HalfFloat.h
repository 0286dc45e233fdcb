#pragma once

#include <cstdint>

namespace vorlith::platform::gpu {

// IEEE 754 binary16 conversions used by the half-float pixel formats. Rounding is to the
// nearest value, ties to even, as GPUs store; overflow gives infinity and NaN stays NaN.
std::uint16_t halfFromFloat(float value);
float floatFromHalf(std::uint16_t bits);

}  // namespace vorlith::platform::gpu
