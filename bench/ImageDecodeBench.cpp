// Decodes a 4K photograph-like JPEG (3840 × 2160, quality 90, 4:2:0) whole and reduced to
// half size while decoding, with our decoders and with gdk-pixbuf (the reference), in the
// same loop, one after the other. Prints the median and the minimum of each and the ratio
// ours / gdk-pixbuf (at most 1 is the aim). gdk-pixbuf is asked for the half size through
// its loader's size, which it reaches by reducing while decoding too.
//
// Both decode through the same libjpeg-turbo with the same settings (gdk-pixbuf's pictures
// match ours byte for byte), and most of the time is libjpeg's entropy decoding, so the
// loop also times libjpeg alone, straight into a buffer it keeps: what either side spends
// beyond that floor is its own, and a ratio that moves while both stay at the floor is the
// machine, not the code.
#include "platform/image/ImageDecoding.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/JpegEncoder.h"
#include "platform/image/PixelMemory.h"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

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

// libjpeg-turbo alone, as both decoders use it: reduced by `denominator`, RGBA rows into a
// buffer kept from call to call; the decoded width, to check. The file is known to be good,
// so libjpeg's own error handling (which ends the process) is enough.
int libjpegDecode(unsigned int denominator) {
    static std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file().data(), static_cast<unsigned long>(file().size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_RGBA;
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_start_decompress(&info);
    const std::size_t rowBytes = static_cast<std::size_t>(info.output_width) * 4;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + static_cast<std::size_t>(info.output_scanline) * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    const int decodedWidth = static_cast<int>(info.output_width);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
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

// Runs the three in turn, each iteration starting one further along, so none always follows
// the same one.
void compare(benchmark::State& state, const char* what, const std::function<void()>& ours,
             const std::function<void()>& reference, const std::function<void()>& libjpegAlone) {
    const std::array<const std::function<void()>*, 3> actions{&ours, &reference, &libjpegAlone};
    std::array<std::vector<double>, 3> times;
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < actions.size(); ++i) {
            const std::size_t which = (first + i) % actions.size();
            times[which].push_back(millisecondsFor(*actions[which]));
        }
        first = (first + 1) % actions.size();
    }
    const double oursMedian = median(times[0]);
    const double referenceMedian = median(times[1]);
    const double floorMedian = median(times[2]);
    const double oursMinimum = *std::min_element(times[0].begin(), times[0].end());
    const double referenceMinimum = *std::min_element(times[1].begin(), times[1].end());
    state.counters["ours_ms"] = oursMedian;
    state.counters["gdk_pixbuf_ms"] = referenceMedian;
    state.counters["libjpeg_ms"] = floorMedian;
    state.counters["x_gdk_pixbuf"] = oursMedian / referenceMedian;
    state.counters["x_gdk_pixbuf_min"] = oursMinimum / referenceMinimum;
    state.counters["x_libjpeg"] = oursMedian / floorMedian;
    std::printf(
        "%s: ours %.1f ms (min %.1f), gdk-pixbuf %.1f ms (min %.1f): %.2fx the median, %.2fx the minimum; "
        "libjpeg alone %.1f ms: ours %.3fx it, gdk-pixbuf %.3fx it\n",
        what, oursMedian, oursMinimum, referenceMedian, referenceMinimum, oursMedian / referenceMedian,
        oursMinimum / referenceMinimum, floorMedian, oursMedian / floorMedian, referenceMedian / floorMedian);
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
        },
        [&] {
            if (libjpegDecode(1) != width) state.SkipWithError("libjpeg failed");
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
        },
        [&] {
            if (libjpegDecode(2) != width / 2) state.SkipWithError("libjpeg failed");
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
        },
        [&] {
            if (libjpegDecode(1) != width) state.SkipWithError("libjpeg failed");
        });
}
BENCHMARK(BM_Jpeg4KWholeOnFreshPages)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
