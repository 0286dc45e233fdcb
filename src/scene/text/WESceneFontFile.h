#pragma once

// One sfnt font file opened from memory: FreeType reads its outlines and bitmaps, HarfBuzz
// shapes with it. The bytes stay alive as long as the file does.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FT_FaceRec_;
struct FT_LibraryRec_;
struct hb_face_t;
struct hb_font_t;

namespace vorlith {

class WESceneFontFile {
public:
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    struct Point {
        std::int64_t x = 0;
        std::int64_t y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };
    using Contour = std::vector<Point>;
    using Outline = std::vector<Contour>;
    // A glyph's box in font units, y up.
    struct Box {
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
    };
    // A colour or bitmap glyph drawn at some size: premultiplied RGBA (colour) or coverage
    // (gray), rows from the top; `left` and `top` place its top-left corner from the origin.
    struct Bitmap {
        std::vector<std::uint8_t> bytes;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t left = 0;
        std::int64_t top = 0;
        bool color = false;
        double scale = 1;  // the bitmap's pixels per requested pixel (strikes are scaled by the caller)
    };

    // Null when FreeType cannot open the bytes as a face; `index` picks the face in a
    // collection (the scene's own fonts are refused as collections before this).
    static std::shared_ptr<WESceneFontFile> open(Bytes bytes, std::int64_t index = 0);
    // Reads at most `limit` bytes of a file on disk; null for a missing or larger file.
    static std::shared_ptr<WESceneFontFile> openPath(const std::filesystem::path& path, std::int64_t index,
                                                     std::uint64_t limit);
    ~WESceneFontFile();
    WESceneFontFile(const WESceneFontFile&) = delete;
    WESceneFontFile& operator=(const WESceneFontFile&) = delete;

    const std::string& postScriptName() const { return postScriptName_; }
    std::int64_t unitsPerEm() const { return unitsPerEm_; }
    std::int64_t glyphCount() const { return glyphCount_; }
    bool hasTable(const char tag[4]) const;
    bool hasColorGlyphs() const { return hasColor_; }
    bool isScalable() const { return scalable_; }
    // Line metrics in font units (hhea, or OS/2 typographic values when hhea has none).
    double ascender() const { return ascender_; }
    double descender() const { return descender_; }
    double lineGap() const { return lineGap_; }

    // 0 when the font has no glyph for the code point.
    std::uint32_t glyph(char32_t codePoint) const;
    // The unhinted outline at units-per-em scale: every point rounded half away from zero,
    // implied on-curve points of quadratic curves added, curve control points kept as
    // ordinary points, a last point equal to the first dropped. Absent without contours.
    std::optional<Outline> outline(std::uint32_t glyph) const;
    // The glyph's ink box in font units; absent for glyphs without ink.
    std::optional<Box> ink(std::uint32_t glyph) const;
    // A colour glyph, or a glyph of a bitmap-only font, drawn at `pixelsPerEm` (bitmap strikes
    // at the nearest size, with `scale` saying how much larger they are); absent for glyphs
    // that are outlines only.
    std::optional<Bitmap> colorBitmap(std::uint32_t glyph, double pixelsPerEm) const;
    // Fills 26.6 contours (nonzero rule, exact-area coverage) into `coverage`: `width` ×
    // `height` bytes, rows from the top, whose bottom-left corner is the origin.
    static bool fill(const std::vector<std::array<long, 2>>& points, const std::vector<char>& tags,
                     const std::vector<short>& ends, std::int64_t width, std::int64_t height, std::uint8_t* coverage);
    // The glyph's outline in 26.6 pixels at `pixelsPerEm`, moved by the offset (pixels, y
    // up), appended to `points`, `tags` and `ends` for one fill of many glyphs.
    bool appendOutline(std::uint32_t glyph, double pixelsPerEm, double offsetX, double offsetY,
                       std::vector<std::array<long, 2>>& points, std::vector<char>& tags,
                       std::vector<short>& ends) const;

    // HarfBuzz's font over these bytes, scaled to 26.6 pixels at `pixelsPerEm`.
    std::shared_ptr<hb_font_t> shaper(double pixelsPerEm) const;

private:
    WESceneFontFile() = default;

    Bytes bytes_;
    FT_LibraryRec_* library_ = nullptr;
    FT_FaceRec_* face_ = nullptr;
    hb_face_t* hbFace_ = nullptr;
    std::string postScriptName_;
    std::int64_t unitsPerEm_ = 0;
    std::int64_t glyphCount_ = 0;
    bool hasColor_ = false;
    bool scalable_ = false;
    double ascender_ = 0, descender_ = 0, lineGap_ = 0;
};

}  // namespace vorlith
