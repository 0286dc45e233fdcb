#include "scene/text/WESceneTextLayout.h"

#include "scene/text/WESceneTestFonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vorlith {
namespace {

// The pixel font as the layout font (600-unit advances: 30 px at 12 points, 50 px per em,
// lines 50 px high), with the platform's fonts behind it for emoji, Hebrew and the ellipsis.
struct LayoutFixture {
    WESceneFonts fonts;
    std::shared_ptr<WESceneFonts::Face> face;

    LayoutFixture() : fonts(nullptr, lookup()) { face = fonts.face("systemfont_arial"); }

    static WESceneFonts::SystemLookup lookup() {
        auto pixel = WESceneFontFile::open(
            std::make_shared<std::vector<std::uint8_t>>(testfonts::build(testfonts::pixelFont())));
        // The fonts of Debian's font packages that install-deps brings.
        auto emoji = WESceneFontFile::openPath("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", 0, 1 << 30);
        auto sans = WESceneFontFile::openPath("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, 1 << 30);
        return [pixel, emoji, sans](const std::string& name) -> std::shared_ptr<const WESceneFontFile> {
            if (name == "ArialMT") return pixel;
            if (name == "AppleColorEmoji") return emoji;
            if (name == "") return sans;
            return nullptr;
        };
    }
    WESceneFont font(double points = 12) { return fonts.font(face, points); }
};

std::u16string u16(const char16_t* text) { return text; }

TEST(WESceneTextClean, CutsAndRepairs) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    std::string emojiAtEnd = std::string(4095, 'a') + "\xF0\x9F\x98\x80";  // surrogate pair over unit 4,096
    std::vector<Case> cases{
        {"plain", "héllo", "héllo"},
        {"long", std::string(5000, 'x'), std::string(4096, 'x')},
        {"pair cut in two", emojiAtEnd, std::string(4095, 'a') + "\xEF\xBF\xBD"},
        {"NUL", std::string("ab\0cd", 5), "ab"},
        {"bad UTF-8",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WESceneTextLayout::clean(c.text), c.expected) << c.name;
    }
}

TEST(WESceneTextShape, AdvancesClustersSpacesAndFallback) {
    LayoutFixture fixture;
    WESceneFont font = fixture.font();
    auto glyphs = WESceneTextLayout::shape(u16(u"ab c"), font, 2);
    ASSERT_EQ(glyphs.size(), 4u);
    std::vector<double> xs;
    for (const auto& g : glyphs) xs.push_back(g.x);
    EXPECT_EQ(xs, (std::vector<double>{0, 32, 64, 81}));  // the space is 300 units
    EXPECT_TRUE(glyphs[2].space);
    EXPECT_FALSE(glyphs[0].space);
    auto tab = WESceneTextLayout::shape(u16(u"a\tb"), font, 0);
    ASSERT_EQ(tab.size(), 3u);
    EXPECT_TRUE(tab[1].space);
    EXPECT_TRUE(std::all_of(glyphs.begin(), glyphs.end(), [](const auto& g) { return g.clusterStart; }));
    EXPECT_EQ(glyphs[0].ink->minX, 5);  // 100 units
    EXPECT_EQ(glyphs[0].ink->maxX, 25);

    // An emoji the pixel font lacks comes from the colour font; one cluster for its pair.
    auto emoji = WESceneTextLayout::shape(u16(u"a\U0001F600b"), font, 0);
    ASSERT_EQ(emoji.size(), 3u);
    EXPECT_EQ(emoji[0].font.file, font.font.file);
    EXPECT_NE(emoji[1].font.file, font.font.file);
    EXPECT_TRUE(emoji[1].color);
    EXPECT_FALSE(emoji[0].color);
    EXPECT_EQ(emoji[2].font.file, font.font.file);
}

TEST(WESceneTextShape, RightToLeftRunsReadInVisualOrder) {
    LayoutFixture fixture;
    WESceneFont font = fixture.font();
    // Hebrew comes from the system's sans-serif font; the run is reversed in place.
    auto glyphs = WESceneTextLayout::shape(u16(u"ab \u05e9\u05dc\u05d5\u05dd cd"), font, 0);
    ASSERT_EQ(glyphs.size(), 10u);
    auto hebrew = glyphs[3].font.file;
    ASSERT_NE(hebrew, font.font.file);
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 3; i < 7; ++i) ids.push_back(glyphs[i].glyph);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{hebrew->glyph(U'\u05dd'), hebrew->glyph(U'\u05d5'),
                                               hebrew->glyph(U'\u05dc'), hebrew->glyph(U'\u05e9')}));
    EXPECT_EQ(glyphs[0].glyph, font.font.file->glyph(U'a'));
    EXPECT_EQ(glyphs[9].glyph, font.font.file->glyph(U'd'));
    for (std::size_t i = 1; i < glyphs.size(); ++i) {
        EXPECT_EQ(glyphs[i].x, glyphs[i - 1].x + glyphs[i - 1].advance);
    }
}

