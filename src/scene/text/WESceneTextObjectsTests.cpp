/*
 * Checks the path from a text object's JSON to its drawn bytes: style keys with their limits and
 * defaults, the base string with its user properties, and the layout made with a face found on
 * first use. The last test builds its own font in memory and needs no installed fonts.
 */
#include "scene/text/WESceneTextObjects.h"

#include "scene/draw/WESceneDrawBuilder.h"

#include "scene/text/WESceneTestFonts.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

TEST(WESceneTextObjects, StyleKeysAreReadAndClamped) {
    WESceneValues values;
    // The property's 1000 must win over the key's own value 3 and then be cut to 256 rows.
    values.user.insert_or_assign("rows", WEValue::number(1000));
    // Values come in mixed forms on purpose: numbers and booleans as strings, a boolean as 1, an
    // upper-case name, and a number where an alignment name is expected, which gives center.
    auto style = WESceneDrawBuilder::textStyle(nlohmann::json::parse(R"({
        "pointsize": "20", "spacing": "9000 -9000", "horizontalalign": "RIGHT", "verticalalign": 2,
        "limitrows": true, "maxrows": {"user": "rows", "value": 3}, "maxwidth": 0, "padding": 5,
        "limituseellipsis": "true", "blockalign": 1})"),
                                               values, true);
    EXPECT_EQ(style.pointsize, 20);
    EXPECT_EQ(style.spacing, (std::array<double, 2>{4096, -4096}));
    EXPECT_EQ(style.align, WESceneTextStyle::Align::right);
    EXPECT_EQ(style.verticalAlign, WESceneTextStyle::VerticalAlign::center);
    EXPECT_TRUE(style.limitRows);
    EXPECT_EQ(style.maxRows, 256);
    // A width of 0 is raised to 1.
    EXPECT_EQ(style.maxWidth, 1);
    // A single number sets both axes.
    EXPECT_EQ(style.padding, (std::array<double, 2>{5, 5}));
    EXPECT_TRUE(style.ellipsis);
    EXPECT_TRUE(style.blockAlign);
    EXPECT_TRUE(style.padded);

    auto defaults = WESceneDrawBuilder::textStyle(nlohmann::json::object(), values, false);
    EXPECT_EQ(defaults.pointsize, 32);
    // The default padding read from a scene is 32, not the 0 of a default-made style.
    EXPECT_EQ(defaults.padding, (std::array<double, 2>{32, 32}));
    EXPECT_EQ(defaults.align, WESceneTextStyle::Align::center);
    EXPECT_EQ(defaults.maxRows, 1);
    EXPECT_EQ(defaults.maxWidth, 500);
    // Zero and negative limits both become one row.
    for (double rows : {0.0, -3.0}) {
        EXPECT_EQ(WESceneDrawBuilder::textStyle({{"maxrows", rows}}, values, false).maxRows, 1) << rows;
    }
}

TEST(WESceneTextObjects, BaseStrings) {
    WESceneValues values;
    values.user.insert_or_assign("title", WEValue::string("Hello"));
    values.user.insert_or_assign("count", WEValue::number(5));
    values.user.insert_or_assign("heading", WEValue::string("label text"));
    // "heading" has a string value like "title", so only its place in this set makes its case come
    // out absent.
    const std::set<std::string> labels{"heading"};
    struct Case {
        const char* json;
        std::optional<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{
             {R"("plain")", "plain"},
             {R"({"user": "title", "value": "x"})", "Hello"},
             {R"({"user": "count", "value": 0})", "5"},
             {R"(2.5)", "2.5"},
             {R"({"user": "heading", "value": "x"})", std::nullopt},
             {R"({"user": {"name": "title", "condition": "Hello"}, "value": "x"})", std::nullopt},
             {R"(true)", std::nullopt},
         }) {
        auto json = nlohmann::json::parse(c.json);
        EXPECT_EQ(readTextBase(&json, values, labels), c.expected) << c.json;
    }
    // The string is cleaned on the way out, so 5000 units come back as 4096.
    auto longText = nlohmann::json(std::string(5000, 'x'));
    EXPECT_EQ(readTextBase(&longText, values, labels)->size(), 4096u);
    EXPECT_EQ(readTextBase(nullptr, values, labels), std::nullopt);
}

TEST(WESceneTextObjects, TextIsLaidOutWithTheObjectsFace) {
    auto pixel =
        WESceneFontFile::open(std::make_shared<std::vector<std::uint8_t>>(testfonts::build(testfonts::pixelFont())));
    // Only "ArialMT" is answered, so the check on the face's file also shows which font the
    // default name leads to.
    WESceneFonts fonts(nullptr, [pixel](const std::string& name) -> std::shared_ptr<const WESceneFontFile> {
        return name == "ArialMT" ? pixel : nullptr;
    });
    WESceneTextObject object;
    object.style.pointsize = 12;
    // The object starts without a face; this call has to store one in it.
    auto layout = layOutText(fonts, object, "ab");
    ASSERT_TRUE(object.face);
    EXPECT_EQ(object.face->file, pixel);
    EXPECT_EQ(layout.glyphCount, 2);
    EXPECT_TRUE(layout.gridFitted);
    auto drawn = layout.raster({1, 1, 1});
    // Without colour glyphs the bitmap has one byte per pixel.
    EXPECT_EQ(drawn.bytes.size(), static_cast<std::size_t>(layout.bitmapSize[0] * layout.bitmapSize[1]));
    EXPECT_FALSE(drawn.rgba);
}

}  // namespace
}  // namespace vorlith
