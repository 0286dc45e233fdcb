// A 1920 × 1080 still of a scene with 20 layers: a full-canvas background, 16 placed
// image layers (some rotated, tinted or blended), a solid strip, a puppet and a
// whole-canvas adjustment. Fixtures are made here byte by byte, as the tests do.
#include "core/still/WESceneBackground.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using vorlith::WESceneBackground;
using vorlith::WESceneBytes;

// Builds a small scene in memory and times turning it into a still. Bytes appends little-endian
// numbers and zero-terminated text, and its methods return the object so that a binary header
// reads as one chain. The texture and mesh builders use it, and fixtureScene() puts their output
// in a map beside the JSON files that refer to them. The benchmark hands the extractor a callback
// over that map and then copies the finished pixels as a yardstick.
struct Bytes {
    std::vector<std::uint8_t> out;
    Bytes& i32(std::int32_t v) {
        // The cast to unsigned makes the shift work on the plain bit pattern: 258 gives 2, 1, 0, 0
        // and -1 gives four bytes of 255.
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
        return *this;
    }
    Bytes& f32(float v) {
        std::int32_t bits;
        std::memcpy(&bits, &v, 4);
        return i32(bits);
    }
    Bytes& text(const char* s) {
        // The + 1 takes the closing zero along: an eight-letter tag fills nine bytes.
        out.insert(out.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    Bytes& fill(std::size_t n) {
        out.insert(out.end(), n, 0);
        return *this;
    }
};

std::vector<std::uint8_t> texture(int width, int height, int seed) {
    Bytes b;
    b.text("TEXV0005").text("TEXI0000").i32(0).i32(0).i32(width).i32(height).i32(width).i32(height);
    // The last number is the byte count of the pixels and has to match what the loops append: 256
    // × 256 × 4 = 262,144.
    b.text("TEXB0003").i32(1).i32(-1).i32(1).i32(width).i32(height).i32(0).i32(0).i32(width * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Sums wrap at 256: x = 40 with seed 7 gives 497, stored as 241. The alpha of 255
            // makes the texture opaque.
            b.out.insert(b.out.end(),
                         {static_cast<std::uint8_t>(x * 7 + seed * 31), static_cast<std::uint8_t>(y * 5 + seed),
                          static_cast<std::uint8_t>((x ^ y) + seed * 13), 255});
        }
    }
    return b.out;
}

std::vector<std::uint8_t> mesh() {
    Bytes b;
    b.text("MDLV0017").fill(12).text("materials/a.json").fill(28).i32(0x0180000F);
    const int n = 17;  // a 16 × 16 cell grid
    // A vertex is 80 bytes: 8 for x and y, 32 of zeros, 16 of integers, 16 of floats and 8 of
    // texture coordinates, so 289 vertices take 23,120.
    b.i32(n * n * 80);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            b.f32(static_cast<float>(i * 25)).f32(static_cast<float>(j * 25)).fill(32);
            b.i32(0).i32(0).i32(0).i32(0).f32(1).f32(0).f32(0).f32(0);
            b.f32(static_cast<float>(i) / (n - 1)).f32(static_cast<float>(j) / (n - 1));
        }
    }
    std::vector<std::uint16_t> indices;
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            // Two triangles per cell share the diagonal from a to a + n + 1: the first cell gives
            // 0, 1, 18 and 0, 18, 17. The largest index is 288, so 16 bits suffice.
            const auto a = static_cast<std::uint16_t>(j * n + i);
            indices.insert(indices.end(),
                           {a, static_cast<std::uint16_t>(a + 1), static_cast<std::uint16_t>(a + n + 1), a,
                            static_cast<std::uint16_t>(a + n + 1), static_cast<std::uint16_t>(a + n)});
        }
    }
    // Counted in bytes, not indices: 256 cells × 6 indices × 2 bytes = 3072.
    b.i32(static_cast<std::int32_t>(indices.size() * 2));
    for (const auto index : indices)
        b.out.insert(b.out.end(), {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)});
    return b.out;
}