// The characters glyphs show, left to right: each glyph is matched against its own font's
// glyph for the expected character; '*' stands for a glyph of Arabic, whose shaped forms
// are not the characters' own glyphs.
std::u32string shown(const std::vector<WESceneTextLayout::Glyph>& glyphs, const std::u32string& expected) {
    std::u32string out;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const auto& glyph = glyphs[i];
        const char32_t wanted = i < expected.size() ? expected[i] : U'?';
        if (wanted == U'*') {
            out.push_back(glyph.font.file->glyph(U'a') == glyph.glyph ? U'?' : U'*');
        } else {
            out.push_back(glyph.font.file && glyph.font.file->glyph(wanted) == glyph.glyph ? wanted : U'?');
        }
    }
    return out;
}

// Mixed-direction paragraphs are shown in the order of the Unicode bidirectional algorithm:
// the paragraph takes the direction of its first strong character, numbers keep their own
// order inside right-to-left text, and each run is shaped on its own.
TEST(WESceneTextShape, BidirectionalParagraphs) {
    LayoutFixture fixture;
    WESceneFont font = fixture.font();
    const struct {
        const char* name;
        std::u16string text;
        std::u32string visual;  // left to right
    } cases[] = {
        {"Hebrew with a number", u"\u05d0 123 \u05d1", U"\u05d1 123 \u05d0"},
        {"Hebrew word in Latin text, a number after it", u"abc \u05d0\u05d1\u05d2 12", U"abc 12 \u05d2\u05d1\u05d0"},
        {"Latin and a number in Arabic text", u"\u0645\u0631\u062d\u0628\u0627 42 abc", U"abc 42 *****"},
        {"Arabic with a number in Latin text", u"ab \u0633\u0644\u0645 7 cd", U"ab 7 *** cd"},
        {"only Latin and digits", u"ab 12 cd", U"ab 12 cd"},
    };
    for (const auto& c : cases) {
        const auto glyphs = WESceneTextLayout::shape(c.text, font, 0);
        EXPECT_EQ(shown(glyphs, c.visual), c.visual) << c.name;
        for (std::size_t i = 1; i < glyphs.size(); ++i)
            EXPECT_EQ(glyphs[i].x, glyphs[i - 1].x + glyphs[i - 1].advance) << c.name;
    }
}

// Each paragraph of a text finds its own direction; the ellipsis of a cut right-to-left
// line stands at its left, where it is read last.
TEST(WESceneTextLayoutTable, MixedParagraphsAndTheEllipsisOnARightToLeftLine) {
    LayoutFixture fixture;
    WESceneFont font = fixture.font();
    const auto glyphsOf = [](const WESceneTextLayout& layout, double baseline) {
        std::vector<std::pair<double, std::uint32_t>> placed;
        for (const auto& run : layout.runs)
            for (std::size_t k = 0; k < run.glyphs.size(); ++k)
                if (run.positions[k][1] == baseline) placed.emplace_back(run.positions[k][0], run.glyphs[k]);
        std::sort(placed.begin(), placed.end());
        return placed;
    };
    WESceneTextStyle style;
    style.align = WESceneTextStyle::Align::left;
    const auto layout = WESceneTextLayout::layout("ab\n\u05d0\u05d1 1", style, font);
    ASSERT_FALSE(layout.isEmpty);
    std::set<double> baselines;
    for (const auto& run : layout.runs)
        for (const auto& position : run.positions) baselines.insert(position[1]);
    ASSERT_EQ(baselines.size(), 2u);
    const auto second = glyphsOf(layout, *baselines.begin());  // the lower line
    const auto hebrew = WESceneFontFile::openPath("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, 1 << 30);
    ASSERT_EQ(second.size(), 4u);
    // A right-to-left paragraph: the number at the left, then the letters right to left.
    EXPECT_EQ(second[0].second, font.font.file->glyph(U'1'));
    EXPECT_EQ(second[2].second, hebrew->glyph(U'\u05d1'));
    EXPECT_EQ(second[3].second, hebrew->glyph(U'\u05d0'));
    const auto first = glyphsOf(layout, *baselines.rbegin());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].second, font.font.file->glyph(U'a'));

    style.limitRows = true;
    style.maxRows = 1;
    style.ellipsis = true;
    const auto cut = WESceneTextLayout::layout("\u05d0\u05d1 \u05d2\n\u05d3", style, font);
    ASSERT_FALSE(cut.isEmpty);
    const auto line = glyphsOf(cut, cut.runs.front().positions.front()[1]);
    ASSERT_EQ(line.size(), 5u);
    // The line is read from the right, so it ends, and is cut, at its left.
    EXPECT_EQ(line[0].second, hebrew->glyph(U'\u2026'));
    EXPECT_EQ(line[1].second, hebrew->glyph(U'\u05d2'));
    EXPECT_EQ(line[3].second, hebrew->glyph(U'\u05d1'));
    EXPECT_EQ(line[4].second, hebrew->glyph(U'\u05d0'));
    EXPECT_GT(line[1].first, line[0].first);
}

