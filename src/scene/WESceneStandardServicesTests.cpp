// Scenes loaded with the engine's standard services (the real draw builder, text layout,
// script host and frame driver) from files written by the tests, drawn on the Vulkan device:
// what the running application does with a scene, frame by frame.

#include "platform/image/PngEncoder.h"
#include "platform/image/RgbaImage.h"
#include "scene/engine/WESceneEngineCore.h"
#include "scene/frame/WESceneFrameTestSupport.h"
#include "scene/resources/WESceneVulkanTestSupport.h"
#include "scene/text/WESceneTextLayout.h"
#include "testing/ByteWriter.h"
#include "testing/CaptureLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using testing::scene::imageObject;

constexpr const char* flatVertex =
    "uniform mat4 g_ModelViewProjectionMatrix;\n"
    "attribute vec3 a_Position;\nattribute vec2 a_TexCoord;\nvarying vec2 v_TexCoord;\n"
    "void main() { gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix); v_TexCoord = a_TexCoord; }\n";
constexpr const char* flatFragment =
    "uniform sampler2D g_Texture0; // {\"material\":\"albedo\"}\nvarying vec2 v_TexCoord;\n"
    "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord); }\n";
// An effect that writes its constant into the red channel of what it reads.
constexpr const char* redFromConstant =
    "uniform sampler2D g_Texture0;\nuniform float g_Amount; // {\"material\":\"amount\",\"default\":0}\n"
    "varying vec2 v_TexCoord;\n"
    "void main() { vec4 c = texSample2D(g_Texture0, v_TexCoord); gl_FragColor = vec4(g_Amount, c.g, c.b, c.a); }\n";
// Text coverage in the object's colour; the resolution is declared so the test can read it.
constexpr const char* fontFragment =
    "// [COMBO] {\"combo\":\"RGBA\",\"default\":0}\n"
    "uniform sampler2D g_Texture0;\nuniform vec4 g_Texture0Resolution;\nuniform vec3 g_Color;\n"
    "varying vec2 v_TexCoord;\n"
    "void main() { vec4 t = texSample2D(g_Texture0, v_TexCoord);\n"
    "#if RGBA\n gl_FragColor = t;\n#else\n gl_FragColor = vec4(g_Color, t.r);\n#endif\n"
    " gl_FragColor.a *= step(0.0, g_Texture0Resolution.x); }\n";
constexpr const char* baseClasses =
    "globalThis.Vec2 = class Vec2 { constructor(x = 0, y = 0) { this.x = x; this.y = y; } };\n"
    "globalThis.Vec3 = class Vec3 { constructor(x = 0, y = 0, z = 0) { this.x = x; this.y = y; this.z = z; } };\n";

// A 2 × 2 texture of one colour, as scenes store raw pixels.
std::string solidTexture(const std::array<std::uint8_t, 4>& colour) {
    testing::ByteWriter w;
    w.cString("TEXV0005").cString("TEXI0000");
    w.i32(0).i32(0);                       // rgba8888, no flags
    w.i32(2).i32(2).i32(2).i32(2);         // texture and image size
    w.cString("TEXB0003").i32(1).i32(-1);  // one image, raw pixels
    w.i32(1).i32(2).i32(2).i32(0).i32(0);  // one mip: size, not LZ4, decompressed size
    w.i32(16);
    for (int i = 0; i < 4; ++i) w.u8(colour[0]).u8(colour[1]).u8(colour[2]).u8(colour[3]);
    const auto& bytes = w.bytes();
    return std::string(bytes.begin(), bytes.end());
}

Json scripted(const std::string& source, const Json& value) { return {{"script", source}, {"value", value}}; }

// An item and an assets folder as installed, loaded with the standard services.
struct StandardScene {
    testing::scene::FrameScene scene;
    testing::CaptureLogSink log;

