// Scenes built from their files by the draw builder and drawn through the frame driver on
// the Vulkan device: the join between what the builder records and what the encoder
// reads, checked against pixels worked out by hand.

#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/frame/WESceneFrameTestSupport.h"
#include "scene/resources/WESceneVulkanTestSupport.h"
#include "testing/ByteWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using testing::scene::FrameScene;
using testing::scene::imageObject;

// The shaders scenes ship, cut down to what these scenes use: a textured quad tinted by a
// material constant, an effect pass inverting what it reads, and the layer composite.
constexpr const char* builtVertex =
    "uniform mat4 g_ModelViewProjectionMatrix;\n"
    "attribute vec3 a_Position;\nattribute vec2 a_TexCoord;\nvarying vec2 v_TexCoord;\n"
    "void main() { gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix); v_TexCoord = a_TexCoord; }\n";
constexpr const char* builtImage =
    "uniform sampler2D g_Texture0; // {\"material\":\"albedo\"}\n"
    "uniform float g_Brightness; // {\"material\":\"brightness\",\"default\":1}\n"
    "varying vec2 v_TexCoord;\n"
    "void main() { vec4 c = texSample2D(g_Texture0, v_TexCoord); gl_FragColor = vec4(c.rgb * g_Brightness, c.a); }\n";
constexpr const char* builtInvert =
    "uniform sampler2D g_Texture0;\nvarying vec2 v_TexCoord;\n"
    "void main() { vec4 c = texSample2D(g_Texture0, v_TexCoord); gl_FragColor = vec4(1.0 - c.rgb, c.a); }\n";
constexpr const char* builtComposite =
    "uniform sampler2D g_Texture0;\nvarying vec2 v_TexCoord;\n"
    "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord); }\n";

// A 2 × 2 texture of one colour, as scenes store raw pixels.
std::vector<std::uint8_t> solidTexture(const std::array<std::uint8_t, 4>& colour) {
    testing::ByteWriter w;
    w.cString("TEXV0005").cString("TEXI0000");
    w.i32(0).i32(0);                       // rgba8888, no flags
    w.i32(2).i32(2).i32(2).i32(2);         // texture and image size
    w.cString("TEXB0003").i32(1).i32(-1);  // one image, raw pixels
    w.i32(1).i32(2).i32(2).i32(0).i32(0);  // one mip: size, not LZ4, decompressed size
    w.i32(16);
    for (int i = 0; i < 4; ++i) w.u8(colour[0]).u8(colour[1]).u8(colour[2]).u8(colour[3]);
    return w.bytes();
}

struct BuiltScene {
    FrameScene scene;

    explicit BuiltScene(std::shared_ptr<platform::gpu::Device> device) {
        scene.item.device = std::move(device);
        // The builder the engine makes outside tests, over the scene's own files.
        scene.item.adjust = [](WESceneEngineCore::Arguments& a) {
            a.services->makeBuilder = WESceneServices::standard().makeBuilder;
        };
        const auto& item = scene.item;
        item.asset("shaders/passthroughblend.vert", builtVertex);
        item.asset("shaders/passthroughblend.frag", builtComposite);
        item.put("shaders/image.vert", builtVertex);
        item.put("shaders/image.frag", builtImage);
        item.put("shaders/invert.vert", builtVertex);
        item.put("shaders/invert.frag", builtInvert);
        const auto put = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
            item.put(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        };
        put("materials/red.tex", solidTexture(red));
        put("materials/half.tex", solidTexture(half));
        item.put("materials/red.json",
                 R"({"passes":[{"shader":"image","blending":"translucent","textures":["red"]}]})");
        item.put("materials/half.json", R"({"passes":[{"shader":"image","blending":"translucent","textures":["half"],)"
                                        R"("constantshadervalues":{"brightness":0.5}}]})");
        item.put("models/red.json", R"({"material":"materials/red.json"})");
        item.put("models/half.json", R"({"material":"materials/half.json"})");
        item.put("materials/invert.json", R"({"passes":[{"shader":"invert"}]})");
        item.put("effects/invert/effect.json", R"({"passes":[{"material":"materials/invert.json"}]})");
        // Twice inverted through a buffer of half the layer's size: the layer as it was.
        item.put("effects/twice/effect.json",
                 R"({"passes":[{"material":"materials/invert.json","target":"_rt_half"},)"
                 R"({"material":"materials/invert.json","bind":[{"name":"_rt_half","index":0}]}],)"
                 R"("fbos":[{"name":"_rt_half","scale":2}]})");
    }

    void objects(const std::vector<Json>& list, const std::string& clear = "0 0 1") {
        Json json = testing::scene::sceneJSON(list);
        json["general"]["bloom"] = false;
        json["general"]["clearcolor"] = clear;
        scene.item.scene(json);
        scene.load();
    }

    static std::array<int, 4> at(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t x,
                                 std::uint32_t y) {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
    }

    const std::array<std::uint8_t, 4> red{200, 100, 40, 255};
    const std::array<std::uint8_t, 4> half{100, 200, 60, 128};
};

void expectNear(const std::array<int, 4>& got, const std::array<int, 4>& wanted, const std::string& where) {
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[k], wanted[k], 2) << where << " channel " << k;
}

Json effect(const std::string& name = "invert") { return {{"file", "effects/" + name + "/effect.json"}}; }

class WESceneFrameBuilt : public testing::scene::VulkanSceneTest {};

// The left half of a 100 × 100 scene holds an image layer; the drawable is 4 × 4, so its
// columns 0–1 show the layer and 2–3 the clear colour (blue, made opaque by present).
TEST_F(WESceneFrameBuilt, ImageLayersEffectsAndCompositesDrawAsComputed) {
    struct Case {
        std::string name;
        Json object;
        std::array<int, 4> left;
    };
    const Case cases[] = {
        {"image", imageObject(1, "red", {{"origin", "25 50 0"}, {"size", "50 100"}}), {200, 100, 40, 255}},
        {"effect inverts the layer before its composite",
         imageObject(1, "red", {{"origin", "25 50 0"}, {"size", "50 100"}, {"effects", {effect()}}}),
         {55, 155, 215, 255}},
        {"two passes through a half-size buffer",
         imageObject(1, "red", {{"origin", "25 50 0"}, {"size", "50 100"}, {"effects", {effect("twice")}}}),
         {200, 100, 40, 255}},
        {"effects in order",
         imageObject(1, "red", {{"origin", "25 50 0"}, {"size", "50 100"}, {"effects", {effect(), effect("twice")}}}),
         {55, 155, 215, 255}},
        // Half brightness from the material's constant; composited translucent over blue
        // with the texture's alpha a = 128/255: rgb·a + blue·(1 − a).
        {"constant and translucent composite",
         imageObject(1, "half", {{"origin", "25 50 0"}, {"size", "50 100"}}),
         {25, 50, 142, 255}},
    };
    for (const Case& c : cases) {
        BuiltScene built(device);
        built.objects({c.object});
        EXPECT_TRUE(built.scene.engine->diagnostics().empty())
            << c.name << ": " << built.scene.engine->diagnostics()[0];
        const auto pixels = built.scene.pixels(0, 4, 4);
        for (std::uint32_t y = 0; y < 4; ++y) {
            expectNear(BuiltScene::at(pixels, 4, 0, y), c.left, c.name + " left");
            expectNear(BuiltScene::at(pixels, 4, 3, y), {0, 0, 255, 255}, c.name + " right");
        }
    }
}

}  // namespace
}  // namespace vorlith
