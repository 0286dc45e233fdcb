#pragma once

// A text object's style, and a text laid out with a sized font: shaped glyphs broken into
// lines, rows limited, lines justified, the block placed against its anchor point, and the
// bitmap that holds it. Coordinates are pixels of the sized font, x right, y up.

#include "scene/text/WESceneFonts.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

struct WESceneTextLayout {
    struct Rect {
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
    };
    struct Glyph {
        WESceneGlyphFont font;
        std::uint32_t glyph = 0;
        double x = 0;
        double advance = 0;
        std::optional<Rect> ink;  // absent for glyphs without ink
        bool clusterStart = false;
        bool space = false;
        bool color = false;
    };
    struct GridFitting {
        std::shared_ptr<WESceneGridFit> fit;
        double ppem = 0;
    };
    struct Run {
        WESceneGlyphFont font;
        std::vector<std::uint32_t> glyphs;
        std::vector<std::array<double, 2>> positions;
        std::optional<GridFitting> gridFit;
    };
    using Line = std::vector<Glyph>;
    struct Raster {
        std::vector<std::uint8_t> bytes;
        bool rgba = false;
    };

    // The fields the engine reads first; an empty layout is the default value.
    bool isEmpty = true;
    std::array<std::int64_t, 2> bitmapSize{0, 0};
    bool hasColorGlyphs = false;
    std::int64_t glyphCount = 0;
    std::vector<Run> runs{};
    Rect bitmapRect{};
    Rect bufferRect{};
    std::array<std::int64_t, 2> bufferSize{0, 0};
    double scale = 1;
    std::array<double, 2> size{2, 2};
    bool gridFitted = false;

    static constexpr std::size_t maxUnits = 4096;
    static constexpr std::size_t maxLines = 256;
    static constexpr double maxSide = 8192;

    // The first 4,096 UTF-16 code units, cut at a NUL, unpaired surrogates repaired (U+FFFD).
    static std::string clean(std::string_view text);
    static std::vector<Glyph> shape(const std::u16string& paragraph, const WESceneFont& font, double spacing);
    static std::vector<Line> wrap(const std::vector<Glyph>& glyphs, double width);
    static void justify(Line& line, double extra);
    static WESceneTextLayout layout(std::string_view text, const WESceneTextStyle& style, const WESceneFont& font);

    // The layout drawn into bytes: coverage, or RGBA in `color` with colour glyphs in theirs.
    Raster raster(const std::array<double, 3>& color) const;
};

}  // namespace vorlith
