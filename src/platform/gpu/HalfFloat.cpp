/*
 * Converts by splitting a number into sign, exponent and mantissa, moving the exponent between the
 * biases 127 and 15 and the mantissa by 13 bits. Narrowing must round and treat both ends of the
 * range apart; widening is exact, since a float holds every half.
 */
#include "platform/gpu/HalfFloat.h"

#include <bit>
#include <cmath>

namespace vorlith::platform::gpu {

std::uint16_t halfFromFloat(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;

    if (exponent == 0xFFu) {
        // Keep NaN a NaN by forcing a mantissa bit that survives the shift.
        return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa != 0 ? 0x200u | (mantissa >> 13) : 0u));
    }
    // 1.0f has exponent 127, which gives 15 and so 0x3C00; 65536.0f gives 31, already infinity.
    const int halfExponent = static_cast<int>(exponent) - 127 + 15;
    if (halfExponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (halfExponent <= 0) {
        if (halfExponent < -10) return sign;  // below half the smallest subnormal
        mantissa |= 0x800000u;                // the implicit leading one
        // The result counts units of 2^-24: for 2^-24 itself halfExponent is -9, the shift 23 and
        // half 1. The shift stays within 14 to 24. Rounding 0x3FF up gives 0x400, the smallest
        // normal number.
        const auto shift = static_cast<std::uint32_t>(14 - halfExponent);
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1u);
        if (remainder > halfway || (remainder == halfway && (half & 1u) != 0)) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    // 65520.0f gives 0x7BFF with remainder 0x1000, a tie on an odd value, so it rounds to 0x7C00,
    // infinity.
    std::uint32_t half = (static_cast<std::uint32_t>(halfExponent) << 10) | (mantissa >> 13);
    const std::uint32_t remainder = mantissa & 0x1FFFu;
    // A carry out of the mantissa correctly bumps the exponent (up to infinity).
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u) != 0)) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

float floatFromHalf(std::uint16_t bits) {
    const std::uint32_t sign = (static_cast<std::uint32_t>(bits) & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    const std::uint32_t mantissa = bits & 0x3FFu;
    if (exponent == 0) {
        // Zero and subnormals have no implicit one; negating the magnitude keeps the sign of minus
        // zero.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return sign != 0 ? -magnitude : magnitude;
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
}

}  // namespace vorlith::platform::gpu
