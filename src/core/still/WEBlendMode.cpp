/*
 * Computes the blend arithmetic on straight colours and answers which mode numbers are accepted.
 * `apply` sends each channel through `channel`, apart from mode 30, which needs the whole base
 * colour.
 */
#include "core/still/WEBlendMode.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

template <std::size_t N>
bool contains(const std::array<int, N>& modes, double mode) {
    // The list entry is compared as a double, so a fractional mode such as 2.5 matches nothing.
    return std::any_of(modes.begin(), modes.end(), [mode](int member) { return member == mode; });
}

float channel(int mode, float d, float s) {
    switch (mode) {
        case 2: return d * s;
        case 6: return std::max(d, s);
        case 7: return 1 - (1 - d) * (1 - s);
        case 9: return std::min(1.0f, d + s);
        case 11: return d < 0.5f ? 2 * d * s : 1 - 2 * (1 - d) * (1 - s);
        case 12:
            // The two halves meet: at s = 0.5 both give d.
            return s < 0.5f ? 2 * d * s + d * d * (1 - 2 * s)
                            : 2 * d * (1 - s) + std::sqrt(std::max(d, 0.0f)) * (2 * s - 1);
        // Unlike mode 9 the sum isn't capped, so the result can exceed 1 and the caller has to
        // limit it.
        case 31: return d + s;
        default: return s;
    }
}

}  // namespace

bool WEBlendMode::isLayerMode(double mode) { return contains(layerModes, mode); }
bool WEBlendMode::isTintMode(double mode) { return contains(tintModes, mode); }

WEColor WEBlendMode::apply(int mode, const WEColor& base, const WEColor& top) {
    if (mode == 30) {
        const float brightest = std::max({base[0], base[1], base[2]});
        return {top[0] * brightest, top[1] * brightest, top[2] * brightest};
    }
    return {channel(mode, base[0], top[0]), channel(mode, base[1], top[1]), channel(mode, base[2], top[2])};
}

}  // namespace vorlith
