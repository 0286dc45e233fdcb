#pragma once

// Automatic grid fitting of pixel-style fonts: unhinted TrueType fonts drawn with horizontal
// and vertical lines only. The face is analysed once (standard stem widths, blue zones); each
// glyph is then fitted per size and, on request, rendered into a coverage mask.

#include "scene/text/WESceneFontFile.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vorlith {

class WESceneGridFit {
public:
    using Point = WESceneFontFile::Point;
    using Outline = WESceneFontFile::Outline;

    struct Zone {
        std::int64_t ref = 0;
        bool top = false;
        bool xHeight = false;
    };
    enum class Dim { horizontal, vertical };
    // Segments and edges of one glyph refer to each other by index.
    struct Segment {
        std::int64_t pos = 0;
        std::int64_t dir = 0;
        std::int64_t min = 0;
        std::int64_t max = 0;
        std::int64_t contour = 0;
        std::vector<std::int64_t> points;
        std::optional<std::size_t> link;
        std::optional<std::size_t> serif;
        std::int64_t score = 32000;
        std::optional<std::size_t> edge;
    };
    struct Edge {
        std::int64_t fpos = 0;
        std::int64_t dir = 0;
        std::int64_t opos = 0;
        std::int64_t pos = 0;
        std::vector<std::size_t> segments;
        std::optional<std::size_t> link;
        std::optional<std::size_t> serif;
        std::optional<std::int64_t> zone;
        bool done = false;
    };
    // One coverage byte per pixel, rows from the top; `origin` is the lower-left corner
    // relative to the glyph origin, y up.
    struct Mask {
        std::vector<std::uint8_t> bytes;
        std::int64_t width = 1;
        std::int64_t height = 1;
        std::array<std::int64_t, 2> origin{0, 0};
    };
    // A fitted outline in pixels, y up, closed polygons.
    struct Path {
        std::vector<std::vector<std::array<double, 2>>> contours;
        std::array<double, 4> bounds{0, 0, 0, 0};  // minX, minY, maxX, maxY
    };
    // Shared, so that emptying the cache never frees what a caller still holds.
    struct Entry {
        std::shared_ptr<const Path> path;
        std::shared_ptr<const Mask> mask;
    };
    struct Fit {
        std::vector<std::vector<std::int64_t>> positions;
        std::vector<Edge> edges;
    };

    static constexpr std::int64_t maxPoints = 1000;
    static constexpr std::size_t maxSizes = 64;
    static constexpr std::int64_t maxMaskBytes = 33554432;
    static const std::array<std::array<char32_t, 2>, 29> latinRanges;

    // Null when the font does not qualify.
    static std::shared_ptr<WESceneGridFit> make(std::shared_ptr<const WESceneFontFile> font);

    std::int64_t unitsPerEm() const { return unitsPerEm_; }
    std::array<std::int64_t, 2> standardWidth() const { return standardWidth_; }
    const std::vector<Zone>& zones() const { return zones_; }
    const std::set<std::uint32_t>& latin() const { return latin_; }
    std::int64_t maskBytes() const { return maskBytes_; }
    std::size_t cachedSizes() const { return cache_.size(); }

    Entry entry(std::uint32_t glyph, double ppem);
    std::shared_ptr<const Mask> mask(std::uint32_t glyph, double ppem, std::array<std::int64_t, 2> pen,
                                     std::array<std::int64_t, 2> within);
    std::vector<std::vector<std::array<double, 2>>> fit(const Outline& outline, std::int64_t ppem64) const;
    std::array<std::int64_t, 2> scales(std::int64_t ppem64) const;
    Fit fit(const Outline& outline, Dim dim, std::int64_t scale, std::int64_t yScale) const;

    // The analysis, shared with the fitting.
    static std::optional<Outline> contours(const WESceneFontFile& font, char32_t character);
    static bool isRectilinear(const Outline& outline);
    static std::vector<Segment> segments(const Outline& outline, Dim dim);
    static std::int64_t major(Dim dim, const Outline& outline);
    static void link(std::vector<Segment>& segments, std::int64_t major, std::int64_t unitsPerEm,
                     std::int64_t maxWidth);
    static std::optional<std::int64_t> firstCluster(const std::vector<std::int64_t>& sorted, std::int64_t threshold);
    static std::int64_t divFix(std::int64_t a, std::int64_t b);
    static std::int64_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c);
    static std::int64_t mulFix(std::int64_t a, std::int64_t b);
    static std::int64_t stemWidth(std::int64_t width, std::int64_t standard);
    static std::int64_t centred(std::int64_t c, std::int64_t cur);

private:
    WESceneGridFit() = default;
    std::int64_t widthOf(const Outline& outline, Dim dim) const;

    std::int64_t unitsPerEm_ = 0;
    std::array<std::int64_t, 2> standardWidth_{0, 0};
    std::vector<Zone> zones_;
    std::shared_ptr<const WESceneFontFile> font_;
    std::set<std::uint32_t> latin_;
    std::map<std::int64_t, std::map<std::uint32_t, Entry>> cache_;
    std::int64_t maskBytes_ = 0;
};

}  // namespace vorlith