std::map<std::string, std::vector<std::uint8_t>> fixtureScene() {
    std::map<std::string, std::vector<std::uint8_t>> files;
    using nlohmann::json;
    const auto put = [&](const std::string& name, const std::string& text) {
        files[name] = {text.begin(), text.end()};
    };
    const auto model = [&](const std::string& name, int width, int height, json extra = json::object()) {
        json m = {{"material", "materials/" + name + ".json"}};
        m.update(extra);
        put("models/" + name + ".json", m.dump());
        put("materials/" + name + ".json", json{{"passes", {{{"textures", {name}}}}}}.dump());
        // The seed is the length of the name, so sprite0 to sprite9 hold the same pixels under
        // different paths.
        files["materials/" + name + ".tex"] = texture(width, height, static_cast<int>(name.size()));
    };
    json scene = {{"general", {{"orthogonalprojection", {{"width", 1920}, {"height", 1080}}}}},
                  {"objects", json::array()}};
    model("background", 1920, 1080);
    scene["objects"].push_back({{"id", 1}, {"image", "models/background.json"}, {"origin", "960 540"}});
    for (int i = 0; i < 16; ++i) {
        const std::string name = "sprite" + std::to_string(i);
        model(name, 256, 256);
        // Columns are 500 apart and rows 260: sprite 6 is in column 2, row 1, at 1120 410.
        json object = {{"id", 10 + i},
                       {"image", "models/" + name + ".json"},
                       {"size", "400 300"},
                       {"origin", std::to_string(120 + (i % 4) * 500) + " " + std::to_string(150 + (i / 4) * 260)}};
        // The remainders overlap: sprite 9 is both rotated and blended, sprite 12 both rotated and
        // tinted.
        if (i % 3 == 0) object["angles"] = "0 0 0.3";
        if (i % 4 == 1) object["colorBlendMode"] = 2;
        if (i % 5 == 2) {
            const json values = {{"color", "0.2 0.5 1"}, {"alpha", 0.5}};
            const json pass = {{"constantshadervalues", values}};
            const json effect = {{"file", "effects/tint/effect.json"}, {"passes", json::array({pass})}};
            object["effects"] = json::array({effect});
        }
        scene["objects"].push_back(object);
    }
    scene["objects"].push_back({{"id", 40},
                                {"image", "models/util/solidlayer.json"},
                                {"size", "1920 100"},
                                {"origin", "960 50"},
                                {"alpha", 0.5},
                                {"color", "0 0 0"}});
    files["models/grid.mdl"] = mesh();
    model("grid", 512, 512, {{"puppet", "models/grid.mdl"}});
    scene["objects"].push_back({{"id", 41}, {"image", "models/grid.json"}, {"origin", "1400 600"}});
    scene["objects"].push_back(
        {{"id", 42}, {"image", "models/util/fullscreenlayer.json"}, {"colorBlendMode", 12}, {"alpha", 0.3}});
    put("scene.json", scene.dump());
    return files;
}

// Argument: the threads the canvas work may use (0: as many as the machine offers, 1: the
// serial path). The reference, timed in the same run, is a memcpy of the still's bytes:
// `x_memcpy` is how many such copies one extraction costs.
void sceneStill1920x1080(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto files = fixtureScene();
    const WESceneBackground::Read read = [&](const std::string& name) -> std::optional<WESceneBytes> {
        const auto found = files.find(name);
        if (found == files.end()) return std::nullopt;
        // The bytes are copied per read, and that copy falls inside the timed extraction.
        return std::make_shared<const std::vector<std::uint8_t>>(found->second);
    };
    const auto bands =
        state.range(0) == 0 ? vorlith::StillRowBands() : vorlith::StillRowBands(static_cast<unsigned>(state.range(0)));
    Clock::duration extracting{};
    Clock::duration copying{};
    std::vector<std::uint8_t> copy;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The 64-bit type is needed because 2^31 does not fit a 32-bit int.
        auto result = WESceneBackground::extract("scene.json", read, std::int64_t{1} << 31, bands);
        extracting += Clock::now() - start;
        if (!result.image()) {
            state.SkipWithError(result.reason().c_str());
            break;
        }
        state.PauseTiming();
        const auto pixels = result.image()->image.pixels();
        // Sized before the copy's clock starts, so the reference holds no allocation.
        copy.resize(pixels.size());
        const auto copyStart = Clock::now();
        std::memcpy(copy.data(), pixels.data(), pixels.size());
        benchmark::ClobberMemory();
        copying += Clock::now() - copyStart;
        state.ResumeTiming();
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
    state.counters["threads"] = static_cast<double>(bands.threads());
    state.counters["memcpy_ms"] =
        std::chrono::duration<double, std::milli>(copying).count() / static_cast<double>(state.iterations());
    // Both sums cover the same iterations, so they divide directly: 60 ms over 0.5 ms gives 120.
    state.counters["x_memcpy"] =
        copying.count() > 0 ? static_cast<double>(extracting.count()) / static_cast<double>(copying.count()) : 0;
}
// Wall time, because the calling thread's CPU time would miss work done on other threads.
BENCHMARK(sceneStill1920x1080)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