TEST(WESceneTextWrap, BreaksBetweenClustersAndKeepsSpacesAtTheEnd) {
    LayoutFixture fixture;
    WESceneFont font = fixture.font();
    struct Case {
        const char* name;
        std::u16string text;
        double width;
        std::vector<std::size_t> counts;
    };
    std::vector<Case> cases{
        {"a long word is split where it overflows", u"abcdefghij", 100, {3, 3, 3, 1}},
        {"spaces that overflow stay", u"abc   def", 100, {6, 3}},
        {"fits", u"abc", 90, {3}},
        {"empty paragraph", u"", 100, {0}},
    };
    for (const Case& c : cases) {
        auto lines = WESceneTextLayout::wrap(WESceneTextLayout::shape(c.text, font, 0), c.width);
        std::vector<std::size_t> counts;
        for (const auto& line : lines) counts.push_back(line.size());
        EXPECT_EQ(counts, c.counts) << c.name;
        for (const auto& line : lines) {
            if (!line.empty()) {
                EXPECT_EQ(line.front().x, 0) << c.name;
            }
        }
    }
}

TEST(WESceneTextJustify, ExtraPixelsGoToTheFirstSpaces) {
    WESceneTextLayout::Line line(5);
    for (std::size_t i = 0; i < line.size(); ++i) line[i].x = static_cast<double>(i) * 10;
    line[1].space = line[3].space = true;
    auto justified = line;
    WESceneTextLayout::justify(justified, 5);  // q = 2, r = 1: the first space 3, the second 2
    std::vector<double> xs;
    for (const auto& g : justified) xs.push_back(g.x);
    EXPECT_EQ(xs, (std::vector<double>{0, 10, 23, 33, 45}));
    for (double extra : {0.0, -3.0, double(INFINITY)}) {
        auto unchanged = line;
        WESceneTextLayout::justify(unchanged, extra);
        EXPECT_EQ(unchanged[4].x, 40);
    }
}

TEST(WESceneTextLayoutTable, LinesRowsAndExtents) {
    LayoutFixture fixture;
    WESceneFont font = fixture.font();
    struct Case {
        const char* name;
        std::string text;
        WESceneTextStyle style;
        bool empty;
        std::int64_t glyphs;
        std::array<double, 2> size;
    };
    WESceneTextStyle plain;
    WESceneTextStyle rows = plain;
    rows.limitRows = true, rows.maxRows = 2, rows.ellipsis = true;
    WESceneTextStyle padded = plain;
    padded.padded = true, padded.padding = {-10, 600};
    std::vector<Case> cases{
        {"empty", "", plain, true, 0, {2, 2}},
        {"spaces and feeds only", "  \n \n", plain, true, 0, {2, 2}},
        {"carriage return and feed", "a\r\nb", plain, false, 3, {25, 100}},
        {"three lines cut to two with an ellipsis", "a\nb\nc", rows, false, 3, {0, 0}},
        {"two lines kept without one", "a\nb", rows, false, 2, {25, 100}},
        {"padding clamped to 0 and 512", "a", padded, false, 1, {25, 50 + 1024}},
    };
    for (const Case& c : cases) {
        auto layout = WESceneTextLayout::layout(c.text, c.style, font);
        EXPECT_EQ(layout.isEmpty, c.empty) << c.name;
        EXPECT_EQ(layout.glyphCount, c.glyphs) << c.name;
        if (c.size[0] != 0) {
            EXPECT_EQ(layout.size, c.size) << c.name;
        }
    }
    // The ellipsis follows the second line's last glyph.
    auto cut = WESceneTextLayout::layout("a \nb  \nc", rows, font);
    ASSERT_EQ(cut.runs.size(), 3u);
    EXPECT_EQ(cut.runs[2].positions[0][0], cut.runs[1].positions[0][0] + 30);
    EXPECT_NE(cut.runs[2].font.file, font.font.file);
}

