#include "scene/text/WESceneTextObjects.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorlith {

namespace {

std::optional<double> firstNumber(const nlohmann::json& object, const char* key, const WESceneValues& values) {
    return values.number(sceneMember(object, key));
}

std::optional<std::string> lowerCasedText(const nlohmann::json& object, const char* key, const WESceneValues& values) {
    auto resolved = values.resolve(sceneMember(object, key));
    if (!resolved || !resolved->is_string()) {
        return std::nullopt;
    }
    std::string text = resolved->get<std::string>();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool flag(const nlohmann::json& object, const char* key, const WESceneValues& values) {
    return values.boolean(sceneMember(object, key)).value_or(false);
}

std::string numberText(double value) {
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

WESceneTextStyle readTextStyle(const nlohmann::json& object, const WESceneValues& values, bool padded) {
    WESceneTextStyle style;
    style.pointsize = firstNumber(object, "pointsize", values).value_or(32);
    auto padding = values.vector(sceneMember(object, "padding"), 2, 32);
    style.padding = {padding[0], padding[1]};
    auto spacing = values.vector(sceneMember(object, "spacing"), 2, 0);
    style.spacing = {std::clamp(spacing[0], -4096.0, 4096.0), std::clamp(spacing[1], -4096.0, 4096.0)};
    auto align = lowerCasedText(object, "horizontalalign", values);
    style.align = align == "left"    ? WESceneTextStyle::Align::left
                  : align == "right" ? WESceneTextStyle::Align::right
                                     : WESceneTextStyle::Align::center;
    auto vertical = lowerCasedText(object, "verticalalign", values);
    style.verticalAlign = vertical == "top"      ? WESceneTextStyle::VerticalAlign::top
                          : vertical == "bottom" ? WESceneTextStyle::VerticalAlign::bottom
                                                 : WESceneTextStyle::VerticalAlign::center;
    style.limitRows = flag(object, "limitrows", values);
    if (auto rows = firstNumber(object, "maxrows", values)) {
        style.maxRows = *rows <= 1 ? 1 : *rows > 256 ? 256 : static_cast<std::int64_t>(*rows);
    }
    style.limitWidth = flag(object, "limitwidth", values);
    if (auto width = firstNumber(object, "maxwidth", values)) {
        style.maxWidth = std::clamp(*width, 1.0, 1000000.0);
    }
    style.ellipsis = flag(object, "limituseellipsis", values);
    style.blockAlign = flag(object, "blockalign", values);
    style.padded = padded;
    return style;
}

std::optional<std::string> readTextBase(const nlohmann::json* value, const WESceneValues& values,
                                        const std::set<std::string>& labels) {
    if (value) {
        if (const auto* user = sceneMember(*value, "user")) {
            if ((user->is_string() && labels.count(user->get<std::string>())) || user->is_object()) {
                return std::nullopt;
            }
        }
    }
    auto resolved = values.resolve(value);
    if (!resolved) {
        return std::nullopt;
    }
    if (resolved->is_string()) {
        return WESceneTextLayout::clean(resolved->get<std::string>());
    }
    if (resolved->is_number()) {
        return numberText(resolved->get<double>());
    }
    return std::nullopt;
}

WESceneTextLayout layOutText(WESceneFonts& fonts, WESceneTextObject& object, std::string_view text) {
    if (!object.face) {
        object.face = fonts.face(object.fontName.empty() ? "systemfont_arial" : object.fontName);
    }
    return WESceneTextLayout::layout(WESceneTextLayout::clean(text), object.style,
                                     fonts.font(object.face, object.style.pointsize));
}

}  // namespace vorlith
