// Decoding a 4096 × 4096 texture as the scene loader does, next to a bare
// LZ4_decompress_safe of the same payload into a buffer already in use: the floor any LZ4
// texture decode stands on. The LZ4 benchmarks print their time against that floor
// (`x_lz4`), measured in the same run.

#include "core/we/WETexture.h"
#include "core/we/WETextureFile.h"

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

constexpr std::int32_t side = 4096;

// Lowest byte first. The cast to unsigned makes the shift plain bit movement for negative values
// too: -1 becomes four 0xFF bytes.
void appendI32(std::vector<std::uint8_t>& bytes, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
}

// The terminating zero is written as well, so "TEXV0005" takes nine bytes.
void appendCString(std::vector<std::uint8_t>& bytes, const char* text) {
    for (; *text != 0; ++text) bytes.push_back(static_cast<std::uint8_t>(*text));
    bytes.push_back(0);
}

// Photo-like content: smooth gradients with some noise, so LZ4 has work to do.
std::vector<std::uint8_t> content(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // A fixed seed gives the same bytes on every run, so the compressed size stays the same from
    // run to run.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // The gradient steps up by one every 4096 bytes and wraps at 256 through the cast. The
        // noise adds 0 to 3 from the top bits of the state: byte 8192 is 2 plus that noise.
        bytes[i] = static_cast<std::uint8_t>((i / 4096) + ((state >> 28) & 3));
    }
    return bytes;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& raw) {
    // Sized for LZ4's worst case, so compression cannot run out of room. The buffer is cut to the
    // real size afterwards.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
    const int size =
        LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(out.data()),
                             static_cast<int>(raw.size()), static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(size));
    return out;
}

// `rawSize` is written only when `lz4` is set. A plain payload has 0 for both the flag and the
// unpacked size, and the stored length is the last number before the payload.
std::vector<std::uint8_t> texture(std::int32_t format, const std::vector<std::uint8_t>& stored, bool lz4,
                                  std::int32_t rawSize) {
    std::vector<std::uint8_t> bytes;
    appendCString(bytes, "TEXV0005");
    appendCString(bytes, "TEXI0000");
    for (std::int32_t value : {format, 0, side, side, side, side}) appendI32(bytes, value);
    appendCString(bytes, "TEXB0003");
    for (std::int32_t value :
         {1, -1, 1, side, side, lz4 ? 1 : 0, lz4 ? rawSize : 0, static_cast<std::int32_t>(stored.size())})
        appendI32(bytes, value);
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    return bytes;
}

// Members are initialised in the order they are declared: `packed` reads `raw`, and `lz4Texture`
// reads both. Moving one above its source would read a vector that is not built yet.
struct Fixture {
    std::vector<std::uint8_t> raw = content(std::size_t{side} * side * 4);
    std::vector<std::uint8_t> packed = compress(raw);
    std::vector<std::uint8_t> lz4Texture = texture(0, packed, true, static_cast<std::int32_t>(raw.size()));
    // DXT5 packs each 4 × 4 block into 16 bytes, one byte per pixel, hence 16,777,216 bytes
    // without the factor 4 used for `raw`.
    std::vector<std::uint8_t> dxt5Texture = texture(4, content(std::size_t{side} * side), false, 0);
};

// Built on the first call. The benchmarks take the reference before their timed loops, so
// generating and compressing the content is not measured.
const Fixture& fixture() {
    static const Fixture instance;
    return instance;
}

void BM_Lz4DecompressSafeOnly(benchmark::State& state) {
    const auto& f = fixture();
    // Allocated and zero-filled before the loop, so iterations pay neither for the allocation nor
    // for first touching the memory.
    std::vector<char> out(f.raw.size());
    for (auto _ : state) {
        const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(f.packed.data()), out.data(),
                                                 static_cast<int>(f.packed.size()), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(produced);
    }
    // Counts unpacked bytes, so the throughput shown is that of the output.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.raw.size()));
}
BENCHMARK(BM_Lz4DecompressSafeOnly)->Unit(benchmark::kMillisecond);

// The floor in milliseconds: the mean of several bare decompressions, once per run.
double lz4FloorMilliseconds() {
    // The static runs the lambda once, so every ratio printed in a run has the same divisor.
    static const double floor = [] {
        const auto& f = fixture();
        std::vector<char> out(f.raw.size());
        constexpr int rounds = 20;
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < rounds; ++round) {
            const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(f.packed.data()), out.data(),
                                                     static_cast<int>(f.packed.size()), static_cast<int>(out.size()));
            benchmark::DoNotOptimize(produced);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
    }();
    return floor;
}

// Times each iteration itself, so the ratio to the floor is of like with like.
template <typename Decode>
void timeAgainstLz4(benchmark::State& state, const Decode& decode) {
    // Fetched before the loop, because the first call runs twenty decompressions that must stay
    // out of the timings.
    const double floor = lz4FloorMilliseconds();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        decode();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // The lower bound of 1 keeps the division defined if no iteration ran.
    const double ms = total / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["ms"] = ms;
    state.counters["lz4_ms"] = floor;
    // With a floor of 20 ms, a decode of 30 ms gives 1.5.
    state.counters["x_lz4"] = ms / floor;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fixture().raw.size()));
}

void BM_Lz4RgbaTextureStill(benchmark::State& state) {
    const auto& f = fixture();
    timeAgainstLz4(state, [&] {
        // Built and destroyed inside the timed call, so parsing, decoding and freeing the texture
        // all count.
        const vorlith::WETexture decoded(f.lz4Texture);
        benchmark::DoNotOptimize(decoded.image().pixels().data());
    });
}
BENCHMARK(BM_Lz4RgbaTextureStill)->Unit(benchmark::kMillisecond);

void BM_Lz4RgbaTextureFilePixels(benchmark::State& state) {
    const auto& f = fixture();
    // Opened once outside the timing. Only the `pixels` call and the release of its result are
    // measured.
    const vorlith::WETextureFile file(f.lz4Texture);
    timeAgainstLz4(state, [&] {
        const auto pixels = file.pixels(file.images()[0][0]);
        benchmark::DoNotOptimize(pixels.data());
    });
}
BENCHMARK(BM_Lz4RgbaTextureFilePixels)->Unit(benchmark::kMillisecond);

void BM_Dxt5TextureStill(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        const vorlith::WETexture decoded(f.dxt5Texture);
        benchmark::DoNotOptimize(decoded.image().pixels().data());
    }
    // Items are pixels here. This payload holds no LZ4, so it is not set against the floor.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * side * side);
}
BENCHMARK(BM_Dxt5TextureStill)->Unit(benchmark::kMillisecond);

}  // namespace
