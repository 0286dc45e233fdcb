#pragma once

// What the load takes from the text layers: the text object, its style and layout, fonts.

#include "scene/WESceneDrawPlan.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

struct WESceneTextStyle {
    enum class Align { left, center, right };
    enum class VerticalAlign { top, center, bottom };
    double pointsize = 32;
    std::array<double, 2> padding{0, 0};
    std::array<double, 2> spacing{0, 0};
    Align align = Align::center;
    VerticalAlign verticalAlign = VerticalAlign::center;
    bool limitRows = false;
    std::int64_t maxRows = 1;
    bool limitWidth = false;
    double maxWidth = 500;
    bool ellipsis = false;
    bool blockAlign = false;
    bool padded = false;
    friend bool operator==(const WESceneTextStyle&, const WESceneTextStyle&) = default;
};

// A laid-out text.
struct WESceneTextLayout {
    bool isEmpty = true;
    std::array<std::int64_t, 2> bitmapSize{0, 0};
    bool hasColorGlyphs = false;
    std::int64_t glyphCount = 0;
};

struct WESceneTextUpload {
    std::vector<std::uint8_t> bytes;
    std::array<std::int64_t, 2> size{0, 0};
    bool rgba = false;
};

// A loaded font face; the text layers define it.
struct WESceneFontFace;

// One text object; shared.
struct WESceneTextObject {
    std::int64_t object = 0;
    WESceneDraw draw;
    std::optional<WESceneDraw> colorDraw;  // used instead of `draw` when the bitmap is RGBA
    std::optional<std::int64_t> layer;
    std::shared_ptr<const WESceneFontFace> face;
    std::string fontName;
    WESceneTextStyle style;
    std::string anchor;
    std::optional<std::array<double, 3>> background;
    WESceneTextLayout layout;
    bool laidOut = false;
    std::optional<WESceneTextUpload> upload;
};

// The scene's font set.
struct WESceneFonts {
    std::vector<std::string> names;
};

}  // namespace vorlith
