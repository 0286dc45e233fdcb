/*
 * Converts by measuring from the primary's bottom edge in root pixels (y plus height), which flips
 * y while x is only shifted.
 */
#include "platform/windowing/ScreenSpace.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vorlith::platform {

// A zero, negative or NaN scale becomes 1, so the conversions never divide by zero.
ScreenSpace::ScreenSpace(PixelRect primary, double scale) : primary_(primary), scale_(scale > 0 ? scale : 1) {}

ScreenRect ScreenSpace::toGlobal(const PixelRect& rect) const {
    double bottom = static_cast<double>(primary_.y) + primary_.height;
    // The rect's bottom edge is what gets flipped: at scale 1, with the primary's bottom at 1080,
    // one from y 0 and 1024 high lands at 56.
    return ScreenRect{(rect.x - primary_.x) / scale_, (bottom - (static_cast<double>(rect.y) + rect.height)) / scale_,
                      rect.width / scale_, rect.height / scale_};
}

ScreenPoint ScreenSpace::toGlobal(double rootX, double rootY) const {
    double bottom = static_cast<double>(primary_.y) + primary_.height;
    return ScreenPoint{(rootX - primary_.x) / scale_, (bottom - rootY) / scale_};
}

PixelRect ScreenSpace::toPixels(const ScreenRect& rect) const {
    double bottom = static_cast<double>(primary_.y) + primary_.height;
    auto whole = [](double value) { return static_cast<int>(std::lround(value)); };
    return PixelRect{whole(rect.x * scale_ + primary_.x), whole(bottom - (rect.y + rect.height) * scale_),
                     whole(rect.width * scale_), whole(rect.height * scale_)};
}

int windowScaleFromEnvironment() {
    const char* text = std::getenv("GDK_SCALE");
    if (!text) return 1;
    std::string_view view(text);
    int value = 0;
    auto result = std::from_chars(view.data(), view.data() + view.size(), value);
    // The whole text must parse: "2x", "1.5" and an overflowing number give 1.
    if (result.ec != std::errc() || result.ptr != view.data() + view.size() || value < 1) return 1;
    return value;
}

}  // namespace vorlith::platform