    explicit StandardScene(std::shared_ptr<platform::gpu::Device> device) {
        auto& item = scene.item;
        item.device = std::move(device);
        item.adjust = [](WESceneEngineCore::Arguments& arguments) {
            arguments.services = std::make_shared<WESceneServices>(WESceneServices::standard());
            arguments.scripts.randomSeed = 7;
        };
        item.asset("shaders/passthroughblend.vert", flatVertex);
        item.asset("shaders/passthroughblend.frag", flatFragment);
        item.asset("shaders/font.vert", flatVertex);
        item.asset("shaders/font.frag", fontFragment);
        item.asset("materials/fonts/basefont.json",
                   Json{{"passes", {{{"shader", "font"}, {"blending", "translucent"}}}}}.dump());
        item.asset(
            "materials/fonts/basefontrgba.json",
            Json{{"passes", {{{"shader", "font"}, {"blending", "translucent"}, {"combos", {{"RGBA", 1}}}}}}}.dump());
        item.asset("scripts/jsclasses/baseclasses.js", baseClasses);
        item.put("shaders/flat.vert", flatVertex);
        item.put("shaders/flat.frag", flatFragment);
        item.put("shaders/red.vert", flatVertex);
        item.put("shaders/red.frag", redFromConstant);
        item.put("materials/red.json", R"({"passes":[{"shader":"flat","textures":["red"]}]})");
        item.put("materials/red.tex", solidTexture({255, 0, 0, 255}));
        item.put("models/red.json", R"({"material":"materials/red.json"})");
        item.put("materials/green.json", R"({"passes":[{"shader":"flat","textures":["green"]}]})");
        item.put("materials/green.tex", solidTexture({0, 200, 0, 255}));
        item.put("models/green.json", R"({"material":"materials/green.json"})");
        item.put("materials/amount.json", R"({"passes":[{"shader":"red"}]})");
        item.put("effects/amount/effect.json", R"({"passes":[{"material":"materials/amount.json"}]})");
    }

    void load(const std::vector<Json>& objects, double width = 100, double height = 100) {
        Json json = testing::scene::sceneJSON(objects, width, height);
        json["general"]["bloom"] = false;
        json["general"]["clearcolor"] = "0 0 0";
        scene.item.scene(json);
        scene.load();
    }

    WESceneEngineCore& engine() { return *scene.engine; }
    WESceneEngineCore::Record& record() { return scene.engine->record(); }
    WESceneFrameDriver& driver() { return *scene.driver; }

    static std::array<int, 4> at(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t x,
                                 std::uint32_t y) {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
    }

    // Writes a frame's pixels as a PNG beside the test's other outputs, to look at.
    static void keep(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t height,
                     const std::string& name) {
        auto image = platform::RgbaImage::create(width, height);
        ASSERT_TRUE(image);
        std::memcpy(image->pixels().data(), bytes.data(), std::min(bytes.size(), image->pixels().size()));
        const auto path = std::filesystem::path(::testing::TempDir()) / name;
        platform::writePng(*image, path);
        ::testing::Test::RecordProperty(name, path.string());
    }
};

class WESceneStandardScene : public testing::scene::VulkanSceneTest {};

// The eased curve of two keys with front (1, 0) and back (−1, 0), evaluated as the frame loop
// does at whole frames: the position of the layer at the four sampled frames.
TEST_F(WESceneStandardScene, AnEasedKeyframedOriginMovesAlongItsCurve) {
    StandardScene s(device);
    // A red bar 10 wide moves from x = 5 to x = 95 in 10 frames at 10 frames a second, eased
    // in and out, on a canvas of 100 × 20.
    const Json keysX = Json::array({{{"frame", 0}, {"value", 5}, {"front", {{"x", 1}, {"y", 0}}}},
                                    {{"frame", 10}, {"value", 95}, {"back", {{"x", -1}, {"y", 0}}}}});
    const Json origin = {{"value", "5 10 0"},
                         {"animation",
                          {{"options", {{"fps", 10}, {"length", 10}, {"mode", "single"}}},
                           {"c0", keysX},
                           {"c1", Json::array({{{"frame", 0}, {"value", 10}}})},
                           {"c2", Json::array({{{"frame", 0}, {"value", 0}}})}}}};
    s.load({imageObject(1, "red", {{"origin", origin}, {"size", "10 20"}})}, 100, 20);

    // (seconds, the curve's value there, what a straight line would give)
    const struct {
        double time;
        double eased;
        double straight;
    } samples[] = {
        {0.2, 0.0639549680868393, 0.2}, {0.5, 0.49925000025, 0.5}, {0.8, 0.9352606629062254, 0.8}, {1.0, 1.0, 1.0}};
    // The drawable is 400 × 80: four pixels a canvas unit. The four frames are kept stacked
    // in one picture, top to bottom in time.
    std::vector<std::uint8_t> strip;
    for (const auto& sample : samples) {
        const auto frame = s.scene.pixels(sample.time, 400, 80);
        strip.insert(strip.end(), frame.begin(), frame.end());
        // The bar's left edge: its first red column on the middle row.
        int left = -1;
        for (std::uint32_t x = 0; x < 400 && left < 0; ++x)
            if (StandardScene::at(frame, 400, x, 40)[0] > 127) left = static_cast<int>(x);
        EXPECT_NEAR(left, 4 * 90 * sample.eased, 2.0)
            << "at " << sample.time << " s (a straight line puts it at " << 4 * 90 * sample.straight << ")";
    }
    StandardScene::keep(strip, 400, 320, "VorlithEasedOriginAtFourTimes.png");
}

