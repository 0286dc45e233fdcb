// Loading a generated 200-layer scene from its package, against the reference of what any
// load must do at least: open the package and parse the scene file and every model and
// material file the layers name. Reports the time per load and the heap's peak during one,
// both for the engine and for the reference, and the ratios.

#include "CountedHeap.h"
#include "PackageBytes.h"
#include "core/we/WEJSON.h"
#include "core/we/WEPackage.h"
#include "platform/gpu/SoftwareDevice.h"
#include "scene/engine/WESceneEngineCore.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace vorlith;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using bench::heapInUse;
using bench::heapPeak;

// Writes a scene of 200 layers to a temporary folder, then loads it through the engine and through
// a plain read-and-parse of the same item. GeneratedItem owns the folder for the length of the
// benchmark. An iteration times the engine, frees it, then times the reference while the
// framework's clock is paused. Heap figures come from shared counters whose peak must be pulled
// down to the present use before each of the two measurements. The results count only if the
// engine's frame holds one draw per layer.
constexpr int kLayers = 200;

// The shaders the layers draw with, as an installed assets folder holds them.
constexpr const char* imageVertex =
    "uniform mat4 g_ModelViewProjectionMatrix;\n"
    "attribute vec3 a_Position;\nattribute vec2 a_TexCoord;\nvarying vec2 v_TexCoord;\n"
    "void main() { gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix); v_TexCoord = a_TexCoord; }\n";
// The JSON behind g_Alpha and g_Color names the keys alpha and color, the same ones the generated
// materials set under constantshadervalues; keep both in step.
constexpr const char* imageFragment =
    "uniform sampler2D g_Texture0; // {\"material\":\"albedo\"}\n"
    "uniform float g_Alpha; // {\"material\":\"alpha\",\"default\":1}\n"
    "uniform vec3 g_Color; // {\"material\":\"color\",\"default\":\"1 1 1\"}\n"
    "varying vec2 v_TexCoord;\n"
    "void main() { vec4 c = texSample2D(g_Texture0, v_TexCoord); gl_FragColor = vec4(c.rgb * g_Color, c.a * g_Alpha); "
    "}\n";
// Used both to write the assets folder and to read it back in referenceLoad(), so a shader added
// here is counted in the reference too. The .vert or .frag ending picks the source text.
const char* const shaderFiles[] = {"shaders/genericimage2.vert", "shaders/genericimage2.frag",
                                   "shaders/passthroughblend.vert", "shaders/passthroughblend.frag"};

// A texture file of 32 × 32 raw RGBA pixels in one shade: 4 KiB of pixels.
std::string texture(std::uint8_t shade) {
    std::vector<std::uint8_t> bytes;
    const auto text = [&](const char* magic) { bytes.insert(bytes.end(), magic, magic + std::strlen(magic) + 1); };
    const auto i32 = [&](std::int32_t value) { bench::appendI32(bytes, value); };
    text("TEXV0005");
    text("TEXI0000");
    i32(0), i32(0);                      // rgba8888, no flags
    i32(32), i32(32), i32(32), i32(32);  // texture and image size
    text("TEXB0003");
    i32(1), i32(-1);                           // one image, raw pixels
    i32(1), i32(32), i32(32), i32(0), i32(0);  // one mip: size, not LZ4, decompressed size
    // Byte count of the mip, 32 × 32 × 4; the loop below must append exactly that many, 1024
    // pixels of 4 bytes.
    i32(4096);
    for (int k = 0; k < 1024; ++k) bytes.insert(bytes.end(), {shade, shade, shade, 255});
    return std::string(bytes.begin(), bytes.end());
}

// An item folder holding project.json and scene.pkg: 200 image layers in groups of ten
// under a parent each, with user-bound visibility and colour, keyframed origins on every
// fifth, each with its own model and material and a 4 KiB texture; and the assets folder
// with the shaders they use.
struct GeneratedItem {
    // The process id keeps two runs at once out of each other's folder. root has to be declared
    // before project and assets, because members are initialised in declaration order.
    fs::path root = fs::temp_directory_path() / ("vorlith-scene-load-bench-" + std::to_string(::getpid()));
    fs::path project = root / "item";
    fs::path assets = root / "assets";
    std::vector<std::string> names;

