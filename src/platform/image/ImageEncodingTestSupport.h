#pragma once

// Encoders for test fixtures only: tests make their PNG and JPEG files at run time instead
// of copying any from elsewhere. Include from *Tests.cpp files alone.

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace vorlith::platform::testing {

// Straight RGBA rows, top first, into a PNG file.
inline std::vector<std::uint8_t> encodePng(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                           std::uint32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        throw std::runtime_error("png size");
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        throw std::runtime_error("png write");
    out.resize(size);
    return out;
}

// How a test JPEG is written; the defaults are a baseline 4:2:0 colour file.
struct JpegLayout {
    // The samples handed in: JCS_RGB, JCS_GRAYSCALE or JCS_CMYK (inks as print files store
    // them, 255 for no ink).
    J_COLOR_SPACE input = JCS_RGB;
    // As the file stores them: JCS_YCbCr, JCS_RGB, JCS_GRAYSCALE, JCS_CMYK or JCS_YCCK.
    J_COLOR_SPACE stored = JCS_YCbCr;
    // The first component's sampling against the others' (2 × 2 is 4:2:0); with YCbCr or YCCK.
    int horizontalSampling = 2;
    int verticalSampling = 2;
    bool progressive = false;
    // MCUs between restart markers; 0 writes none.
    unsigned restartInterval = 0;
};

// Rows of `layout.input` samples, top first, into a JPEG file at the highest quality.
inline std::vector<std::uint8_t> encodeJpeg(const std::vector<std::uint8_t>& samples, std::uint32_t width,
                                            std::uint32_t height, const JpegLayout& layout) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = layout.input == JCS_GRAYSCALE ? 1 : layout.input == JCS_CMYK ? 4 : 3;
    info.in_color_space = layout.input;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, layout.stored);
    if (layout.stored == JCS_YCbCr || layout.stored == JCS_YCCK) {
        info.comp_info[0].h_samp_factor = layout.horizontalSampling;
        info.comp_info[0].v_samp_factor = layout.verticalSampling;
        for (int c = 1; c < info.num_components; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_set_quality(&info, 100, TRUE);
    if (layout.progressive) jpeg_simple_progression(&info);
    info.restart_interval = layout.restartInterval;
    jpeg_start_compress(&info, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(info.input_components);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPROW>(samples.data() + static_cast<std::size_t>(info.next_scanline) * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// RGB rows, top first, into a baseline 4:2:0 JPEG file at the highest quality.
inline std::vector<std::uint8_t> encodeJpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                            std::uint32_t height) {
    return encodeJpeg(rgb, width, height, JpegLayout{});
}

}  // namespace vorlith::platform::testing