TEST(WESceneTextLayoutTable, AlignmentJustificationAndAnchors) {
    LayoutFixture fixture;
    WESceneFont font = fixture.font();
    WESceneTextStyle style;
    style.align = WESceneTextStyle::Align::left;
    style.verticalAlign = WESceneTextStyle::VerticalAlign::top;
    style.blockAlign = true;
    // Lines start at their pen origin: "a b" is 85 px wide (ink to 85), "abcdef" 175; the
    // first line widens by 90 at its one space, the last line keeps its width.
    auto layout = WESceneTextLayout::layout("a b\nabcdef\nab", style, font);
    ASSERT_FALSE(layout.isEmpty);
    EXPECT_EQ(layout.bitmapSize[0], 175 + 4);
    const auto& first = layout.runs[0];
    EXPECT_EQ(first.positions.back()[0] - first.positions.front()[0], 60 + 90);
    const auto& last = layout.runs[2];
    EXPECT_EQ(last.positions.back()[0] - last.positions.front()[0], 30);
    // Top: the anchor sits ceil(ascent) = 40 above the first baseline, and the ink with
    // its margin reaches ceil(37.5) + 2 = 40 ("b" is 750 units high).
    EXPECT_EQ(layout.bitmapRect.maxY, 0);
    EXPECT_EQ(layout.bitmapRect.minX, -2);

    style.align = WESceneTextStyle::Align::right;
    style.blockAlign = false;
    auto right = WESceneTextLayout::layout("ab\nabcdef", style, font);
    EXPECT_EQ(right.bitmapRect.maxX, 2);
    // The short line moves right by the difference of the line widths (175 − 55).
    EXPECT_EQ(right.runs[0].positions[0][0] - right.runs[1].positions[0][0], 120);
}

TEST(WESceneTextLayoutTable, HugeTextIsScaledToTheLargestSide) {
    LayoutFixture fixture;
    WESceneFont font = fixture.font(256);
    auto layout = WESceneTextLayout::layout(std::string(40, 'M'), WESceneTextStyle{}, font);
    ASSERT_FALSE(layout.isEmpty);
    EXPECT_LT(layout.scale, 1);
    EXPECT_EQ(layout.bitmapSize[0], 8192);
    EXPECT_LE(layout.bitmapSize[1], 8192);
    EXPECT_TRUE(layout.gridFitted);
}

TEST(WESceneTextRaster, EmptyLayoutsGiveNoBytes) {
    WESceneTextLayout layout;
    EXPECT_TRUE(layout.raster({1, 1, 1}).bytes.empty());
    layout.isEmpty = false;
    layout.bitmapSize = {0, 5};
    auto result = layout.raster({1, 1, 1});
    EXPECT_TRUE(result.bytes.empty());
    EXPECT_FALSE(result.rgba);
}

TEST(WESceneTextRaster, FittedGlyphsAreCopiedFromMasksOrFilledAtTheEdge) {
    LayoutFixture fixture;
    // 2.4 points: 9.96875 px per em; the fitter puts the pixel font's edges on pixels.
    WESceneFont font = fixture.font(2.4);
    ASSERT_TRUE(font.gridFit);
    WESceneTextLayout layout;
    layout.isEmpty = false;
    layout.bitmapSize = {24, 12};
    WESceneTextLayout::Run run{font.font, {font.font.file->glyph(U'H')}, {{2, 2}}, {{font.gridFit, font.ppem}}};
    layout.runs = {run};
    auto inside = layout.raster({1, 0, 0});
    EXPECT_FALSE(inside.rgba);
    ASSERT_EQ(inside.bytes.size(), 24u * 12);
    // The same glyph over the left edge is filled from its fitted path and clipped: what
    // remains matches the mask's columns shifted by the pen.
    layout.runs[0].positions = {{-1, 2}};
    auto edge = layout.raster({1, 0, 0});
    for (std::size_t row = 0; row < 12; ++row) {
        for (std::size_t column = 0; column + 3 < 24; ++column) {
            EXPECT_EQ(edge.bytes[row * 24 + column], inside.bytes[row * 24 + column + 3]) << row << "," << column;
        }
    }
    // The colour has no effect on a gray bitmap.
    layout.runs[0].positions = {{2, 2}};
    EXPECT_EQ(layout.raster({0, 1, 0}).bytes, inside.bytes);
}

TEST(WESceneTextRaster, EmojiMakeAnRGBABitmapInTheTextColour) {
    LayoutFixture fixture;
    WESceneFont font = fixture.font(12);
    auto layout = WESceneTextLayout::layout("a\U0001F600", WESceneTextStyle{}, font);
    ASSERT_TRUE(layout.hasColorGlyphs);
    auto result = layout.raster({1, 0, 0});
    ASSERT_TRUE(result.rgba);
    ASSERT_EQ(result.bytes.size(), static_cast<std::size_t>(layout.bitmapSize[0] * layout.bitmapSize[1] * 4));
    bool red = false, colourful = false;
    for (std::size_t at = 0; at < result.bytes.size(); at += 4) {
        const std::uint8_t* p = &result.bytes[at];
        red = red || (p[3] == 255 && p[0] == 255 && p[1] == 0 && p[2] == 0);
        colourful = colourful || (p[3] == 255 && p[1] > 100);
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(colourful);
}

}  // namespace
}  // namespace vorlith
