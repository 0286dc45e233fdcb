/*
 * Writes the top level of a presented texture to a PNG file as 8-bit RGBA and counts attempts and
 * failures. Pixels are decoded to linear colour by the shared format code, turned into display
 * bytes, and then passed row by row to libpng. A failure is not thrown from the write: it comes
 * back as false and raises a counter.
 */
#include "platform/gpu/PngPresenter.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace vorlith::platform::gpu {
namespace {

std::uint8_t displayByte(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool writePng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
              const std::vector<std::uint8_t>& rgba) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, where setjmp then returns nonzero. The file
    // owner was created before this point, so it still closes the file on return.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t row = 0; row < height; ++row) {
        // Widening row first keeps the offset from wrapping at 32 bits. rgba must hold width *
        // height * 4 bytes.
        png_write_row(png, rgba.data() + std::size_t{row} * width * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered output may fail only when flushed, and FileCloser discards the result of fclose.
    return std::fflush(file.get()) == 0;
}

}  // namespace

std::vector<std::uint8_t> displayRgba8(const Texture& texture) {
    const PixelFormat format = texture.pixelFormat();
    const PixelFormatInfo& info = *pixelFormatInfo(format);
    const std::vector<std::uint8_t> level = texture.inspectLevel(0);
    std::vector<std::uint8_t> rgba;
    // The empty result for compressed formats makes present count a failure.
    if (info.compressed) return rgba;
    rgba.reserve(std::size_t{texture.width()} * texture.height() * 4);
    // Treats the level as tightly packed pixels, with no padding between rows.
    for (std::size_t offset = 0; offset + info.bytesPerBlock <= level.size(); offset += info.bytesPerBlock) {
        const Color4 color = decodePixel(format, std::span(level).subspan(offset, info.bytesPerBlock));
        // sRGB formats hold display values; decoding made them linear, so encode them back.
        const auto display = [&](float value) { return displayByte(info.srgb ? srgbFromLinear(value) : value); };
        rgba.push_back(display(color.red));
        rgba.push_back(display(color.green));
        rgba.push_back(display(color.blue));
        rgba.push_back(displayByte(color.alpha));
    }
    return rgba;
}

void PngPresenter::present(const Texture& texture) {
    presents_.fetch_add(1);
    const std::vector<std::uint8_t> rgba = displayRgba8(texture);
    if (rgba.empty() || !writePng(path_, texture.width(), texture.height(), rgba)) failures_.fetch_add(1);
}

}  // namespace vorlith::platform::gpu
