/*
 * Builds small scenes that hold text objects and checks what the builder makes of them: its own
 * textObjects records, the draws, layers and steps of the built result, and the diagnostics. The
 * three views are compared with each other, since a record names its draws and its layer by number
 * and a layer names its text back. One test goes through blending, canvases and layers, one takes
 * the font material files away, and one checks how the "text" member becomes a string.
 */
#include "platform/gpu/Buffer.h"
#include "scene/draw/WESceneDrawTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::scene::DrawScene;
using TextSource = WESceneDraw::Slot::Source;
using TextPlacement = WESceneDraw::Placement::Kind;

constexpr const char* fontFragment =
    "uniform sampler2D g_Texture0;\nvarying vec2 v_TexCoord;\n"
    "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord); }\n";

// Keys in extra replace the defaults, so a test can override "text" itself, as object 9 does below
// with a scripted value.
Json textObject(std::int64_t id, const Json& extra = Json::object()) {
    Json object = {{"id", id}, {"name", "t" + std::to_string(id)}, {"text", "Hello"}};
    object.update(extra);
    return object;
}

struct TextScene : DrawScene {
    TextScene() {
        put("shaders/font.vert", testing::scene::flatVertex);
        put("shaders/font.frag", fontFragment);
        put("materials/fonts/basefont.json", R"({"passes":[{"shader":"font","blending":"translucent"}]})");
        put("materials/fonts/basefontrgba.json", R"({"passes":[{"shader":"font","blending":"translucent"}]})");
        // A passthrough model without "fullscreen" makes a compose layer, so texts parented to an
        // image with this model get it as their canvas.
        put("models/compose.json", R"({"material":"materials/flat.json","passthrough":true,"width":30,"height":20})");
    }
    // A builder that finds no installed fonts, so that no test depends on the machine's.
    std::shared_ptr<WESceneDrawBuilder> builder() {
        auto setup = DrawScene::builder()->setup();
        setup.systemFonts = [](const std::string&) { return nullptr; };
        return std::make_shared<WESceneDrawBuilder>(setup);
    }
};

