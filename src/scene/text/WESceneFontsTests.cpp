/*
 * Checks how font names become faces, sized fonts and diagnostics, against scene folders written
 * to disk and a made-up set of installed fonts. The tests build their font files in memory from
 * one small pixel font, so a face is recognised by its PostScript name or its byte count. Most go
 * through the fixture: change the folder or the installed table, make a WESceneFonts, ask it for
 * faces, then compare the diagnostics with the exact expected list. The test with damaged font
 * files works lower down, on the SFNT check, the font reader and the grid fitter directly.
 */
#include "scene/text/WESceneFonts.h"

#include "scene/load/WESceneFiles.h"
#include "scene/text/WESceneTestFonts.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace vorlith {
namespace {

// Every font built here has the same glyphs. The name is the only difference, which lets the tests
// tell which file a face or cascade entry came from.
std::vector<std::uint8_t> pixelBytes(const std::string& name = "VorlithTestPixel") {
    auto font = testfonts::pixelFont();
    font.postScriptName = name;
    return testfonts::build(font);
}

std::string asText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// System fonts as a table of test fonts: only the names listed are installed.
struct FontsFixture {
    testing::TemporaryFolder folder;
    std::map<std::string, std::shared_ptr<const WESceneFontFile>> installed;
    std::vector<std::string> asked;

