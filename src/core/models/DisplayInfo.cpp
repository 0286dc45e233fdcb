/*
 * Makes and recognises fallback ids, puts displays in order and hashes them. The id functions
 * share one prefix, so isFallbackID accepts whatever fallbackID builds.
 */
#include "core/models/DisplayInfo.h"

#include <algorithm>
#include <charconv>

namespace vorlith {

namespace {

constexpr std::string_view kFallbackPrefix = "display-";

void combine(std::size_t& seed, std::size_t value) {
    // The shifts mix the earlier seed in, so the order of the calls affects the hash.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void combine(std::size_t& seed, const Rect& rect) {
    combine(seed, std::hash<double>{}(rect.x));
    combine(seed, std::hash<double>{}(rect.y));
    combine(seed, std::hash<double>{}(rect.width));
    combine(seed, std::hash<double>{}(rect.height));
}

}  // namespace

std::string DisplayInfo::fallbackID(std::uint32_t displayID) {
    // The largest 32-bit number, 4294967295, has ten digits, so the conversion cannot run out of
    // room. to_chars writes no terminator, hence the end pointer.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, displayID).ptr;
    return std::string(kFallbackPrefix) + std::string(digits, end);
}

bool DisplayInfo::isFallbackID(std::string_view id) { return id.starts_with(kFallbackPrefix); }

void sortInDisplayOrder(std::vector<DisplayInfo>& displays) {
    // A primary at 0 with others at 1920 and -1920 gives 0, -1920, 1920. The sort is stable, so
    // displays with the same left edge, such as stacked ones, keep their given order.
    std::ranges::stable_sort(displays, [](const DisplayInfo& left, const DisplayInfo& right) {
        if (left.isPrimary != right.isPrimary) return left.isPrimary;
        return left.frame.minX() < right.frame.minX();
    });
}

}  // namespace vorlith

// Each field hashed here must also count in equality, or equal displays could get different
// hashes.
std::size_t std::hash<vorlith::DisplayInfo>::operator()(const vorlith::DisplayInfo& display) const noexcept {
    std::size_t seed = std::hash<std::string>{}(display.id);
    vorlith::combine(seed, std::hash<std::uint32_t>{}(display.displayID));
    vorlith::combine(seed, std::hash<std::string>{}(display.name));
    vorlith::combine(seed, display.frame);
    vorlith::combine(seed, display.cgBounds);
    vorlith::combine(seed, std::hash<double>{}(display.backingScale));
    vorlith::combine(seed, std::hash<bool>{}(display.isPrimary));
    vorlith::combine(seed, std::hash<int>{}(display.maximumFramesPerSecond));
    return seed;
}
