#pragma once

#include <array>

namespace vorlith {

// An unpremultiplied RGB colour, each component usually in 0...1 (layer colours go to 16).
using WEColor = std::array<float, 3>;

// Wallpaper Engine's blend-mode numbers and their arithmetic, shared by layer compositing,
// canvas adjustments and tint effects.
struct WEBlendMode {
    // The modes a layer or a whole-canvas adjustment may use.
    static constexpr std::array<int, 8> layerModes = {2, 6, 7, 9, 11, 12, 30, 31};
    // The modes a tint effect may use.
    static constexpr std::array<int, 5> tintModes = {0, 2, 9, 12, 30};

    static bool isLayerMode(double mode);
    static bool isTintMode(double mode);

    // f(base, top) per channel for `mode`; an unknown mode gives `top`. Mode 30 reads all
    // three channels of the base at once, so the function works on whole colours.
    static WEColor apply(int mode, const WEColor& base, const WEColor& top);
    // Whether each channel of `apply`'s result depends on that channel alone.
    static bool isChannelwise(int mode) { return mode != 30; }
};

}  // namespace vorlith
