// The builder's readers of text styles and particle instance overrides, which the live
// state asks again whenever user properties or live slots change.

#include "platform/base/Text.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/script/WESceneScriptLayout.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

using Json = nlohmann::json;

// Text of any letter case compares equal to the lower-case literals below. An absent or non-string
// value gives nullopt, which equals none of them, so the alignment falls through to center.
std::optional<std::string> lowerText(const std::optional<Json>& value) {
    if (!value || !value->is_string()) return std::nullopt;
    return platform::asciiLowercased(value->get<std::string>());
}

}  // namespace

// Each JSON member is read through values and has its own fallback. An object with none of them
// gives 32 points, 32 of padding on both axes, no spacing, centred text, and limits that are
// switched off but still hold 1 row and a width of 500.
WESceneTextStyle WESceneDrawBuilder::textStyle(const Json& object, const WESceneValues& values, bool padded) {
    WESceneTextStyle style;
    // The font's own size range clamps the point size when the font is made.
    style.pointsize = values.number(sceneMember(object, "pointsize")).value_or(32);
    // The layout clamps the padding to 0…512.
    const auto padding = values.vector(sceneMember(object, "padding"), 2, 32);
    style.padding = {padding[0], padding[1]};
    const auto spacing = values.vector(sceneMember(object, "spacing"), 2, 0);
    // Spacing may be negative, which pulls the text together, so it is clamped on both sides of
    // zero.
    style.spacing = {std::clamp(spacing[0], -4096.0, 4096.0), std::clamp(spacing[1], -4096.0, 4096.0)};
    const auto align = lowerText(values.resolve(sceneMember(object, "horizontalalign")));
    style.align = align == "left"    ? WESceneTextStyle::Align::left
                  : align == "right" ? WESceneTextStyle::Align::right
                                     : WESceneTextStyle::Align::center;
    const auto vertical = lowerText(values.resolve(sceneMember(object, "verticalalign")));
    style.verticalAlign = vertical == "top"      ? WESceneTextStyle::VerticalAlign::top
                          : vertical == "bottom" ? WESceneTextStyle::VerticalAlign::bottom
                                                 : WESceneTextStyle::VerticalAlign::center;
    style.limitRows = values.boolean(sceneMember(object, "limitrows")).value_or(false);
    const double rows = values.number(sceneMember(object, "maxrows")).value_or(1);
    // The range is settled before the cast, because converting a double too large for the integer
    // is undefined. So 2.9 rows become 2, 0 becomes 1 and 1e30 becomes 256.
    style.maxRows = rows <= 1 ? 1 : rows > 256 ? 256 : static_cast<std::int64_t>(rows);
    style.limitWidth = values.boolean(sceneMember(object, "limitwidth")).value_or(false);
    // The lower bound of 1 keeps a zero or negative width from reaching the layout.
    style.maxWidth = std::clamp(values.number(sceneMember(object, "maxwidth")).value_or(500), 1.0, 1000000.0);
    style.ellipsis = values.boolean(sceneMember(object, "limituseellipsis")).value_or(false);
    style.blockAlign = values.boolean(sceneMember(object, "blockalign")).value_or(false);
    style.padded = padded;
    return style;
}

// Live values are laid over the object's own member first, and everything below reads the merged
// result, so both sources pass through the same clamps and colour conversion.
WEParticleOverrides WESceneDrawBuilder::particleOverrides(const Json* member, const WESceneValues& values,
                                                          const LiveOverride& live) {
    // This is a copy, so live values never change the scene's JSON. A null or non-object member
    // counts as an empty one.
    Json merged = member != nullptr && member->is_object() ? *member : Json::object();
    if (live) {
        // The keys are gathered before the loop that writes to merged, so nothing is inserted
        // while merged is being walked.
        std::vector<std::string> keys;
        for (const auto& [key, value] : merged.items()) keys.push_back(key);
        // These fields are asked for even when the object lacks them, so a live value can add an
        // override the scene didn't write.
        for (const char* key : WESceneScriptLayout::overrideFields) keys.emplace_back(key);
        for (const std::string& key : keys) {
            const auto value = live(key);
            // Without a live value the object's own entry stays as it is.
            if (!value) continue;
            if (const auto* number = std::get_if<double>(&*value)) {
                merged[key] = *number;
            } else {
                merged[key] = std::get<std::string>(*value);
            }
        }
    }
    WEParticleOverrides overrides;
    if (merged.empty()) return overrides;
    // Takes the first number of the value, rounds it to float precision and clamps it to 0…1000:
    // 2500 gives 1000 and -1 gives 0. A missing or empty value gives nullopt, so the caller picks
    // the neutral 1.
    const auto factor = [&](const char* key) -> std::optional<double> {
        const auto numbers = WESceneValues::numbers(values.resolve(sceneMember(merged, key)));
        if (!numbers || numbers->empty()) return std::nullopt;
        return std::clamp(static_cast<double>(static_cast<float>(numbers->front())), 0.0, 1000.0);
    };
    overrides.rate = static_cast<float>(factor("rate").value_or(1));
    overrides.count = static_cast<float>(factor("count").value_or(1));
    overrides.size = static_cast<float>(factor("size").value_or(1));
    overrides.speed = static_cast<float>(factor("speed").value_or(1));
    overrides.alpha = static_cast<float>(factor("alpha").value_or(1));
    // The lifetime can only be shortened: 0.5 stays 0.5, while 3 becomes 1.
    overrides.lifetime = static_cast<float>(std::min(factor("lifetime").value_or(1), 1.0));
    // Colours are given in display values; the particles are lit and blended linearly.
    const auto colour = [&](const char* key, double scale) -> std::optional<std::array<double, 3>> {
        const auto numbers = WESceneValues::numbers(values.resolve(sceneMember(merged, key)));
        // Negative components are refused here because the squaring below would turn them
        // positive.
        if (!numbers || numbers->size() < 3 ||
            std::any_of(numbers->begin(), numbers->begin() + 3, [](double n) { return n < 0; })) {
            return std::nullopt;
        }
        std::array<double, 3> read{};
        for (std::size_t i = 0; i < 3; ++i) {
            // Squaring stands in for the display curve: 128 on the 255 scale is about 0.502, which
            // becomes about 0.252. Components above 1 are not cut.
            const double linear = (*numbers)[i] / scale;
            read[i] = linear * linear;
        }
        return read;
    };
    auto color = colour("colorn", 1);
    // The 0…255 form is read only when colorn is missing or unusable.
    if (!color) color = colour("color", 255);
    if (color) {
        // Brightness is applied after the conversion, so 2 doubles the linear light. It is read
        // only when a colour was found.
        if (const auto brightness = factor("brightness")) {
            for (auto& component : *color) component *= *brightness;
        }
        overrides.color = particles::Float3{static_cast<float>((*color)[0]), static_cast<float>((*color)[1]),
                                            static_cast<float>((*color)[2])};
    }
    for (std::int64_t i = 0; i < 8; ++i) {
        const std::string key = "controlpoint" + std::to_string(i);
        const auto numbers = WESceneValues::numbers(values.resolve(sceneMember(merged, key.c_str())));
        // Two numbers are enough, with z taken as 0. With fewer, the control point keeps its
        // default.
        if (!numbers || numbers->size() < 2) continue;
        overrides.controlPoints[i] = {static_cast<float>((*numbers)[0]), static_cast<float>((*numbers)[1]),
                                      numbers->size() > 2 ? static_cast<float>((*numbers)[2]) : 0.0F};
    }
    return overrides;
}

}  // namespace vorlith
