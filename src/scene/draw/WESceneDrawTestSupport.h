#pragma once

// A scene item folder with shaders, materials and models written by a test, and a draw
// builder over it on the software device. Include from *Tests.cpp files alone.

#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/SoftwareDevice.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/graph/WESceneTestScenes.h"
#include "scene/load/WESceneFiles.h"
#include "scene/resources/WEScenePipelineCache.h"
#include "scene/resources/WESceneTextures.h"
#include "testing/ByteWriter.h"
#include "testing/TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace vorlith::testing::scene {

// A plain textured shader: an alpha constant, a tint no material feeds, slot 0 sampled,
// and the texture combo MASK on slot 1.
inline constexpr const char* flatVertex =
    "uniform mat4 g_ModelViewProjectionMatrix;\n"
    "attribute vec3 a_Position;\nattribute vec2 a_TexCoord;\nvarying vec2 v_TexCoord;\n"
    "void main() { gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix); v_TexCoord = a_TexCoord; }\n";
inline constexpr const char* flatFragment =
    "uniform sampler2D g_Texture0; // {\"material\":\"albedo\"}\n"
    "uniform sampler2D g_Texture1; // {\"combo\":\"MASK\",\"default\":\"util/white\"}\n"
    "uniform float g_Alpha; // {\"material\":\"alpha\",\"default\":1}\n"
    "uniform float u_Tint;\n"
    "varying vec2 v_TexCoord;\n"
    "void main() { vec4 c = texSample2D(g_Texture0, v_TexCoord);\n"
    "#if MASK\n c *= texSample2D(g_Texture1, v_TexCoord);\n#endif\n"
    "gl_FragColor = c * g_Alpha * u_Tint; }\n";
// The same, reading the frame buffer through slot 1.
inline constexpr const char* blendFragment =
    "uniform sampler2D g_Texture0; // {\"material\":\"albedo\"}\n"
    "uniform sampler2D g_Texture1; // {\"default\":\"_rt_FullFrameBuffer\"}\n"
    "varying vec2 v_TexCoord;\n"
    "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord) + texSample2D(g_Texture1, v_TexCoord); }\n";

// The composite of layers: the layer's result at slot 0 over what lies behind at slot 1.
inline constexpr const char* passthroughFragment =
    "uniform sampler2D g_Texture0;\nuniform sampler2D g_Texture1;\nvarying vec2 v_TexCoord;\n"
    "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord) + texSample2D(g_Texture1, v_TexCoord); }\n";
// An effect pass sampling three slots that no material names.
inline constexpr const char* effectFragment =
    "uniform sampler2D g_Texture0;\nuniform sampler2D g_Texture1;\nuniform sampler2D g_Texture2;\n"
    "varying vec2 v_TexCoord;\n"
    "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord) + texSample2D(g_Texture1, v_TexCoord)"
    " + texSample2D(g_Texture2, v_TexCoord); }\n";

// A raw RGBA texture of `width` × `height` pixels showing an image of `imageWidth` ×
// `imageHeight` in its corner; with frames, a sprite sheet of them.
inline std::vector<std::uint8_t> rawTexture(std::int32_t width, std::int32_t height, std::int32_t imageWidth,
                                            std::int32_t imageHeight, const std::vector<WETextureFrame>& frames = {}) {
    ByteWriter w;
    w.cString("TEXV0005").cString("TEXI0000");  // magics
    w.i32(0).i32(frames.empty() ? 0 : 0x4);     // rgba8888, sprite-sheet flag
    w.i32(width).i32(height).i32(imageWidth).i32(imageHeight);
    w.cString("TEXB0003").i32(1).i32(-1);           // one image, raw pixels
    w.i32(1).i32(width).i32(height).i32(0).i32(0);  // one mip: size, not LZ4, decompressed size
    w.i32(width * height * 4).fill(static_cast<std::size_t>(width * height * 4), 9);
    if (!frames.empty()) {
        w.cString("TEXS0002").i32(static_cast<std::int32_t>(frames.size()));
        for (const auto& f : frames) {
            w.i32(static_cast<std::int32_t>(f.image)).f32(static_cast<float>(f.duration));
            w.f32(static_cast<float>(f.x)).f32(static_cast<float>(f.y));
            w.f32(static_cast<float>(f.width)).f32(static_cast<float>(f.widthY));
            w.f32(static_cast<float>(f.heightX)).f32(static_cast<float>(f.height));
        }
    }
    return w.bytes();
}

struct DrawScene {
    TemporaryFolder root;
    std::filesystem::path project = root / "item";
    std::filesystem::path assets = root / "assets";
    std::shared_ptr<platform::gpu::Device> device = platform::gpu::SoftwareDevice::make();
    std::shared_ptr<WESceneFiles> files;
    std::shared_ptr<WESceneTextures> textures;
    std::shared_ptr<WEScenePipelineCache> cache = std::make_shared<WEScenePipelineCache>(device);
    nlohmann::json sceneJSON = vorlith::testing::scene::sceneJSON({});
    WESceneValues values;
    std::shared_ptr<const WESceneGraph> graph;

    DrawScene() {
        std::filesystem::create_directories(project);
        std::filesystem::create_directories(assets);
        put("shaders/flat.vert", flatVertex);
        put("shaders/flat.frag", flatFragment);
        put("shaders/blend.vert", flatVertex);
        put("shaders/blend.frag", blendFragment);
        put("shaders/passthroughblend.vert", flatVertex);
        put("shaders/passthroughblend.frag", passthroughFragment);
        put("shaders/fx.vert", flatVertex);
        put("shaders/fx.frag", effectFragment);
        put("materials/flat.json", R"({"passes":[{"shader":"flat","textures":["util/white"]}]})");
        put("models/flat.json", R"({"material":"materials/flat.json"})");
    }

    void put(const std::string& name, std::string_view bytes) const { writeBytes(project / name, bytes); }
    void put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        writeBytes(project / name, bytes);
    }
    void putJSON(const std::string& name, const nlohmann::json& json) const {
        put(name, std::string_view(json.dump()));
    }

    // The builder of the scene as it stands; the graph is read now.
    std::shared_ptr<WESceneDrawBuilder> builder(bool shouldContinue = true) {
        files = std::make_shared<WESceneFiles>(project, assets);
        textures = std::make_shared<WESceneTextures>(device, files, device->makeCommandQueue());
        // Bloom is on unless a scene says otherwise; these scenes say so unless they ask.
        nlohmann::json json = sceneJSON;
        if (!json["general"].contains("bloom")) json["general"]["bloom"] = false;
        graph = std::make_shared<const WESceneGraph>(json, values, false);
        WESceneDrawBuilder::Setup setup;
        setup.graph = graph;
        setup.files = files;
        setup.textures = textures;
        setup.cache = cache;
        setup.values = values;
        setup.shouldContinue = [shouldContinue] { return shouldContinue; };
        return std::make_shared<WESceneDrawBuilder>(std::move(setup));
    }
    std::vector<WESceneGraph::State> states() const { return std::vector<WESceneGraph::State>(graph->objects.size()); }
    // The object at `index`, or a nameless one without an id where the scene has none.
    const WESceneGraph::Object& object(std::size_t index) const {
        static const WESceneGraph::Object nameless;
        return index < graph->objects.size() ? graph->objects[index] : nameless;
    }
};

}  // namespace vorlith::testing::scene
