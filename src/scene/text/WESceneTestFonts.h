/*
 * Builds a complete TrueType file in memory from a plain description: contours, advances and a few
 * metrics go in, big-endian bytes come out. A caller fills a TestFont, by hand with box and hole
 * or through pixelFont, and passes it to build, which makes the tables and then puts a directory
 * in front of them. Glyph order matters throughout, because a glyph's index ties its outline, its
 * metrics and its character together.
 */
#pragma once

// Small TrueType fonts written byte by byte for tests, fuzz seeds and benchmarks: glyphs of
// straight lines whose fits are easy to predict, with optional hinting tables, and broken
// variants of the same bytes.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::testfonts {

struct GlyphPoint {
    std::int16_t x = 0;
    std::int16_t y = 0;
    bool onCurve = true;
};
using GlyphContour = std::vector<GlyphPoint>;

struct TestGlyph {
    // The glyph's index in the file is its place in TestFont::glyphs plus one, since build puts
    // the empty glyph at 0 and leaves that one out of the character map.
    char32_t character = 0;
    std::uint16_t advance = 0;
    std::vector<GlyphContour> contours;
};

struct TestFont {
    std::uint16_t unitsPerEm = 1000;
    std::int16_t ascender = 800;
    std::int16_t descender = -200;
    std::int16_t lineGap = 0;
    std::string postScriptName = "VorlithTestPixel";
    std::vector<TestGlyph> glyphs;                                 // glyph 0 (.notdef) is added empty
    // build writes its own tables over a copy of this map, so an entry such as "head" or "maxp" is
    // replaced, while other tags reach the file as given.
    std::map<std::string, std::vector<std::uint8_t>> extraTables;  // such as "fpgm"
    std::uint16_t claimedGlyphCount = 0;                           // maxp's count when not 0
};

// A clockwise rectangle (outer contour of a TrueType glyph, y up).
inline GlyphContour box(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1) {
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}
// A counter-clockwise rectangle: a hole.
inline GlyphContour hole(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1) {
    // The winding is the reverse of box, so under the nonzero rule the two cancel and the inner
    // rectangle stays unfilled.
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

namespace detail {
// Keeps the low 16 bits, high byte first. Signed values go through uint16_t to keep their two's
// complement form: -200 is written as FF 38.
inline void u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    u16(out, v >> 16);
    u16(out, v & 0xFFFF);
}
inline void pad(std::vector<std::uint8_t>& out) {
    while (out.size() % 4) {
        out.push_back(0);
    }
}
}  // namespace detail