// Checks one row for each text object. The object column is the position in the scene, while the
// loop counter is the position among texts; the two part ways after the compose image.
TEST(WESceneDrawText, TextsDrawStraightIntoTheirCanvasOrThroughALayer) {
    TextScene scene;
    // A scripted origin that asks for another layer. Object 9 uses it to get the followsLayer flag
    // and the diagnostic checked below.
    const Json getLayer = {{"script", "export function update() { return thisScene.getLayer('a').origin; }"},
                           {"value", "0 0 0"}};
    // Ids 1 to 9 sit at indices 0 to 8. Id 6 is the compose image at index 5, which is why no row
    // has object 5 and why its two children expect canvas 5.
    scene.sceneJSON = testing::scene::sceneJSON({
        textObject(1, {{"anchor", "TopLeft"}, {"font", "fonts/mine.ttf"}}),
        textObject(2, {{"colorBlendMode", 31}}),
        textObject(3, {{"colorBlendMode", 5}}),
        textObject(4, {{"colorBlendMode", 33}}),
        textObject(5, {{"opaquebackground", true}, {"backgroundcolor", "1 0 0"}, {"backgroundbrightness", 0.5}}),
        testing::scene::imageObject(6, "compose"),
        textObject(7, {{"parent", 6}}),
        textObject(8, {{"parent", 6}, {"ledsource", true}}),
        textObject(9, {{"origin", getLayer}, {"text", {{"script", "x"}, {"value", "y"}}}}),
    });
    auto builder = scene.builder();
    const auto built = builder->build(scene.states());

    // fontBlend is for the draws that sample the text bitmap, compositeBlend for the draw that
    // puts a text's own layer into its canvas. blendModeCombo is compared only for rows with a
    // layer, so its 0 in the other rows is not read.
    struct Row {
        std::int64_t object;
        bool layer;
        WESceneBlend fontBlend;
        std::optional<std::int64_t> canvas;
        std::optional<WESceneBlend> compositeBlend;
        std::int64_t blendModeCombo;
    };
    // Colour blend mode 31 stays a direct draw with additive blending and 33 a direct translucent
    // one, but 5 needs a layer and reaches the shader as BLENDMODE 5. An opaque background or an
    // LED source also forces a layer, with BLENDMODE 0. Inside the compose canvas the draw that
    // writes to it blends with "over": the font draw for object 6, the composite for object 7.
    const Row expected[] = {
        {0, false, WESceneBlend::translucent, std::nullopt, std::nullopt, 0},
        {1, false, WESceneBlend::additive, std::nullopt, std::nullopt, 0},
        {2, true, WESceneBlend::translucent, std::nullopt, WESceneBlend::translucent, 5},
        {3, false, WESceneBlend::translucent, std::nullopt, std::nullopt, 0},
        {4, true, WESceneBlend::translucent, std::nullopt, WESceneBlend::translucent, 0},
        {6, false, WESceneBlend::over, 5, std::nullopt, 0},
        {7, true, WESceneBlend::translucent, 5, WESceneBlend::over, 0},
        {8, false, WESceneBlend::translucent, std::nullopt, std::nullopt, 0},
    };
    // Must stop the test on a mismatch, because the loop indexes textObjects by row.
    ASSERT_EQ(builder->textObjects.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& row = expected[i];
        const auto& text = *builder->textObjects[i];
        SCOPED_TRACE("text of object " + std::to_string(row.object));
        EXPECT_EQ(text.object, row.object);
        EXPECT_EQ(text.layer.has_value(), row.layer);
        EXPECT_EQ(text.style.padded, row.layer);
        // Both draws of a text must meet the same expectations. A missing colour draw becomes a
        // null pointer here, and the assertion then ends the test before anything dereferences it.
        for (const WESceneDraw* draw : {&text.draw, text.colorDraw ? &*text.colorDraw : nullptr}) {
            ASSERT_TRUE(draw);
            EXPECT_EQ(draw->object, row.object);
            EXPECT_EQ(draw->blend, row.fontBlend);
            EXPECT_EQ(draw->canvas, row.canvas);
            // With a layer the bitmap fills that layer and the composite takes over the object's
            // placement; without one the font draw is placed by the object itself.
            EXPECT_EQ(draw->placement.kind, row.layer ? TextPlacement::fill : TextPlacement::object);
            EXPECT_EQ(draw->textPart, WESceneDraw::TextPart::bitmap);
            EXPECT_TRUE(draw->feedsObject);
            EXPECT_EQ(draw->count, 4);
            EXPECT_FALSE(draw->indices || draw->sheet || draw->effectSite || draw->culls);
            ASSERT_EQ(draw->slots.size(), 1u);
            EXPECT_EQ(draw->slots[0].source, TextSource::text);
            // The payload is the position in textObjects, not the scene index: the text of object
            // 6 has payload 5.
            EXPECT_EQ(draw->slots[0].payload, static_cast<std::int64_t>(i));
            // A draw's id doubles as its index in built.draws.
            EXPECT_EQ(built.draws.at(static_cast<std::size_t>(draw->id)).textPart, WESceneDraw::TextPart::bitmap);
            EXPECT_TRUE(built.draws.at(static_cast<std::size_t>(draw->id)).pipeline);
        }
        // The colour draw takes the id right after the plain one, so code holding one id can find
        // the other.
        EXPECT_EQ(text.colorDraw->id, text.draw.id + 1);
        if (!row.layer) continue;
        // The record holds the layer's index and the layer's text field holds the record's
        // position, so each can be reached from the other.
        const auto& layer = built.layers.at(static_cast<std::size_t>(*text.layer));
        EXPECT_EQ(layer.object, row.object);
        EXPECT_EQ(layer.text, static_cast<std::int64_t>(i));
        EXPECT_EQ(layer.canvas, row.canvas);
        EXPECT_FALSE(layer.size || layer.quad || layer.broken);
        EXPECT_EQ(layer.base->id, text.draw.id);
        const auto& composite = layer.composite;
        EXPECT_EQ(composite.blend, row.compositeBlend);
        EXPECT_EQ(composite.textPart, WESceneDraw::TextPart::buffer);
        EXPECT_FALSE(composite.feedsObject);
        EXPECT_EQ(composite.placement.kind, TextPlacement::object);
        EXPECT_EQ(composite.program->defines.at("BLENDMODE"), row.blendModeCombo);
        // Slot 0 reads the layer's own result and slot 1 what is already in the target, the two
        // inputs a blend mode combines.
        EXPECT_EQ(composite.slots.at(0).source, TextSource::previous);
        EXPECT_EQ(composite.slots.at(1).source, TextSource::frameBuffer);
    }
    const auto& first = *builder->textObjects[0];
    // Anchor names are lowercased, and a text without "anchor" or "font" gets "none" and
    // "systemfont_arial".
    EXPECT_EQ(first.anchor, "topleft");
    EXPECT_EQ(first.fontName, "fonts/mine.ttf");
    EXPECT_EQ(builder->textObjects[1]->anchor, "none");
    EXPECT_EQ(builder->textObjects[1]->fontName, "systemfont_arial");
    // The background colour is multiplied by its brightness: 1 0 0 at 0.5 gives 0.5 0 0.
    EXPECT_EQ(builder->textObjects[4]->background, (std::array<double, 3>{0.5, 0, 0}));
    EXPECT_FALSE(first.background || first.scripted || first.followsLayer);
    // Id 9 is the eighth text, hence position 7. It keeps its record and its text step even though
    // the diagnostic reports it as not drawn.
    EXPECT_TRUE(builder->textObjects[7]->scripted);
    EXPECT_TRUE(builder->textObjects[7]->followsLayer);
    EXPECT_THAT(builder->diagnostics(),
                Contains("t9 (id 9): text not drawn: a script places it by another layer (scripts on placement "
                         "don't run yet)"));
    // Texts straight into the scene are text steps; the rest are layers or canvas members.
    std::vector<std::string> kinds;
    for (const auto& step : built.steps)
        kinds.push_back(std::holds_alternative<WESceneTextStep>(step) ? "text" : "layer");
    // Nine objects give seven steps: the texts with ids 7 and 8 belong to the compose layer, which
    // is the sixth step, and add none of their own.
    EXPECT_THAT(kinds, ElementsAre("text", "text", "layer", "text", "layer", "layer", "text"));

    // The bitmap's top row is at the quad's top.
    const auto& vertices = *built.draws[0].vertices;
    // The vertex data starts with a position of three floats; copying the bytes avoids reading
    // them through a pointer of another type.
    float corner[3];
    std::memcpy(corner, vertices.contents().data(), sizeof corner);
    EXPECT_EQ((std::array<float, 3>{corner[0], corner[1], corner[2]}), (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(WESceneDrawBuilder::unitQuad(),
              (std::vector<WESceneDrawBuilder::Position>{{0, 1, 0}, {0, 0, 0}, {1, 1, 0}, {1, 0, 0}}));
}

// The two font materials are not equal: without basefontrgba.json the text still draws and only
// colorDraw stays empty, without basefont.json the text is dropped as a whole.
TEST(WESceneDrawText, FontMaterialsThatAreMissingFailTheTextOrOnlyItsColourDraw) {
    TextScene scene;
    std::filesystem::remove(scene.project / "materials/fonts/basefontrgba.json");
    scene.sceneJSON = testing::scene::sceneJSON({textObject(1)});
    auto builder = scene.builder();
    builder->build(scene.states());
    ASSERT_EQ(builder->textObjects.size(), 1u);
    EXPECT_FALSE(builder->textObjects[0]->colorDraw);
    // The missing colour material is not reported, since the text can do without it.
    EXPECT_THAT(builder->diagnostics(), Not(Contains(HasSubstr("basefontrgba"))));

    std::filesystem::remove(scene.project / "materials/fonts/basefont.json");
    // A fresh builder keeps the records and diagnostics of the first build out of the checks that
    // follow.
    builder = scene.builder();
    const auto built = builder->build(scene.states());
    EXPECT_TRUE(builder->textObjects.empty());
    EXPECT_TRUE(built.draws.empty());
    EXPECT_THAT(builder->diagnostics(), Contains("t1 (id 1): materials/fonts/basefont.json not found"));

    // Without texts drawn, text objects are counted as not rendered.
    auto setup = scene.builder()->setup();
    setup.drawsText = false;
    WESceneDrawBuilder quiet(setup);
    quiet.build(scene.states());
    // ElementsAre allows no further message, so with text drawing off the still missing
    // basefont.json must not be reported either.
    EXPECT_THAT(quiet.diagnostics(), ElementsAre("1 text object not rendered (not supported yet)"));
    EXPECT_TRUE(quiet.textObjects.empty());
}

TEST(WESceneDrawText, TheBaseStringIsReadThroughTheUserProperties) {
    WESceneValues values;
    values.user.emplace("title", WEValue::string("Title"));
    values.user.emplace("count", WEValue::number(12));
    // "title" has a string value but is also listed as a label, and the case bound to it expects
    // no string at all.
    const std::set<std::string> labels = {"title"};
    const std::string longText(5000, 'a');
    // A bound property wins over the inline value, so "count" gives "12" and not "1". Numbers are
    // written out, while Booleans and conditional bindings give nothing. Long strings are cut to
    // 4096 bytes, and a string ends at its first zero byte; that case passes its length of 3
    // explicitly, or the constructor itself would stop at the zero.
    const struct {
        Json value;
        std::optional<std::string> expected;
    } cases[] = {
        {"plain", "plain"},
        {{{"user", "title"}, {"value", "x"}}, std::nullopt},
        {{{"user", {{"condition", "a"}}}, {"value", "x"}}, std::nullopt},
        {{{"user", "count"}, {"value", 1}}, "12"},
        {2.5, "2.5"},
        {true, std::nullopt},
        {longText, std::string(4096, 'a')},
        {std::string("a\0b", 3), "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(WESceneDrawBuilder::text(&c.value, values, labels), c.expected);
    }
}

}  // namespace
}  // namespace vorlith
