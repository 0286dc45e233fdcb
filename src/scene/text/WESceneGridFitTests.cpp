#include "scene/text/WESceneGridFit.h"

#include "scene/text/WESceneTestFonts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorlith {
namespace {

using testfonts::box;
using testfonts::TestFont;

std::shared_ptr<const WESceneFontFile> openFont(const TestFont& font) {
    return WESceneFontFile::open(std::make_shared<std::vector<std::uint8_t>>(testfonts::build(font)));
}

TEST(WESceneGridFitArithmetic, HelpersRoundAndKeepTheProductOfSigns) {
    EXPECT_EQ(WESceneGridFit::mulFix(1000, 2048), 31);
    EXPECT_EQ(WESceneGridFit::mulFix(-1000, 2048), -31);
    EXPECT_EQ(WESceneGridFit::mulFix(-1000, -2048), 31);
    EXPECT_EQ(WESceneGridFit::divFix(1024, 2048), 32768);
    EXPECT_EQ(WESceneGridFit::divFix(5, 0), 0);
    EXPECT_EQ(WESceneGridFit::mulDiv(3, 5, 2), 8);
    EXPECT_EQ(WESceneGridFit::mulDiv(3, 5, 0), 0);
    EXPECT_EQ(WESceneGridFit::stemWidth(100, 64), 64);
    EXPECT_EQ(WESceneGridFit::stemWidth(30, 200), 56);
    EXPECT_EQ(WESceneGridFit::stemWidth(150, 300), 138);
    EXPECT_EQ(WESceneGridFit::stemWidth(-200, 64), -192);
    EXPECT_EQ(WESceneGridFit::centred(100, 64), 96);
    EXPECT_EQ(WESceneGridFit::centred(100, 80), 90);
    EXPECT_EQ(WESceneGridFit::firstCluster({10, 12, 30}, 5), 11);
    EXPECT_FALSE(WESceneGridFit::firstCluster({}, 5));
}

TEST(WESceneGridFitAnalysis, StepsSegmentsAndDirections) {
    // A step of (1, 14) is diagonal, (1, 15) is vertical.
    EXPECT_FALSE(WESceneGridFit::isRectilinear({{{0, 0}, {1, 14}, {1, 100}}}));
    EXPECT_TRUE(WESceneGridFit::isRectilinear({{{0, 0}, {1, 15}, {1, 100}}}));
    EXPECT_FALSE(WESceneGridFit::isRectilinear({{{0, 0}, {0, 100}}}));

    // A clockwise box: two vertical segments for the horizontal axis, left going up.
    WESceneGridFit::Outline square{{{100, 0}, {100, 700}, {500, 700}, {500, 0}}};
    auto vertical = WESceneGridFit::segments(square, WESceneGridFit::Dim::horizontal);
    ASSERT_EQ(vertical.size(), 2u);
    EXPECT_EQ(vertical[0].pos, 100);
    EXPECT_EQ(vertical[0].dir, 1);
    EXPECT_EQ(vertical[0].min, 0);
    EXPECT_EQ(vertical[0].max, 700);
    EXPECT_EQ(vertical[1].pos, 500);
    EXPECT_EQ(vertical[1].dir, -1);
    EXPECT_EQ(WESceneGridFit::major(WESceneGridFit::Dim::horizontal, square), 1);
    EXPECT_EQ(WESceneGridFit::major(WESceneGridFit::Dim::vertical, square), -1);
    EXPECT_EQ(WESceneGridFit::major(WESceneGridFit::Dim::vertical, {}), -1);

    WESceneGridFit::link(vertical, 1, 1000, 0);
    ASSERT_TRUE(vertical[0].link);
    EXPECT_EQ(*vertical[0].link, 1u);
    EXPECT_EQ(*vertical[1].link, 0u);
}

TEST(WESceneGridFitAnalysis, QuadraticControlPointsAreOrdinaryPoints) {
    TestFont font = testfonts::pixelFont();
    font.glyphs.push_back({U'\u00e9', 600, {{{100, 0}, {300, 400, false}, {500, 0}}}});
    auto file = openFont(font);
    auto outline = WESceneGridFit::contours(*file, U'\u00e9');
    ASSERT_TRUE(outline);
    ASSERT_EQ(outline->size(), 1u);
    EXPECT_EQ((*outline)[0], (WESceneFontFile::Contour{{100, 0}, {300, 400}, {500, 0}}));
}

TEST(WESceneGridFitAnalysis, PixelFontIsAnalysed) {
    auto fitter = WESceneGridFit::make(openFont(testfonts::pixelFont()));
    ASSERT_TRUE(fitter);
    EXPECT_EQ(fitter->unitsPerEm(), 1000);
    // The ring of "o" has 100-unit stems on both axes.
    EXPECT_EQ(fitter->standardWidth(), (std::array<std::int64_t, 2>{100, 100}));
    ASSERT_EQ(fitter->zones().size(), 6u);
    std::vector<std::int64_t> refs;
    for (const auto& zone : fitter->zones()) refs.push_back(zone.ref);
    EXPECT_EQ(refs, (std::vector<std::int64_t>{700, 0, 750, 500, 0, -200}));
    EXPECT_TRUE(fitter->zones()[3].xHeight);
    EXPECT_TRUE(fitter->zones()[0].top);
    EXPECT_FALSE(fitter->zones()[1].top);
    EXPECT_GT(fitter->latin().size(), 90u);
}

TEST(WESceneGridFitAnalysis, FontsThatDoNotQualify) {
    struct Case {
        const char* name;
        TestFont font;
    };
    std::vector<Case> cases;
    {
        TestFont f = testfonts::pixelFont();
        f.extraTables["fpgm"] = {0xB0, 0x00};
        cases.push_back({"instructions", f});
    }
    {
        TestFont f = testfonts::pixelFont();
        f.extraTables["prep"] = {0xB0, 0x00};
        cases.push_back({"control values program only", f});
    }
    {
        TestFont f = testfonts::pixelFont();
        f.unitsPerEm = 8;
        cases.push_back({"8 units per em", f});
    }
    {
        TestFont f = testfonts::pixelFont();
        for (auto& glyph : f.glyphs) {
            if (!glyph.contours.empty()) glyph.contours = {{{100, 0}, {300, 500}, {500, 0}}};
        }
        cases.push_back({"all diagonal", f});
    }
    {
        TestFont f;
        for (char32_t c = 'A'; c < 'A' + 9; ++c) f.glyphs.push_back({c, 600, {box(100, 0, 500, 700)}});
        cases.push_back({"nine outlined glyphs", f});
    }
    for (const auto& c : cases) {
        EXPECT_FALSE(WESceneGridFit::make(openFont(c.font))) << c.name;
    }
    // Ten outlined glyphs of which nine are rectilinear: 90 % is enough.
    TestFont enough;
    for (char32_t c = 'A'; c < 'A' + 9; ++c) enough.glyphs.push_back({c, 600, {box(100, 0, 500, 700)}});
    enough.glyphs.push_back({U'J', 600, {{{100, 0}, {300, 500}, {500, 0}}}});
    auto fitter = WESceneGridFit::make(openFont(enough));
    ASSERT_TRUE(fitter);
    // No "o": the default widths.
    EXPECT_EQ(fitter->standardWidth(), (std::array<std::int64_t, 2>{24, 24}));
}

TEST(WESceneGridFitFitting, ScalesFollowTheXHeight) {
    auto fitter = WESceneGridFit::make(openFont(testfonts::pixelFont()));
    ASSERT_TRUE(fitter);
    // 1000 upem at 16 px: s = 1048.576 → 1049 in 16.16; x-height 500 → 8.0 px stays.
    auto [sx, sy] = fitter->scales(16 * 64);
    EXPECT_EQ(sx, WESceneGridFit::divFix(1024, 1000));
    EXPECT_EQ(sy, sx);
    // At 13 px the x-height is 6.5 px: rounded up to 7, only the vertical scale changes.
    auto [tx, ty] = fitter->scales(13 * 64);
    EXPECT_EQ(tx, WESceneGridFit::divFix(832, 1000));
    std::int64_t scaled = WESceneGridFit::mulFix(500, tx);
    EXPECT_EQ(ty, WESceneGridFit::mulDiv(tx, 448, scaled));
}

TEST(WESceneGridFitFitting, EdgesSnapToZonesAndStemsKeepTheStandardWidth) {
    auto file = openFont(testfonts::pixelFont());
    auto fitter = WESceneGridFit::make(file);
    ASSERT_TRUE(fitter);
    // At 10 px every edge of the capital ring (x 100…500, y 0…700, stems 100) is on a
    // pixel already: the fit changes nothing.
    auto exact = fitter->entry(file->glyph(U'H'), 10);
    ASSERT_TRUE(exact.path);
    using Contour = std::vector<std::array<double, 2>>;
    EXPECT_EQ(exact.path->contours[0], (Contour{{1, 0}, {1, 7}, {5, 7}, {5, 0}}));
    EXPECT_EQ(exact.path->contours[1], (Contour{{2, 1}, {4, 1}, {4, 6}, {2, 6}}));

    // At 13 px the x-height (6.5 px) is raised to 7, so the vertical scale grows by 448/416
    // (16.16: 58721): the cap height (9.8 px) snaps to 10, the baseline stays, horizontal
    // stems are mulFix(100, 58721) = 90/64 px. Vertical stems keep the scaled standard width
    // of 83/64 px: the first one aligned on the anchor, the second one centred (2 × 41).
    auto entry = fitter->entry(file->glyph(U'H'), 13);
    ASSERT_TRUE(entry.path);
    const auto& outer = entry.path->contours[0];
    const auto& inner = entry.path->contours[1];
    EXPECT_EQ(outer[0][1], 0);
    EXPECT_EQ(outer[1][1], 10);
    EXPECT_DOUBLE_EQ(inner[0][0] - outer[0][0], 83.0 / 64);
    EXPECT_DOUBLE_EQ(outer[2][0] - inner[1][0], 82.0 / 64);
    EXPECT_DOUBLE_EQ(inner[0][1] - outer[0][1], 90.0 / 64);
    EXPECT_DOUBLE_EQ(outer[1][1] - inner[2][1], 90.0 / 64);
}

TEST(WESceneGridFitFitting, GlyphsThatAreNotFittedAreRemembered) {
    TestFont font = testfonts::pixelFont();
    font.glyphs.push_back({U'\u4e00', 600, {box(100, 0, 500, 700)}});                        // not Latin
    font.glyphs.push_back({U'\u00c0', 600, {{{100, 0}, {300, 500}, {500, 0}}}});             // diagonal
    font.glyphs.push_back({U'\u00c1', 600, {box(100, 0, 500, 700), {{100, 0}, {200, 0}}}});  // two-point contour
    testfonts::GlyphContour many;
    for (int i = 0; i < 1001; ++i)
        many.push_back({static_cast<std::int16_t>(i % 2 ? 100 : 0), static_cast<std::int16_t>(i)});
    font.glyphs.push_back({U'\u00c2', 600, {many}});
    auto file = openFont(font);
    auto fitter = WESceneGridFit::make(file);
    ASSERT_TRUE(fitter);
    for (char32_t c : {U'\u4e00', U'\u00c0', U'\u00c1', U'\u00c2'}) {
        EXPECT_FALSE(fitter->entry(file->glyph(c), 16).path) << std::hex << static_cast<std::uint32_t>(c);
    }
    EXPECT_EQ(fitter->cachedSizes(), 1u);
}

TEST(WESceneGridFitMasks, CoverageIsTheExactArea) {
    // A fill of a square from 0.25 to 1.75 pixels: corner pixels 9/16 covered, edges 3/4.
    std::vector<std::array<long, 2>> points{{16, 16}, {16, 112}, {112, 112}, {112, 16}};
    std::vector<char> tags(4, 1);
    std::vector<short> ends{3};
    std::vector<std::uint8_t> coverage(4, 0);
    ASSERT_TRUE(WESceneFontFile::fill(points, tags, ends, 2, 2, coverage.data()));
    for (std::uint8_t value : coverage) {
        EXPECT_NEAR(value, 255.0 * 9 / 16, 1.0);
    }
    // Two opposite windings of one square cancel under the nonzero rule only when they are
    // opposite; the same winding twice stays full.
    std::vector<std::array<long, 2>> twice{{0, 0}, {0, 64}, {64, 64}, {64, 0}, {0, 0}, {0, 64}, {64, 64}, {64, 0}};
    std::vector<std::uint8_t> one(1, 0);
    ASSERT_TRUE(WESceneFontFile::fill(twice, std::vector<char>(8, 1), {3, 7}, 1, 1, one.data()));
    EXPECT_EQ(one[0], 255);
}

TEST(WESceneGridFitMasks, MasksArePlacedOnlyInsideTheBitmap) {
    auto file = openFont(testfonts::pixelFont());
    auto fitter = WESceneGridFit::make(file);
    ASSERT_TRUE(fitter);
    std::uint32_t glyph = file->glyph(U'l');
    auto path = fitter->entry(glyph, 10).path;
    ASSERT_TRUE(path);
    // A pen that puts the glyph one pixel over the left edge: no mask, nothing cached.
    auto origin = static_cast<std::int64_t>(std::floor(path->bounds[0]));
    EXPECT_FALSE(fitter->mask(glyph, 10, {-origin - 1, 0}, {64, 64}));
    EXPECT_EQ(fitter->maskBytes(), 0);
    auto mask = fitter->mask(glyph, 10, {-origin, 0}, {64, 64});
    ASSERT_TRUE(mask);
    EXPECT_EQ(fitter->maskBytes(), mask->width * mask->height);
    // Fitted edges on whole pixels: every byte is empty or full.
    for (std::uint8_t value : mask->bytes) {
        EXPECT_TRUE(value == 0 || value == 255) << int(value);
    }
    // The cached mask is handed out again, and dropped with the cache at a 65th size
    // while the holder keeps it.
    EXPECT_EQ(fitter->mask(glyph, 10, {-origin, 0}, {64, 64}), mask);
    for (int size = 1; size <= 64; ++size) {
        fitter->entry(glyph, 10 + size);
    }
    EXPECT_EQ(fitter->cachedSizes(), 1u);
    EXPECT_EQ(fitter->maskBytes(), 0);
    EXPECT_FALSE(mask->bytes.empty());
}

}  // namespace
}  // namespace vorlith