// Collects the tables by tag, then writes the directory and the bodies in one pass. The outlines
// come first because their loop also gathers the bounds, the largest advance and the point counts
// that head, hhea and maxp need. Contours are expected to hold at least one point.
inline std::vector<std::uint8_t> build(const TestFont& font) {
    using namespace detail;
    std::vector<TestGlyph> glyphs;
    glyphs.push_back({0, static_cast<std::uint16_t>(font.unitsPerEm / 2), {}});
    glyphs.insert(glyphs.end(), font.glyphs.begin(), font.glyphs.end());
    std::map<std::string, std::vector<std::uint8_t>> tables = font.extraTables;

    std::vector<std::uint8_t> glyf, loca;
    // The bounds start at 0 rather than at the extremes, so the font's box takes in the origin
    // even when no glyph touches it.
    std::int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0, maxAdvance = 0;
    std::uint16_t maxPoints = 0, maxContours = 0;
    for (const TestGlyph& glyph : glyphs) {
        // The offset is stored before the outline is written. A glyph without contours adds no
        // bytes, so its offset equals the next one, which is how TrueType marks an empty glyph.
        u32(loca, static_cast<std::uint32_t>(glyf.size()));
        maxAdvance = std::max<std::int16_t>(maxAdvance, static_cast<std::int16_t>(glyph.advance));
        if (glyph.contours.empty()) {
            continue;
        }
        std::int16_t gx0 = INT16_MAX, gy0 = INT16_MAX, gx1 = INT16_MIN, gy1 = INT16_MIN;
        std::uint16_t points = 0;
        for (const auto& contour : glyph.contours) {
            for (const auto& p : contour) {
                gx0 = std::min(gx0, p.x), gy0 = std::min(gy0, p.y), gx1 = std::max(gx1, p.x), gy1 = std::max(gy1, p.y);
                ++points;
            }
        }
        xMin = std::min(xMin, gx0), yMin = std::min(yMin, gy0), xMax = std::max(xMax, gx1), yMax = std::max(yMax, gy1);
        maxPoints = std::max(maxPoints, points);
        maxContours = std::max<std::uint16_t>(maxContours, static_cast<std::uint16_t>(glyph.contours.size()));
        u16(glyf, static_cast<std::uint32_t>(glyph.contours.size()));
        u16(glyf, static_cast<std::uint16_t>(gx0)), u16(glyf, static_cast<std::uint16_t>(gy0));
        u16(glyf, static_cast<std::uint16_t>(gx1)), u16(glyf, static_cast<std::uint16_t>(gy1));
        std::uint16_t end = 0;
        for (const auto& contour : glyph.contours) {
            end = static_cast<std::uint16_t>(end + contour.size());
            // Stores the index of the contour's last point, counted over the whole glyph: a box
            // followed by a hole gives 3 and 7.
            u16(glyf, end - 1u);
        }
        u16(glyf, 0);  // no instructions
        for (const auto& contour : glyph.contours) {
            for (const auto& p : contour) {
                // Only the on-curve bit is ever set. With the short, repeat and same bits clear, a
                // reader expects one flag per point and a 16-bit delta for both coordinates.
                glyf.push_back(p.onCurve ? 1 : 0);  // long x and y deltas
            }
        }
        // Deltas run on across contours, so this is reset between x and y but not between
        // contours. box(100, 0, 200, 500) gives x deltas 100, 0, 100, 0 and y deltas 0, 500, 0,
        // -500.
        std::int16_t last = 0;
        for (const auto& contour : glyph.contours) {
            for (const auto& p : contour) {
                u16(glyf, static_cast<std::uint16_t>(p.x - last));
                last = p.x;
            }
        }
        last = 0;
        for (const auto& contour : glyph.contours) {
            for (const auto& p : contour) {
                u16(glyf, static_cast<std::uint16_t>(p.y - last));
                last = p.y;
            }
        }
        pad(glyf);
    }
    // One closing offset past the last glyph, so that the last glyph's length can be found by
    // subtraction like the others.
    u32(loca, static_cast<std::uint32_t>(glyf.size()));
    tables["glyf"] = glyf;
    tables["loca"] = loca;

    auto count = static_cast<std::uint16_t>(glyphs.size());
    std::vector<std::uint8_t> head;
    u32(head, 0x00010000), u32(head, 0x00010000), u32(head, 0), u32(head, 0x5F0F3CF5);
    u16(head, 0x000B), u16(head, font.unitsPerEm);
    u32(head, 0), u32(head, 0), u32(head, 0), u32(head, 0);  // created, modified
    u16(head, static_cast<std::uint16_t>(xMin)), u16(head, static_cast<std::uint16_t>(yMin));
    u16(head, static_cast<std::uint16_t>(xMax)), u16(head, static_cast<std::uint16_t>(yMax));
    u16(head, 0), u16(head, 8), u16(head, 2), u16(head, 1), u16(head, 0);  // style, ppem, direction, long loca
    tables["head"] = head;

    std::vector<std::uint8_t> hhea;
    u32(hhea, 0x00010000);
    u16(hhea, static_cast<std::uint16_t>(font.ascender)), u16(hhea, static_cast<std::uint16_t>(font.descender));
    u16(hhea, static_cast<std::uint16_t>(font.lineGap)), u16(hhea, static_cast<std::uint16_t>(maxAdvance));
    u16(hhea, static_cast<std::uint16_t>(xMin)), u16(hhea, 0), u16(hhea, static_cast<std::uint16_t>(xMax));
    u16(hhea, 1), u16(hhea, 0), u16(hhea, 0);
    for (int i = 0; i < 4; ++i) u16(hhea, 0);
    // The metric count equals the glyph count, so hmtx must hold a full advance and bearing pair
    // for each glyph.
    u16(hhea, 0), u16(hhea, count);
    tables["hhea"] = hhea;

    std::vector<std::uint8_t> maxp;
    // A claimed count changes this field alone; hhea, loca and hmtx keep the real number, so the
    // tables can be made to disagree.
    u32(maxp, 0x00010000), u16(maxp, font.claimedGlyphCount ? font.claimedGlyphCount : count);
    u16(maxp, maxPoints), u16(maxp, maxContours), u16(maxp, 0), u16(maxp, 0), u16(maxp, 2);
    for (int i = 0; i < 8; ++i) u16(maxp, 0);
    tables["maxp"] = maxp;

    std::vector<std::uint8_t> hmtx;
    for (const TestGlyph& glyph : glyphs) {
        std::int16_t lsb = INT16_MAX;
        for (const auto& contour : glyph.contours) {
            for (const auto& p : contour) lsb = std::min(lsb, p.x);
        }
        u16(hmtx, glyph.advance), u16(hmtx, static_cast<std::uint16_t>(glyph.contours.empty() ? 0 : lsb));
    }
    tables["hmtx"] = hmtx;

    std::vector<std::pair<char32_t, std::uint16_t>> map;
    for (std::uint16_t g = 1; g < count; ++g) map.push_back({glyphs[g].character, g});
    // Format 12 needs its groups in ascending character order, while glyphs may be listed in any
    // order; pixelFont, for one, adds the space last.
    std::sort(map.begin(), map.end());
    std::vector<std::uint8_t> cmap;
    u16(cmap, 0), u16(cmap, 1), u16(cmap, 3), u16(cmap, 10), u32(cmap, 12);
    // The length covers the 16-byte subtable header and 12 bytes per group, one group per
    // character: three characters give 52.
    u16(cmap, 12), u16(cmap, 0), u32(cmap, static_cast<std::uint32_t>(16 + 12 * map.size())), u32(cmap, 0);
    u32(cmap, static_cast<std::uint32_t>(map.size()));
    for (auto [c, g] : map) u32(cmap, c), u32(cmap, c), u32(cmap, g);
    tables["cmap"] = cmap;

    std::vector<std::uint8_t> name;
    // The strings start at 18, after the 6-byte header and a single 12-byte record.
    u16(name, 0), u16(name, 1), u16(name, 18);
    u16(name, 1), u16(name, 0), u16(name, 0), u16(name, 6);
    u16(name, static_cast<std::uint32_t>(font.postScriptName.size())), u16(name, 0);
    name.insert(name.end(), font.postScriptName.begin(), font.postScriptName.end());
    tables["name"] = name;

    std::vector<std::uint8_t> post;
    // Version 3 says that the font carries no glyph names, so the fixed 32 bytes are the whole
    // table.
    u32(post, 0x00030000);
    for (int i = 0; i < 7; ++i) u32(post, 0);
    tables["post"] = post;

    std::vector<std::uint8_t> out;
    auto tableCount = static_cast<std::uint16_t>(tables.size());
    u32(out, 0x00010000), u16(out, tableCount), u16(out, 0), u16(out, 0), u16(out, 0);
    // Offsets count from the start of the file, so the directory size must be known first. The
    // nine tables built here, without extras, put the first body at 12 + 16 * 9 = 156.
    std::size_t offset = 12 + 16 * tables.size();
    std::vector<std::uint8_t> body;
    // The map yields tags in ascending order, as the directory requires. The stored length leaves
    // out the padding, which only aligns the next table; a checksum of 0 is written.
    for (const auto& [tag, bytes] : tables) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(i < static_cast<int>(tag.size()) ? tag[i] : ' '));
        u32(out, 0), u32(out, static_cast<std::uint32_t>(offset + body.size())),
            u32(out, static_cast<std::uint32_t>(bytes.size()));
        body.insert(body.end(), bytes.begin(), bytes.end());
        pad(body);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A pixel font: printable ASCII of rectangles and rings on a 100-unit grid, upem 1000;
