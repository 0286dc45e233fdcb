#pragma once

#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <vector>

namespace vorlith {

// A greyscale mask of an effect: the unpremultiplied red of each pixel, top row first. It
// is stretched over whatever picture it applies to.
struct WEMask {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> red;

    WEMask() = default;
    // From a decoded mask picture.
    explicit WEMask(const platform::RgbaImage& image);

    friend bool operator==(const WEMask&, const WEMask&) = default;
};

}  // namespace vorlith