// A paused timeline that scripts drive shows its start value from the start of the scripts,
// before any frame has advanced it.
TEST_F(WESceneStandardScene, APausedScriptTimelineStartsAtItsFirstValue) {
    StandardScene s(device);
    const Json alpha = {{"value", 1},
                        {"animation",
                         {{"options", {{"fps", 10}, {"length", 10}, {"startpaused", true}}},
                          {"c0", Json::array({{{"frame", 0}, {"value", 0.25}}, {{"frame", 10}, {"value", 1}}})}}}};
    s.load({imageObject(1, "red",
                        {{"origin", scripted("export function update(value) { return value; }", "50 50 0")},
                         {"size", "100 100"}}),
            imageObject(2, "green", {{"alpha", alpha}, {"size", "100 100"}})});
    const auto& r = s.record();
    ASSERT_TRUE(r.scripts);
    ASSERT_TRUE(r.graph->scriptsApply);
    EXPECT_EQ(r.live.numbers[8 * 1 + 3][0], 0.25) << "the second layer's alpha slot";
}

// A script drives an effect pass's constant: the effect's draw gets the value in its uniforms
// and the pixel follows.
TEST_F(WESceneStandardScene, AScriptedEffectConstantReachesThePassAndThePixel) {
    StandardScene s(device);
    const Json effect = {
        {"file", "effects/amount/effect.json"},
        {"passes",
         Json::array({{{"constantshadervalues",
                        {{"amount",
                          scripted("export function update(value) { return engine.runtime >= 1 ? 1 : 0; }", 0)}}}}})}};
    s.load({imageObject(1, "green", {{"origin", "50 50 0"}, {"size", "100 100"}, {"effects", {effect}}})});
    ASSERT_TRUE(s.record().scripts);
    const auto before = s.scene.pixels(0, 4, 4);
    EXPECT_LE(StandardScene::at(before, 4, 1, 1)[0], 2);
    EXPECT_NEAR(StandardScene::at(before, 4, 1, 1)[1], 200, 2);
    const auto after = s.scene.pixels(1.5, 4, 4);
    EXPECT_GE(StandardScene::at(after, 4, 1, 1)[0], 253) << "the script set the constant to 1";
    EXPECT_NEAR(StandardScene::at(after, 4, 1, 1)[1], 200, 2);
}

