/*
 * Translates between the portable option map and a desktop layout, and between colours and hex
 * text. The typed readers look one key up and turn a missing or unusable value into nothing, never
 * an error. `placement` builds on the scaling and clipping readers, and `options` is its inverse
 * for the four layouts. Nothing here keeps state, so calls may come in any order.
 */
#include "platform/desktop/DesktopImagePlacement.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorlith::platform {

std::optional<std::uint64_t> scalingOption(const DesktopImageOptions& options) {
    auto found = options.find(desktopImageScalingKey);
    if (found == options.end()) return std::nullopt;
    if (auto* number = std::get_if<std::uint64_t>(&found->second)) return *number;
    if (auto* real = std::get_if<double>(&found->second)) {
        // 2.0 counts as 2, while 2.5, -1.0 and NaN count as no scaling. The upper bound matters
        // because casting a double beyond the integer's range is undefined behaviour.
        if (std::isfinite(*real) && *real >= 0 && *real == std::floor(*real) && *real < 1e18)
            return static_cast<std::uint64_t>(*real);
    }
    return std::nullopt;
}

std::optional<bool> clippingOption(const DesktopImageOptions& options) {
    auto found = options.find(desktopImageAllowClippingKey);
    if (found == options.end()) return std::nullopt;
    if (auto* flag = std::get_if<bool>(&found->second)) return *flag;
    // Numbers are taken as truth values too: 0 forbids clipping and any other number allows it.
    // Text and colours give nothing.
    if (auto* number = std::get_if<std::uint64_t>(&found->second)) return *number != 0;
    if (auto* real = std::get_if<double>(&found->second)) return *real != 0;
    return std::nullopt;
}

std::optional<DesktopColor> fillColorOption(const DesktopImageOptions& options) {
    auto found = options.find(desktopImageFillColorKey);
    if (found == options.end()) return std::nullopt;
    if (auto* color = std::get_if<DesktopColor>(&found->second)) return *color;
    return std::nullopt;
}

std::optional<std::string> textOption(const DesktopImageOptions& options, const std::string& key) {
    auto found = options.find(key);
    if (found == options.end()) return std::nullopt;
    if (auto* text = std::get_if<std::string>(&found->second)) return *text;
    return std::nullopt;
}

DesktopImagePlacement placement(const DesktopImageOptions& options) {
    auto scaling = scalingOption(options);
    // A scaling of an unusable kind, such as text, lands here just like a missing one.
    if (!scaling) return DesktopImagePlacement::zoom;
    switch (*scaling) {
        case static_cast<std::uint64_t>(DesktopImageScaling::axesIndependently):
            return DesktopImagePlacement::stretched;
        case static_cast<std::uint64_t>(DesktopImageScaling::none): return DesktopImagePlacement::centered;
        case static_cast<std::uint64_t>(DesktopImageScaling::upOrDown):
            // Only this scaling looks at clipping, so 3 with clipping covers, but 0 with clipping
            // still fits through the default branch. An unknown number such as 7 also fits.
            return clippingOption(options).value_or(false) ? DesktopImagePlacement::zoom
                                                           : DesktopImagePlacement::scaled;
        default: return DesktopImagePlacement::scaled;
    }
}

// Clipping is written out for every layout because zoom and scaled share scaling 3 and differ in
// that flag alone.
DesktopImageOptions options(DesktopImagePlacement placement) {
    auto scaling = [](DesktopImageScaling value) { return static_cast<std::uint64_t>(value); };
    switch (placement) {
        case DesktopImagePlacement::zoom:
            return {{desktopImageScalingKey, scaling(DesktopImageScaling::upOrDown)},
                    {desktopImageAllowClippingKey, true}};
        case DesktopImagePlacement::scaled:
            return {{desktopImageScalingKey, scaling(DesktopImageScaling::upOrDown)},
                    {desktopImageAllowClippingKey, false}};
        case DesktopImagePlacement::stretched:
            return {{desktopImageScalingKey, scaling(DesktopImageScaling::axesIndependently)},
                    {desktopImageAllowClippingKey, false}};
        case DesktopImagePlacement::centered:
            return {{desktopImageScalingKey, scaling(DesktopImageScaling::none)},
                    {desktopImageAllowClippingKey, false}};
    }
    // Reached only by a value outside the enumerators; `placement` reads the empty map as zoom.
    return {};
}

std::string colorText(const DesktopColor& color) {
    auto component = [](double value) {
        // NaN and both infinities become 0 before the clamp, since rounding a NaN gives no usable
        // number. 0.5 becomes 127.5, which rounds away from zero to 128 and is written as "80".
        // Alpha is not written at all.
        double clamped = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
        return static_cast<unsigned>(std::lround(clamped * 255));
    };
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "#";
    for (unsigned value : {component(color.red), component(color.green), component(color.blue)}) {
        text += digits[value >> 4];
        text += digits[value & 15];
    }
    return text;
}

std::optional<DesktopColor> colorFromText(std::string_view text) {
    if (text.empty() || text[0] != '#') return std::nullopt;
    text.remove_prefix(1);
    if (text.size() != 6 && text.size() != 3) return std::nullopt;
    const std::size_t width = text.size() / 3;
    double components[3];
    for (int index = 0; index < 3; ++index) {
        unsigned value = 0;
        auto part = text.substr(index * width, width);
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
        // Parsing stops at the first character that is no hex digit, so "1g" would read as 1;
        // requiring the end of the part refuses it.
        if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        // A single digit stands for itself doubled, and 17 does that: in "#f80" the 8 becomes 136,
        // which is 0x88.
        components[index] = width == 1 ? value * 17 / 255.0 : value / 255.0;
    }
    return DesktopColor{components[0], components[1], components[2], 1};
}

}  // namespace vorlith::platform
