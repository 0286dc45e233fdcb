// Decodes a 4K photograph-like JPEG (3840 × 2160, quality 90, 4:2:0) whole and reduced to
// half size while decoding, with our decoders and with gdk-pixbuf (the reference), in the
// same loop, one after the other. Prints the median and the minimum of each and the ratio
// ours / gdk-pixbuf (at most 1 is the aim). gdk-pixbuf is asked for the half size through
// its loader's size, which it reaches by reducing while decoding too.
#include "platform/image/ImageDecoding.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/JpegEncoder.h"
#include "platform/image/PixelMemory.h"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace vorlith::platform;

constexpr int width = 3840;
constexpr int height = 2160;

// Smooth shading with fine grain, so the entropy coding works about as hard as on a photo.
std::vector<std::uint8_t> photograph() {
    auto image = RgbaImage::create(width, height);
    std::uint32_t noise = 1;
    for (int y = 0; y < height; ++y) {
        auto row = image->row(y);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const double grain = static_cast<double>((noise >> 16) & 15);
            const double shade = 128 + 60 * std::sin(x * 0.01) * std::cos(y * 0.013) + 30 * std::sin((x + y) * 0.05);
            row[x * 4] = static_cast<std::uint8_t>(std::clamp(shade + grain, 0.0, 255.0));
            row[x * 4 + 1] = static_cast<std::uint8_t>(std::clamp(255 - shade + grain, 0.0, 255.0));
            row[x * 4 + 2] = static_cast<std::uint8_t>(std::clamp(shade * 0.5 + x * 0.02 + grain, 0.0, 255.0));
            row[x * 4 + 3] = 255;
        }
    }
    return JpegEncoder::encode(*image, 90);
}

const std::vector<std::uint8_t>& file() {
    static const auto bytes = photograph();
    return bytes;
}

void askSize(GdkPixbufLoader* loader, int, int, gpointer size) {
    const auto* wanted = static_cast<const int*>(size);
    gdk_pixbuf_loader_set_size(loader, wanted[0], wanted[1]);
}

// gdk-pixbuf's decode of the file, at `wanted` (width, height) when given; the picture's
// width, to check.
int referenceDecode(const int* wanted) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    if (wanted) g_signal_connect(loader, "size-prepared", G_CALLBACK(askSize), const_cast<int*>(wanted));
    const bool written = gdk_pixbuf_loader_write(loader, file().data(), file().size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    const int decodedWidth = written && closed && picture ? gdk_pixbuf_get_width(picture) : 0;
    benchmark::DoNotOptimize(picture ? gdk_pixbuf_read_pixels(picture) : nullptr);
    g_object_unref(loader);
    return decodedWidth;
}

template <typename Action>
double millisecondsFor(const Action& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Ours, typename Reference>
void compare(benchmark::State& state, const char* what, const Ours& ours, const Reference& reference) {
    std::vector<double> oursTimes;
    std::vector<double> referenceTimes;
    for (auto _ : state) {
        oursTimes.push_back(millisecondsFor(ours));
        referenceTimes.push_back(millisecondsFor(reference));
    }
    const double oursMedian = median(oursTimes);
    const double referenceMedian = median(referenceTimes);
    const double oursMinimum = *std::min_element(oursTimes.begin(), oursTimes.end());
    const double referenceMinimum = *std::min_element(referenceTimes.begin(), referenceTimes.end());
    state.counters["ours_ms"] = oursMedian;
    state.counters["gdk_pixbuf_ms"] = referenceMedian;
    state.counters["x_gdk_pixbuf"] = oursMedian / referenceMedian;
    state.counters["x_gdk_pixbuf_min"] = oursMinimum / referenceMinimum;
    std::printf("%s: ours %.1f ms (min %.1f), gdk-pixbuf %.1f ms (min %.1f): %.2fx the median, %.2fx the minimum\n",
                what, oursMedian, oursMinimum, referenceMedian, referenceMinimum, oursMedian / referenceMedian,
                oursMinimum / referenceMinimum);
}

void BM_Jpeg4KWhole(benchmark::State& state) {
    compare(
        state, "4K JPEG whole",
        [&] {
            const RgbaImage picture = JpegDecoder::decode(file(), ImageDecoding::maximumSide);
            if (picture.width() != width) state.SkipWithError("wrong size");
            benchmark::DoNotOptimize(picture.pixels().data());
        },
        [&] {
            if (referenceDecode(nullptr) != width) state.SkipWithError("gdk-pixbuf failed");
        });
}
BENCHMARK(BM_Jpeg4KWhole)->Iterations(15)->Unit(benchmark::kMillisecond);

// Through the still path, as a 1920 × 1080 display asks for it.
void BM_Jpeg4KHalfSize(benchmark::State& state) {
    static constexpr int half[2] = {width / 2, height / 2};
    compare(
        state, "4K JPEG reduced to half size",
        [&] {
            const auto decoded = ImageDecoding::image(
                file(), ImageDecoding::Size{ImageDecoding::Size::Case::covering, width / 2, height / 2});
            if (decoded.image.width() != width / 2) state.SkipWithError("wrong size");
            benchmark::DoNotOptimize(decoded.image.pixels().data());
        },
        [&] {
            if (referenceDecode(half) != width / 2) state.SkipWithError("gdk-pixbuf failed");
        });
}
BENCHMARK(BM_Jpeg4KHalfSize)->Iterations(15)->Unit(benchmark::kMillisecond);

// As pictures were decoded before released ones were kept: every decode on fresh pages.
void BM_Jpeg4KWholeOnFreshPages(benchmark::State& state) {
    compare(
        state, "4K JPEG whole, on fresh pages",
        [&] {
            PixelMemory::releaseKept();
            const RgbaImage picture = JpegDecoder::decode(file(), ImageDecoding::maximumSide);
            benchmark::DoNotOptimize(picture.pixels().data());
        },
        [&] {
            if (referenceDecode(nullptr) != width) state.SkipWithError("gdk-pixbuf failed");
        });
}
BENCHMARK(BM_Jpeg4KWholeOnFreshPages)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