// capitals 700 high, small letters 500 (ascenders 750, descenders to -200), stems 100 wide.
inline TestFont pixelFont() {
    TestFont font;
    for (char32_t c = 33; c <= 126; ++c) {
        TestGlyph glyph{c, 600, {}};
        std::int16_t bottom = 0, top = 500;
        if (c >= 'A' && c <= 'Z') top = 700;
        if (std::string("fijkdbh").find(static_cast<char>(c)) != std::string::npos) top = 750;
        // The letter j is in both lists, so it reaches from -200 to 750.
        if (std::string("pqgjy").find(static_cast<char>(c)) != std::string::npos) bottom = -200;
        if (c == 'm') {
            glyph.advance = 700;
            // The bar overlaps the three stems. All four boxes wind the same way, so the overlaps
            // stay filled.
            glyph.contours = {box(100, 0, 200, 500), box(300, 0, 400, 500), box(500, 0, 600, 500),
                              box(100, 400, 600, 500)};
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            // The hole is inset by 100 on each side, which leaves strokes 100 wide: p is a box
            // from -200 to 500 with a hole from -100 to 400.
            glyph.contours = {box(100, bottom, 500, top), hole(200, static_cast<std::int16_t>(bottom + 100), 400,
                                                               static_cast<std::int16_t>(top - 100))};
        } else {
            glyph.contours = {box(250, 0, 350, 500)};
        }
        font.glyphs.push_back(glyph);
    }
    // No contours, only an advance, so the space moves the pen without leaving ink.
    font.glyphs.push_back({U' ', 300, {}});
    return font;
}

}  // namespace vorlith::testfonts
