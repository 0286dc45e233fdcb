#pragma once

// A generated live scene for the scene renderer's window tests and benchmark: a layer that
// moves by keyframes and wears an effect, a layer a script moves, a layer whose colour
// follows the pointer and the button, a text, all over a grey backdrop, with the shaders
// the scene needs written beside it. Include from tests and benchmarks alone.

#include "testing/ByteWriter.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace vorlith::testing {

struct SceneRendererTestScene {
    static constexpr int width = 320;
    static constexpr int height = 180;

    // Writes the item into `project` and the assets the scripts need into `assets`.
    static void write(const std::filesystem::path& project, const std::filesystem::path& assets) {
        using Json = nlohmann::json;
        std::filesystem::create_directories(project);
        std::filesystem::create_directories(assets);
        const char* vertex =
            "uniform mat4 g_ModelViewProjectionMatrix;\n"
            "attribute vec3 a_Position;\nattribute vec2 a_TexCoord;\nvarying vec2 v_TexCoord;\n"
            "void main() { gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix); "
            "v_TexCoord = a_TexCoord; }\n";
        const auto shader = [&](const std::string& name, const std::string& fragment) {
            put(project / ("shaders/" + name + ".vert"), vertex);
            put(project / ("shaders/" + name + ".frag"), fragment);
        };
        shader("flat",
               "uniform sampler2D g_Texture0; // {\"material\":\"albedo\"}\nvarying vec2 v_TexCoord;\n"
               "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord); }\n");
        shader("passthroughblend",
               "uniform sampler2D g_Texture0;\nuniform sampler2D g_Texture1;\nvarying vec2 v_TexCoord;\n"
               "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord); }\n");
        // The effect turns red into blue.
        shader("swap",
               "uniform sampler2D g_Texture0;\nvarying vec2 v_TexCoord;\n"
               "void main() { vec4 c = texSample2D(g_Texture0, v_TexCoord); gl_FragColor = vec4(c.b, c.g, c.r, "
               "c.a); }\n");
        shader("pointer",
               "uniform vec2 g_PointerPosition;\nuniform vec4 g_PointerState;\nvarying vec2 v_TexCoord;\n"
               "void main() { gl_FragColor = vec4(g_PointerPosition.x, g_PointerPosition.y, g_PointerState.x, 1.0); "
               "}\n");
        const auto image = [&](const std::string& name, const std::string& shaderName,
                               const std::array<std::uint8_t, 4>& colour) {
            put(project / ("materials/" + name + ".tex"), texture(colour));
            put(project / ("materials/" + name + ".json"),
                Json{{"passes", {{{"shader", shaderName}, {"textures", {name}}}}}}.dump());
            put(project / ("models/" + name + ".json"), Json{{"material", "materials/" + name + ".json"}}.dump());
        };
        image("backdrop", "flat", {60, 60, 60, 255});
        image("mover", "flat", {255, 0, 0, 255});
        image("bob", "flat", {255, 220, 0, 255});
        image("pointer", "pointer", {255, 255, 255, 255});
        put(project / "materials/swap.json", Json{{"passes", {{{"shader", "swap"}}}}}.dump());
        put(project / "effects/swap/effect.json",
            Json{{"passes", {{{"material", "materials/swap.json"}, {"bind", {{{"name", "previous"}, {"index", 0}}}}}}}}
                .dump());

        const Json moving = {
            {"value", "40 120 0"},
            {"animation",
             {{"options", {{"fps", 30}, {"length", 60}, {"mode", "loop"}}},
              {"c0", {{{"frame", 0}, {"value", 40}}, {{"frame", 30}, {"value", 280}}, {{"frame", 59}, {"value", 40}}}},
              {"c1", {{{"frame", 0}, {"value", 120}}}},
              {"c2", {{{"frame", 0}, {"value", 0}}}}}}};
        const Json bobbing = {{"value", "260 60 0"},
                              {"script",
                               "export function update(value) { value.y = 60 + 30 * Math.sin(engine.runtime * 4); "
                               "return value; }"}};
        const Json objects = {
            {{"id", 1},
             {"name", "backdrop"},
             {"image", "models/backdrop.json"},
             {"origin", "160 90 0"},
             {"size", "320 180"}},
            {{"id", 2},
             {"name", "mover"},
             {"image", "models/mover.json"},
             {"origin", moving},
             {"size", "48 48"},
             {"effects", {{{"file", "effects/swap/effect.json"}}}}},
            {{"id", 3}, {"name", "bob"}, {"image", "models/bob.json"}, {"origin", bobbing}, {"size", "32 32"}},
            {{"id", 4},
             {"name", "pointer"},
             {"image", "models/pointer.json"},
             {"origin", "40 40 0"},
             {"size", "48 48"}},
            {{"id", 5},
             {"name", "label"},
             {"text", {{"value", "Vorlith"}}},
             {"font", "systemfont_arial"},
             {"pointsize", 24},
             {"color", "1 1 1"},
             {"origin", "160 150 0"},
             {"size", "200 40"},
             {"horizontalalign", "center"}},
        };
        put(project / "scene.json", Json{{"general",
                                          {{"orthogonalprojection", {{"width", width}, {"height", height}}},
                                           {"clearcolor", "0 0 0"},
                                           {"bloom", false}}},
                                         {"objects", objects}}
                                        .dump());
        put(project / "project.json", Json{{"file", "scene.json"}, {"type", "scene"}, {"title", "Live"}}.dump());
        put(assets / "scripts/jsclasses/baseclasses.js",
            "globalThis.Vec2 = class Vec2 { constructor(x = 0, y = 0) { this.x = x; this.y = y; } };\n"
            "globalThis.Vec3 = class Vec3 { constructor(x = 0, y = 0, z = 0) { this.x = x; this.y = y; this.z = z; } "
            "};\n");
    }

    // A raw 4 × 4 RGBA texture of one colour.
    static std::string texture(const std::array<std::uint8_t, 4>& colour) {
        ByteWriter w;
        w.cString("TEXV0005").cString("TEXI0000");
        w.i32(0).i32(0);                // rgba8888, no flags
        w.i32(4).i32(4).i32(4).i32(4);  // texture and image size
        w.cString("TEXB0003").i32(1).i32(-1);
        w.i32(1).i32(4).i32(4).i32(0).i32(0);  // one mip, not LZ4
        w.i32(64);
        for (int i = 0; i < 16; ++i)
            for (std::uint8_t c : colour) w.u8(c);
        const auto& bytes = w.bytes();
        return std::string(bytes.begin(), bytes.end());
    }

    static void put(const std::filesystem::path& file, const std::string& bytes) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

}  // namespace vorlith::testing