    FontsFixture() {
        folder.write("scene.json", "{}");
        for (const char* name : {"ArialMT", "Verdana", "Menlo-Regular"}) {
            installed[name] = WESceneFontFile::open(std::make_shared<std::vector<std::uint8_t>>(pixelBytes(name)));
        }
    }
    WESceneFonts make() {
        auto files = std::make_shared<WESceneFiles>(folder.path(), folder.path() / "assets");
        // The lookup captures the fixture itself, so the fixture has to outlive the fonts made
        // from it. It reads the table at call time, so a test may add an installed font up to the
        // moment the name is first looked up.
        return WESceneFonts(files, [this](const std::string& name) -> std::shared_ptr<const WESceneFontFile> {
            asked.push_back(name);
            auto found = installed.find(name);
            return found == installed.end() ? nullptr : found->second;
        });
    }
};

TEST(WESceneFonts, SystemTableNamesResolveOnce) {
    FontsFixture fixture;
    WESceneFonts fonts = fixture.make();
    auto verdana = fonts.face("SystemFont_Verdana");
    // Comparing the pointers shows that names differing only in case share one Face object, not
    // merely the same font file.
    EXPECT_EQ(verdana, fonts.face("systemfont_verdana"));
    EXPECT_EQ(verdana->file->postScriptName(), "Verdana");
    EXPECT_TRUE(fonts.diagnostics().empty());

    auto consolas = fonts.face("systemfont_consolas");
    WESceneFont sized = fonts.font(consolas, 12);
    // 12 points give 50 pixels per em. This name's table row has its own glyph scale and metrics,
    // so glyphs are drawn at 0.88 * 50 = 44 while ascent and advance are the row's fractions of
    // the full 50. With such metrics no grid fitter is offered.
    EXPECT_EQ(sized.ppem, 50);
    EXPECT_DOUBLE_EQ(sized.font.size, 0.88 * 50);
    EXPECT_DOUBLE_EQ(sized.ascent, 0.74267578125 * 50);
    EXPECT_DOUBLE_EQ(*sized.advance, 0.5498046875 * 50);
    EXPECT_FALSE(sized.gridFit);
    // The pixel font qualifies for grid fitting when its metrics are its own.
    EXPECT_TRUE(fonts.font(verdana, 12).gridFit);

    // Not installed, a name like the table's that is no row, and the same name again.
    fonts.face("systemfont_comicsans");
    fonts.face("systemfont_comic");
    fonts.face("systemfont_comicsans");
    // Three requests leave two messages: the repeated name is answered from the faces already made
    // and reports nothing new.
    EXPECT_EQ(fonts.diagnostics(),
              (std::vector<std::string>{"font \"systemfont_comicsans\" not available: Arial instead",
                                        "font \"systemfont_comic\" not available: Arial instead"}));
    EXPECT_EQ(fonts.face("systemfont_comic")->file->postScriptName(), "ArialMT");
}

TEST(WESceneFonts, TheCascadeTakesTheAssetsEmojiFontElseTheSystemOne) {
    FontsFixture fixture;
    // The emoji name gets the very file installed as Verdana, so seeing Verdana in second place of
    // the cascade shows that the emoji lookup was what filled it.
    fixture.installed["AppleColorEmoji"] = fixture.installed["Verdana"];
    {
        WESceneFonts fonts = fixture.make();
        auto cascade = fonts.face("systemfont_arial")->cascade;
        ASSERT_EQ(cascade->size(), 2u);
        EXPECT_EQ((*cascade)[0]->postScriptName(), "ArialMT");
        EXPECT_EQ((*cascade)[1]->postScriptName(), "Verdana");
    }
    // The file is written only after the first block, and a fresh WESceneFonts is made for it,
    // because the cascade of the first one has already been built.
    fixture.folder.write("assets/fonts/TwemojiMozilla.ttf", asText(pixelBytes("Twemoji")));
    WESceneFonts fonts = fixture.make();
    auto cascade = fonts.face("systemfont_arial")->cascade;
    ASSERT_EQ(cascade->size(), 2u);
    EXPECT_EQ((*cascade)[1]->postScriptName(), "Twemoji");
    // The emoji font read from the assets is not charged to the scene's byte count.
    EXPECT_EQ(fonts.loadedBytes(), 0u);
}

TEST(WESceneFonts, FontFilesAreCheckedBeforeTheyAreOpened) {
    FontsFixture fixture;
    auto good = pixelBytes();
    fixture.folder.write("good.ttf", asText(good));
    // Eleven bytes are one fewer than minFileBytes. The length is passed explicitly because the
    // text contains zero bytes, at which a plain literal would end.
    fixture.folder.write("short.ttf", std::string("\0\1\0\0\0\1\0\0\0\0\0", 11));
    auto collection = good;
    collection[0] = 't', collection[1] = 't', collection[2] = 'c', collection[3] = 'f';
    fixture.folder.write("collection.ttc", asText(collection));
    auto outside = good;
    // The table directory starts after the 12-byte header, and each record holds tag, checksum,
    // offset and length in four bytes each. Byte 8 of a record is therefore the top byte of the
    // offset, and 0x7F moves the table about 2 GB into the file.
    outside[12 + 8] = 0x7F;  // the first table's offset far past the end
    fixture.folder.write("outside.ttf", asText(outside));
    auto noTables = good;
    // Bytes 4 and 5 of the header hold the number of tables, so this font claims to have none.
    noTables[4] = 0, noTables[5] = 0;
    fixture.folder.write("notables.ttf", asText(noTables));

    WESceneFonts fonts = fixture.make();
    auto face = fonts.face("good.ttf");
    EXPECT_EQ(face->data->size(), good.size());
    EXPECT_EQ(fonts.loadedBytes(), good.size());
    for (const char* name : {"short.ttf", "collection.ttc", "outside.ttf", "notables.ttf"}) {
        fonts.face(name);
    }
    fonts.face("missing.ttf");
    const std::string refused =
        " not loaded: not a single TrueType/OpenType font, or its tables point outside the file";
    // A file that exists but is refused gives two messages, the reason and then the fallback. The
    // missing file gives only the fallback.
    EXPECT_EQ(fonts.diagnostics(), (std::vector<std::string>{
                                       "font \"short.ttf\"" + refused,
                                       "font \"short.ttf\" not available: Arial instead",
                                       "font \"collection.ttc\"" + refused,
                                       "font \"collection.ttc\" not available: Arial instead",
                                       "font \"outside.ttf\"" + refused,
                                       "font \"outside.ttf\" not available: Arial instead",
                                       "font \"notables.ttf\"" + refused,
                                       "font \"notables.ttf\" not available: Arial instead",
                                       "font \"missing.ttf\" not available: Arial instead",
                                   }));
    // Refused files leave the byte count where the one good font put it.
    EXPECT_EQ(fonts.loadedBytes(), good.size());
}

TEST(WESceneFonts, SizeLimitsOfFilesAndOfTheScene) {
    FontsFixture fixture;
    auto good = pixelBytes();
    auto padded = [&](std::uint64_t size) {
        std::ofstream out(fixture.folder / ("f" + std::to_string(size) + ".ttf"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
        // Seeking to the last byte and writing it stretches the file to exactly the wanted size
        // without building the padding in memory. The font at the front stays readable, so size is
        // the only reason left for refusal.
        out.seekp(static_cast<std::streamoff>(size - 1));
        out.put('\0');
        return "f" + std::to_string(size) + ".ttf";
    };
    WESceneFonts fonts = fixture.make();
    auto exact = padded(WESceneFonts::maxFileBytes);
    auto over = padded(WESceneFonts::maxFileBytes + 1);
    // The limit is inclusive: 33554432 bytes load and one byte more does not.
    EXPECT_TRUE(fonts.face(exact)->data);
    EXPECT_FALSE(fonts.face(over)->data);
    EXPECT_EQ(fonts.diagnostics().front(),
              "font \"" + over + "\" not loaded: over 32 MB, or the scene's fonts over 128 MB");
    EXPECT_EQ(fonts.loadedBytes(), WESceneFonts::maxFileBytes);
}

TEST(WESceneFonts, FaceLimit) {
    FontsFixture fixture;
    fixture.folder.write("good.ttf", asText(pixelBytes()));
    WESceneFonts fonts = fixture.make();
    // Names that lead to no file use up the face limit as well, so 64 of them are enough to keep a
    // good font out.
    for (int i = 0; i < 64; ++i) {
        fonts.face("missing" + std::to_string(i) + ".ttf");
    }
    auto refused = fonts.face("good.ttf");
    EXPECT_FALSE(refused->data);
    // One fallback note for each missing font, then the refusal and its fallback.
    ASSERT_EQ(fonts.diagnostics().size(), 66u);
    EXPECT_EQ(fonts.diagnostics()[64], "font \"good.ttf\" not loaded: over 64 fonts");
    EXPECT_EQ(fonts.diagnostics()[65], "font \"good.ttf\" not available: Arial instead");
    // A system font not asked for before still resolves once the limit is reached.
    EXPECT_EQ(fonts.face("systemfont_verdana")->file->postScriptName(), "Verdana");
}

TEST(WESceneFonts, PointSizesAndTheSizedFontCache) {
    struct Case {
        double points;
        double ppem;
    };
    // Sizes are points * 300 / 72, rounded to 1/64 pixel: 32 points give 133.33, stored as 8533 /
    // 64 = 133.328125. Points are held between 1 and 256, so 0 and -5 act as 1 and 1000 acts as
    // 256, while NaN is taken as 32.
    for (Case c : {Case{12, 50}, Case{32, 133.328125}, Case{1, 4.171875}, Case{0, 4.171875}, Case{-5, 4.171875},
                   Case{256, 1066.671875}, Case{1000, 1066.671875}, Case{NAN, 133.328125}}) {
        EXPECT_EQ(WESceneFonts::pixelsPerEm(c.points), c.ppem) << c.points;
    }
    FontsFixture fixture;
    WESceneFonts fonts = fixture.make();
    auto face = fonts.face("systemfont_arial");
    // Steps of a quarter point are a little over one pixel apart, so the 512 sizes from 1 to
    // 128.75 stay distinct after rounding and fill the cache exactly.
    for (int i = 0; i < 512; ++i) {
        fonts.font(face, 1 + i * 0.25);
    }
    EXPECT_EQ(fonts.sizedFontCount(), 512u);
    fonts.font(face, 1);  // cached
    EXPECT_EQ(fonts.sizedFontCount(), 512u);
    // One size beyond the limit empties the cache before it is stored, hence a count of 1 and not
    // 513.
    fonts.font(face, 200);
    EXPECT_EQ(fonts.sizedFontCount(), 1u);
}

TEST(WESceneFonts, HostileFontFilesAreRefusedOrReadSafely) {
    auto good = pixelBytes();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // The cuts leave half the file, all but its last seven bytes, and its first 200 bytes, so the
    // data ends at different depths of the font.
    for (std::size_t cut : {good.size() / 2, good.size() - 7, std::size_t{200}}) {
        cases.push_back({"truncated", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)}});
    }
    auto many = testfonts::pixelFont();
    many.claimedGlyphCount = 65535;
    cases.push_back({"huge glyph count", testfonts::build(many)});
    auto lying = good;
    // Byte 12 of the first table record is the top byte of its length, so the table claims to run
    // far beyond the file.
    lying[12 + 12] = 0xFF;  // the first table's length past the end
    cases.push_back({"length past the end", lying});
    testfonts::TestFont deep;
    testfonts::GlyphContour huge;
    // One contour of 30000 points whose x jumps between -1000 and 1000, to load the reader with a
    // glyph much larger than a real letter.
    for (int i = 0; i < 30000; ++i)
        huge.push_back({static_cast<std::int16_t>(i % 2 ? 1000 : -1000), static_cast<std::int16_t>(i % 3000)});
    deep.glyphs.push_back({U'A', 600, {huge}});
    cases.push_back({"huge glyph", testfonts::build(deep)});
    int read = 0;
    for (const Case& c : cases) {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(c.bytes);
        if (!WESceneFonts::isPlainSFNT(*bytes)) {
            continue;  // refused before FreeType sees it
        }
        auto file = WESceneFontFile::open(bytes);
        if (!file) {
            continue;
        }
        ++read;
        for (char32_t character : {U'A', U'o', U'm', U'?'}) {
            // What is read stays within what 16-bit font data can say.
            const std::uint32_t glyph = file->glyph(character);
            // Glyph 0 is the answer for a character the font lacks, and is accepted even if the
            // file reports no glyphs at all.
            EXPECT_TRUE(glyph == 0 || glyph < static_cast<std::uint64_t>(file->glyphCount())) << c.name;
            if (auto outline = file->outline(glyph)) {
                for (const auto& contour : *outline)
                    for (const auto& point : contour) {
                        EXPECT_LE(std::abs(point.x), 65536) << c.name;
                        EXPECT_LE(std::abs(point.y), 65536) << c.name;
                    }
            }
            if (auto box = file->ink(glyph)) {
                EXPECT_TRUE(std::isfinite(box->minX) && std::isfinite(box->maxX) && std::isfinite(box->minY) &&
                            std::isfinite(box->maxY))
                    << c.name;
                EXPECT_LE(box->minX, box->maxX) << c.name;
                EXPECT_LE(box->minY, box->maxY) << c.name;
            }
        }
        auto fitter = WESceneGridFit::make(file);
        if (fitter) {
            // The pen and the target size are in pixels, and a mask that would not fit in the
            // target comes back as null, so only a mask that was made is measured.
            if (auto mask = fitter->mask(file->glyph(U'A'), 20, {10, 10}, {100, 100})) {
                EXPECT_EQ(mask->bytes.size(), static_cast<std::size_t>(mask->width * mask->height)) << c.name;
                EXPECT_LE(static_cast<std::int64_t>(mask->bytes.size()), WESceneGridFit::maxMaskBytes) << c.name;
            }
        }
    }
    // Not all of them are refused at the door: some reach the reader, which copes.
    EXPECT_GT(read, 0);
}

// The newline has to come out as a backslash and an n, which keeps each message on a single line.
TEST(WESceneFonts, QuotedNamesEscapeQuotesAndControls) {
    EXPECT_EQ(WESceneFonts::quoted("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
}

}  // namespace
}  // namespace vorlith