// Releasing the scripts under memory pressure drops their cursor hooks; the scripts started
// again afterwards begin from the scene's own drawing order, and the frame's script time
// includes the wait for layers the scripts had built.
TEST_F(WESceneStandardScene, ReleasedScriptsLeaveNoHooksAndReloadedOnesStartFromTheScenesOrder) {
    StandardScene s(device);
    const std::string source =
        "export function cursorClick(event) {}\n"
        "export function update(value) { if (engine.runtime < 0.5) thisScene.sortLayer(thisLayer, 2); return value; }";
    s.load({imageObject(1, "red", {{"alpha", scripted(source, 1)}, {"size", "10 10"}}),
            imageObject(2, "green", {{"size", "10 10"}}), imageObject(3, "green", {{"size", "10 10"}})});
    auto& r = s.record();
    ASSERT_TRUE(r.scripts);
    s.scene.frame(0);
    EXPECT_EQ(r.interaction.rank, (std::vector<std::int64_t>{2, 0, 1}));
    EXPECT_FALSE(r.interaction.hooked.empty());
    EXPECT_FALSE(r.interaction.pressable.empty());

    r.interaction.buildWait = 0.25;
    s.scene.frame(1);
    EXPECT_GE(r.activity.scriptSeconds, 0.25) << "the wait for script-made layers is script time";
    EXPECT_EQ(r.interaction.buildWait, 0);

    s.driver().releaseScripts();
    EXPECT_FALSE(r.scripts);
    EXPECT_TRUE(r.interaction.hooked.empty()) << "a released script catches no pointer";
    EXPECT_TRUE(r.interaction.pressable.empty());
    EXPECT_TRUE(s.engine().pressRegions().empty());

    s.driver().reloadScripts([] { return true; });
    ASSERT_TRUE(r.scripts) << ::testing::PrintToString(r.diagnostics);
    EXPECT_EQ(r.interaction.rank, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_FALSE(r.interaction.hooked.empty()) << "the new scripts hook the pointer again";
}

// A text through the real builder and layout: the one style reader's defaults (padding 32)
// and block alignment, digits that keep their order in right-to-left text, the texture
// sizes its draws read after the uniforms are rebuilt for a new output size, and the size a
// script measures (a layer without text measures (2, 2)).
TEST_F(WESceneStandardScene, TextStyleLayoutSizesAndMeasure) {
    StandardScene s(device);
    s.load({{{"id", 1},
             {"name", "label"},
             {"text", {{"value", "\u05d0 123 \u05d1"}}},
             {"origin", "50 50 0"},
             {"pointsize", 20},
             {"blockalign", true}},
            imageObject(2, "red",
                        {{"origin", "50 50 0"},
                         {"size", "10 10"},
                         {"alpha", scripted("export function update(value) {"
                                            "  return thisScene.getLayer('label').size.x; }",
                                            1)}})});
    auto& r = s.record();
    ASSERT_EQ(r.texts.size(), 1u);
    const WESceneTextObject& text = *r.texts[0];
    EXPECT_EQ(text.style.padding, (std::array<double, 2>{32, 32}));
    EXPECT_TRUE(text.style.blockAlign);

    s.scene.frame(0, 200, 100);
    ASSERT_FALSE(text.layout.isEmpty);
    ASSERT_TRUE(text.texture);

    // Left to right: bet, a space, the digits 1, 2, 3 in that order, a space, alef.
    std::vector<std::pair<double, std::uint32_t>> placed;
    std::shared_ptr<const WESceneFontFile> digits;
    for (const auto& run : text.layout.runs)
        for (std::size_t k = 0; k < run.glyphs.size(); ++k) {
            placed.emplace_back(run.positions[k][0], run.glyphs[k]);
            if (run.font.file && run.font.file->glyph(U'1') == run.glyphs[k]) digits = run.font.file;
        }
    std::sort(placed.begin(), placed.end());
    ASSERT_TRUE(digits);
    std::vector<std::uint32_t> ids;
    for (const auto& [x, id] : placed) ids.push_back(id);
    const auto one = std::find(ids.begin(), ids.end(), digits->glyph(U'1'));
    ASSERT_EQ(ids.size(), 7u);
    ASSERT_EQ(std::distance(ids.begin(), one), 2);
    EXPECT_EQ(*(one + 1), digits->glyph(U'2'));
    EXPECT_EQ(*(one + 2), digits->glyph(U'3'));

    // A new output size rebuilds every uniform block; the text's draw reads its texture's size.
    s.scene.frame(0.1, 120, 60);
    const WESceneDraw& draw = text.draw;
    ASSERT_LT(static_cast<std::size_t>(draw.id), s.driver().blocks().size());
    const auto& block = s.driver().blocks()[static_cast<std::size_t>(draw.id)];
    ASSERT_TRUE(block.layout->slots.contains("g_Texture0Resolution"));
    const auto resolution = testing::scene::blockFloats(block, "g_Texture0Resolution", 4);
    EXPECT_EQ(resolution[0], static_cast<float>(text.texture->width()));
    EXPECT_EQ(resolution[1], static_cast<float>(text.texture->height()));
    EXPECT_GT(resolution[0], 1);

    // The script measured the label with its face and style: the layout's own size.
    ASSERT_TRUE(r.scripts);
    EXPECT_EQ(r.live.numbers[8 * 1 + 3][0], text.layout.size[0]);
    EXPECT_GT(text.layout.size[0], 2);
    EXPECT_EQ(s.engine().scriptTextSize(1, "anything", ""), (std::array<double, 2>{2, 2}));
    EXPECT_EQ(s.engine().scriptTextSize(0, "\u05d0 123 \u05d1", text.fontName), text.layout.size);
}

// A scripted text whose binding stopped for good shows nothing rather than the last string
// it wrote.
TEST_F(WESceneStandardScene, AScriptedTextWhoseBindingStoppedShowsNone) {
    StandardScene s(device);
    s.load({{{"id", 1},
             {"name", "clock"},
             {"origin", "50 50 0"},
             {"text", scripted("export function update(value) {"
                               "  if (engine.runtime >= 1) for (;;) {} return 'tick ' + engine.runtime; }",
                               "start")}}});
    auto& r = s.record();
    ASSERT_TRUE(r.scripts);
    ASSERT_EQ(r.texts.size(), 1u);
    const WESceneTextObject& text = *r.texts[0];
    ASSERT_TRUE(text.scripted);
    s.scene.frame(0);
    EXPECT_EQ(s.engine().shownText(text), "tick 0");
    EXPECT_FALSE(text.layout.isEmpty);

    s.scene.frame(1);  // the binding never returns and is stopped for good
    ASSERT_FALSE(r.scripts->failed.empty());
    s.scene.frame(1.1);
    EXPECT_EQ(s.engine().shownText(text), std::nullopt);
    EXPECT_TRUE(text.layout.isEmpty);
    EXPECT_FALSE(text.texture);
}

}  // namespace
}  // namespace vorlith
