#pragma once

// A generated live scene for the scene renderer's window tests and benchmark: a layer that
// moves by keyframes and wears an effect, a layer a script moves, a layer whose colour
// follows the pointer and the button, green particles drifting out of a box, a white
// text, all over a grey backdrop, with the shaders the scene needs written beside it and a
// small shared assets folder of our own (the font material and its shader, the particle
// shader, the scripts' base classes) laid out as an installed one is. Include from tests
// and benchmarks alone.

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
    // Where the text and the particles show, in the window's pixels (top-left origin) when
    // the window is the scene's size.
    static constexpr int textLeft = 60, textTop = 10, textRight = 260, textBottom = 50;
    static constexpr int sparksLeft = 90, sparksTop = 110, sparksRight = 230, sparksBottom = 170;

    static constexpr const char* flatVertex =
        "uniform mat4 g_ModelViewProjectionMatrix;\n"
        "attribute vec3 a_Position;\nattribute vec2 a_TexCoord;\nvarying vec2 v_TexCoord;\n"
        "void main() { gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix); "
        "v_TexCoord = a_TexCoord; }\n";
    static constexpr const char* flatFragment =
        "uniform sampler2D g_Texture0; // {\"material\":\"albedo\"}\nvarying vec2 v_TexCoord;\n"
        "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord); }\n";

    // Writes the item into `project` and the shared assets into `assets`.
    static void write(const std::filesystem::path& project, const std::filesystem::path& assets) {
        using Json = nlohmann::json;
        std::filesystem::create_directories(project);
        std::filesystem::create_directories(assets);
        const char* vertex = flatVertex;
        const auto shader = [&](const std::string& name, const std::string& fragment) {
            put(project / ("shaders/" + name + ".vert"), vertex);
            put(project / ("shaders/" + name + ".frag"), fragment);
        };
        shader("flat", flatFragment);
        // The effect turns red into blue.
        shader("swap",
               "uniform sampler2D g_Texture0;\nvarying vec2 v_TexCoord;\n"
               "void main() { vec4 c = texSample2D(g_Texture0, v_TexCoord); gl_FragColor = vec4(c.b, c.g, c.r, "
               "c.a); }\n");
        shader("pointer",
               "uniform vec2 g_PointerPosition;\nuniform vec4 g_PointerState;\nvarying vec2 v_TexCoord;\n"
               "void main() { gl_FragColor = vec4(g_PointerPosition.x, g_PointerPosition.y, g_PointerState.x, 1.0); "
               "}\n");
        writeAssets(assets);
        image(project, "backdrop", "flat", {60, 60, 60, 255});
        image(project, "mover", "flat", {255, 0, 0, 255});
        image(project, "bob", "flat", {255, 220, 0, 255});
        image(project, "pointer", "pointer", {255, 255, 255, 255});
        put(project / "materials/swap.json", Json{{"passes", {{{"shader", "swap"}}}}}.dump());
        put(project / "effects/swap/effect.json",
            Json{{"passes", {{{"material", "materials/swap.json"}, {"bind", {{{"name", "previous"}, {"index", 0}}}}}}}}
                .dump());
        // Particles with the assets' particle shader: some at once, more every second, each
        // drifting a few pixels a second for a second or two.
        put(project / "materials/spark.tex", texture({0, 255, 0, 255}));
        put(project / "materials/spark.json",
            Json{{"passes", {{{"shader", "genericparticle"}, {"textures", {"spark"}}}}}}.dump());
        put(project / "particles/sparks.json",
            Json{
                {"material", "materials/spark.json"},
                {"maxcount", 64},
                {"emitter", {{{"name", "boxrandom"}, {"distancemax", "30 10 0"}, {"rate", 20}, {"instantaneous", 24}}}},
                {"initializer",
                 {{{"name", "lifetimerandom"}, {"min", 1}, {"max", 2}},
                  {{"name", "sizerandom"}, {"min", 6}, {"max", 8}},
                  {{"name", "velocityrandom"}, {"min", "-20 -10 0"}, {"max", "20 10 0"}}}},
                {"operator", {{{"name", "movement"}}}}}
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
            backdrop(),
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
            {{"id", 6}, {"name", "sparks"}, {"particle", "particles/sparks.json"}, {"origin", "160 40 0"}},
            {{"id", 5},
             {"name", "label"},
             {"text", {{"value", "Vorlith"}}},
             {"font", "systemfont_arial"},
             {"pointsize", 6},  // 25 pixels an em
             {"color", "1 1 1"},
             {"origin", "160 150 0"},
             {"size", "200 40"},
             {"horizontalalign", "center"}},
        };
        writeProject(project, objects, "Live");
    }

    // Another item, of many layers as workshop scenes stack them: `stillLayers` full-canvas
    // translucent image layers, each of its own colour, the middle one wearing the
    // red-to-blue effect (none of them changes after the first frame unless the user property
    // "sheet" hides the third), under the live scene's
    // layer moved by keyframes, layer moved by a script, particles and text.
    static void writeManyLayers(const std::filesystem::path& project, const std::filesystem::path& assets,
                                int stillLayers = 15) {
        using Json = nlohmann::json;
        write(project, assets);
        Json objects = Json::array();
        objects.push_back(backdrop());
        for (int i = 0; i < stillLayers; ++i) {
            const std::string name = "sheet" + std::to_string(i);
            const auto step = static_cast<std::uint8_t>((i * 37) % 256);
            image(project, name, "flat", {step, static_cast<std::uint8_t>(255 - step), 128, 48}, "translucent");
            Json layer = {{"id", 100 + i},
                          {"name", name},
                          {"image", "models/" + name + ".json"},
                          {"origin", "160 90 0"},
                          {"size", "320 180"}};
            if (i == stillLayers / 2) layer["effects"] = {{{"file", "effects/swap/effect.json"}}};
            // The user property "sheet" shows or hides the third.
            if (i == 2) layer["visible"] = {{"user", "sheet"}, {"value", true}};
            objects.push_back(layer);
        }
        // The live layers of `write`, whose scene file lists them after the backdrop.
        std::ifstream written(project / "scene.json");
        const Json live = Json::parse(written);
        for (std::size_t i = 1; i < live["objects"].size(); ++i) {
            Json object = live["objects"][i];
            // The pointer's layer would change on every move of the pointer; left out here.
            if (object["name"] == "pointer") continue;
            if (object["name"] == "mover") object.erase("effects");
            objects.push_back(object);
        }
        writeProject(project, objects, "Many layers");
    }

    // The button of `writeButton`, whose colour is this.
    static constexpr std::array<std::uint8_t, 4> buttonColour{0, 160, 255, 255};

    // Another item: one 40 × 40 button centred at (80, 90) on the grey backdrop, whose script
    // moves it across, to (240, 90), at the first press on it, and back at the next.
    static void writeButton(const std::filesystem::path& project, const std::filesystem::path& assets) {
        using Json = nlohmann::json;
        writeAssets(assets);
        image(project, "backdrop", "genericimage2", {60, 60, 60, 255});
        image(project, "button", "genericimage2", buttonColour);
        const Json hopping = {
            {"value", "80 90 0"},
            {"script",
             "let presses = 0;\n"
             "export function cursorDown(event) { presses += 1; }\n"
             "export function update(value) { value.x = presses % 2 == 1 ? 240 : 80; return value; }\n"}};
        const Json objects = {
            backdrop(),
            {{"id", 2}, {"name", "button"}, {"image", "models/button.json"}, {"origin", hopping}, {"size", "40 40"}},
        };
        writeProject(project, objects, "Button");
    }

    // An image layer `name` of one colour drawn with the shader `shaderName`.
    static void image(const std::filesystem::path& project, const std::string& name, const std::string& shaderName,
                      const std::array<std::uint8_t, 4>& colour, const std::string& blending = "") {
        using Json = nlohmann::json;
        put(project / ("materials/" + name + ".tex"), texture(colour));
        Json pass = {{"shader", shaderName}, {"textures", {name}}};
        if (!blending.empty()) pass["blending"] = blending;
        put(project / ("materials/" + name + ".json"), Json{{"passes", {pass}}}.dump());
        put(project / ("models/" + name + ".json"), Json{{"material", "materials/" + name + ".json"}}.dump());
    }

    // The grey layer "backdrop" (made by `image`) over the whole scene, as object 1.
    // The scene file of `objects` on the canvas, and the project naming it, titled `title`.
    static void writeProject(const std::filesystem::path& project, const nlohmann::json& objects,
                             const std::string& title) {
        using Json = nlohmann::json;
        put(project / "scene.json", Json{{"general",
                                          {{"orthogonalprojection", {{"width", width}, {"height", height}}},
                                           {"clearcolor", "0 0 0"},
                                           {"bloom", false}}},
                                         {"objects", objects}}
                                        .dump());
        put(project / "project.json", Json{{"file", "scene.json"}, {"type", "scene"}, {"title", title}}.dump());
    }

    static nlohmann::json backdrop() {
        return {{"id", 1},
                {"name", "backdrop"},
                {"image", "models/backdrop.json"},
                {"origin", "160 90 0"},
                {"size", "320 180"}};
    }

    // Every file a usable assets folder must hold, each as small as it can be and still
    // work: the shaders the scene's text, particles and layers draw with are real.
    static void writeAssets(const std::filesystem::path& assets) {
        using Json = nlohmann::json;
        const char* vertex = flatVertex;
        for (const char* header : {"common.h", "common_vertex.h", "common_fragment.h", "common_blending.h"})
            put(assets / "shaders" / header, "// shared definitions\n");
        std::filesystem::create_directories(assets / "effects");
        put(assets / "shaders/genericimage2.vert", vertex);
        put(assets / "shaders/genericimage2.frag", flatFragment);
        put(assets / "shaders/passthroughblend.vert", vertex);
        put(assets / "shaders/passthroughblend.frag",
            "uniform sampler2D g_Texture0;\nuniform sampler2D g_Texture1;\nvarying vec2 v_TexCoord;\n"
            "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord); }\n");
        // Every corner of a particle's quad comes at its centre; the shader spreads them
        // by the half size along the group's axes (unrotated: these sparks are squares).
        put(assets / "shaders/genericparticle.vert",
            "uniform mat4 g_ModelViewProjectionMatrix;\n"
            "uniform vec3 g_OrientationRight;\nuniform vec3 g_OrientationUp;\n"
            "attribute vec3 a_Position;\nattribute vec4 a_TexCoordVec4;\nattribute vec4 a_Color;\n"
            "varying vec2 v_TexCoord;\nvarying vec4 v_Color;\n"
            "void main() { vec2 corner = a_TexCoordVec4.xy * 2.0 - 1.0;\n"
            " vec3 p = a_Position + (g_OrientationRight * corner.x + g_OrientationUp * corner.y) * "
            "a_TexCoordVec4.w;\n"
            " gl_Position = mul(vec4(p, 1.0), g_ModelViewProjectionMatrix);"
            " v_TexCoord = a_TexCoordVec4.xy; v_Color = a_Color; }\n");
        put(assets / "shaders/genericparticle.frag",
            "uniform sampler2D g_Texture0; // {\"material\":\"albedo\"}\n"
            "varying vec2 v_TexCoord;\nvarying vec4 v_Color;\n"
            "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord) * v_Color; }\n");
        // The text's bitmap is coverage (or, with colour glyphs, already painted): the
        // shader tints coverage with the object's colour.
        put(assets / "shaders/font.vert", vertex);
        put(assets / "shaders/font.frag",
            "// [COMBO] {\"combo\":\"RGBA\",\"default\":0}\n"
            "uniform sampler2D g_Texture0;\nuniform vec3 g_Color;\nuniform float g_Alpha;\n"
            "varying vec2 v_TexCoord;\n"
            "void main() { vec4 t = texSample2D(g_Texture0, v_TexCoord);\n"
            "#if RGBA\n gl_FragColor = t * g_Alpha;\n#else\n"
            " gl_FragColor = vec4(g_Color, t.r * g_Alpha);\n#endif\n}\n");
        put(assets / "materials/fonts/basefont.json",
            Json{{"passes", {{{"shader", "font"}, {"blending", "translucent"}}}}}.dump());
        put(assets / "materials/fonts/basefontrgba.json",
            Json{{"passes", {{{"shader", "font"}, {"blending", "translucent"}, {"combos", {{"RGBA", 1}}}}}}}.dump());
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