    GeneratedItem() {
        // A process that ended without running the destructor may have left a folder under the
        // same id.
        fs::remove_all(root);
        fs::create_directories(project);
        fs::create_directories(assets / "shaders");
        for (const char* shader : shaderFiles) {
            const std::string name = shader;
            std::ofstream(assets / name) << (name.ends_with(".vert") ? imageVertex : imageFragment);
        }
        std::map<std::string, std::string> files;
        Json objects = Json::array();
        for (int i = 0; i < kLayers; ++i) {
            const std::string name = "layer" + std::to_string(i);
            Json object = {{"id", i + 1},
                           {"name", name},
                           {"image", "models/" + name + ".json"},
                           {"origin", "960 540 0"},
                           {"scale", "1 1 1"},
                           {"angles", "0 0 0"},
                           {"alpha", 1},
                           {"color", {{"user", "tint"}, {"value", "1 1 1"}}},
                           {"visible", {{"user", "show"}, {"value", true}}},
                           {"size", "1920 1080"}};
            // The first layer of each ten is the parent of the other nine and has none itself:
            // layer 37 gets 37 - 7 + 1 = 31, the id of layer 30.
            if (i % 10 != 0) object["parent"] = i - i % 10 + 1;
            // Replaces the plain origin on 40 layers. The first channel moves from 0 to 100
            // between frames 0 and 119, and 120 frames at 30 per second make a loop of 4 s.
            if (i % 5 == 0) {
                object["origin"] = {{"value", "960 540 0"},
                                    {"animation",
                                     {{"options", {{"fps", 30}, {"length", 120}, {"mode", "loop"}}},
                                      {"c0", {{{"frame", 0}, {"value", 0}}, {{"frame", 119}, {"value", 100}}}},
                                      {"c1", {{{"frame", 0}, {"value", 0}}}},
                                      {"c2", {{{"frame", 0}, {"value", 0}}}}}}};
            }
            objects.push_back(object);
            files["models/" + name + ".json"] = Json{{"material", "materials/" + name + ".json"}}.dump();
            files["materials/" + name + ".json"] =
                Json{{"passes",
                      {{{"shader", "genericimage2"},
                        {"textures", {name}},
                        {"blending", "translucent"},
                        {"combos", {{"VERSION", 1}}},
                        {"constantshadervalues", {{"alpha", 1}, {"color", "1 1 1"}}}}}}}
                    .dump();
            files["materials/" + name + ".tex"] = texture(static_cast<std::uint8_t>(i));
            names.push_back(name);
        }
        const Json scene = {{"general",
                             {{"orthogonalprojection", {{"width", 1920}, {"height", 1080}}},
                              {"clearcolor", "0 0 0"},
                              {"bloom", false}}},
                            {"objects", objects}};
        files["scene.json"] = scene.dump();
        const auto bytes = bench::packageBytes(files);
        std::ofstream(project / "scene.pkg", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Lies beside the package, not in it. The properties show and tint are the names that the
        // layers' visible and color settings are bound to, so rename them in both places.
        std::ofstream(project / "project.json") << Json{{"file", "scene.json"},
                                                        {"type", "scene"},
                                                        {"general",
                                                         {{"properties",
                                                           {{"show", {{"type", "bool"}, {"value", true}}},
                                                            {"tint", {{"type", "color"}, {"value", "1 1 1"}}}}}}}}
                                                       .dump();
    }
    ~GeneratedItem() {
        std::error_code error;
        // The overload with an error code does not throw on a failed removal, which from a
        // destructor would end the program.
        fs::remove_all(root, error);
    }
};

// What every load does at least: the package, the scene file and each layer's model and
// material parsed, each layer's texture and the shaders read.
std::size_t referenceLoad(const GeneratedItem& item) {
    const WEPackage package(item.project / "scene.pkg");
    // Adds up file sizes and key counts; the sum has no meaning of its own but ties the work to a
    // result, which the caller keeps from being optimised away.
    std::size_t parsed = 0;
    for (const char* shader : shaderFiles) {
        std::ifstream in(item.assets / shader, std::ios::binary);
        parsed += std::string(std::istreambuf_iterator<char>(in), {}).size();
    }
    for (const std::string& name : item.names) {
        const auto bytes = package.file("materials/" + name + ".tex");
        parsed += bytes ? bytes->size() : 0;
    }
    // Expects the file to be in the package, since the bytes are dereferenced unchecked; the
    // constructor of GeneratedItem wrote each name asked for here.
    const auto parse = [&](const std::string& name) {
        const auto bytes = package.file(name);
        const auto json = WEJSON::object(*bytes, WEJSON::Options::json5);
        parsed += json ? json->size() : 0;
    };
    parse("scene.json");
    for (const std::string& name : item.names) {
        parse("models/" + name + ".json");
        parse("materials/" + name + ".json");
    }
    return parsed;
}

void sceneLoad200Layers(benchmark::State& state) {
    const GeneratedItem item;
    const auto device = platform::gpu::SoftwareDevice::make();
    Clock::duration loading{}, reference{};
    std::size_t loadPeak = 0, referencePeak = 0;
    std::int64_t draws = 0;
    std::string firstNote;
    for (auto _ : state) {
        // The peak is pulled down to the present use first, so that peak minus base is the growth
        // during this load alone: 10 MiB in use and a peak of 34 give 24.
        heapPeak = heapInUse.load();
        std::size_t base = heapInUse.load();
        auto start = Clock::now();
        WESceneEngineCore::Arguments arguments;
        arguments.device = device;
        arguments.project = item.project;
        arguments.assets = item.assets;
        auto engine = WESceneEngineCore::load(std::move(arguments));
        loading += Clock::now() - start;
        // Taken before record() is called, so that building the frame adds nothing to the load's
        // peak; the largest iteration is kept.
        loadPeak = std::max(loadPeak, heapPeak.load() - base);
        draws = static_cast<std::int64_t>(engine->record().draws.size());
        firstNote = engine->diagnostics().empty() ? "no note" : engine->diagnostics().front();
        engine.reset();

        state.PauseTiming();
        heapPeak = heapInUse.load();
        base = heapInUse.load();
        start = Clock::now();
        benchmark::DoNotOptimize(referenceLoad(item));
        reference += Clock::now() - start;
        referencePeak = std::max(referencePeak, heapPeak.load() - base);
        state.ResumeTiming();
    }
    // A load that dropped layers would look fast, so its figures are not reported. The first
    // diagnostic goes into the message as a hint to the cause.
    if (draws != kLayers) {
        const std::string error = "the load planned " + std::to_string(draws) + " of " + std::to_string(kLayers) +
                                  " draws (" + firstNote + ")";
        state.SkipWithError(error.c_str());
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    // Averages from the loop's own clocks; the framework's time also takes in record() and the
    // engine's destruction.
    const double loadMs = std::chrono::duration<double, std::milli>(loading).count() / iterations;
    const double referenceMs = std::chrono::duration<double, std::milli>(reference).count() / iterations;
    state.counters["ref_ms"] = referenceMs;
    state.counters["x_ref_time"] = referenceMs > 0 ? loadMs / referenceMs : 0;
    state.counters["peak_KiB"] = static_cast<double>(loadPeak) / 1024.0;
    state.counters["ref_peak_KiB"] = static_cast<double>(referencePeak) / 1024.0;
    // Peaks are the largest seen and not averages, and a reference of 0 gives 0 instead of a
    // division by zero.
    state.counters["x_ref_peak"] =
        referencePeak > 0 ? static_cast<double>(loadPeak) / static_cast<double>(referencePeak) : 0;
}
BENCHMARK(sceneLoad200Layers)->Unit(benchmark::kMillisecond);

}  // namespace
