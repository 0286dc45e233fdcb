#include "platform/image/JpegDecoder.h"

#include "platform/image/ImageError.h"

#include <cassert>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace vorlith::platform {
namespace {

// A progressive stream may hold any number of scans over the same pixels; real pictures
// use about ten, so this bounds the work a crafted file can cause without refusing any.
constexpr int maximumScans = 500;

// A progressive or multi-scan file makes libjpeg keep every coefficient of the picture its
// header claims, 6 bytes a pixel at full colour resolution, however few bytes follow. Its
// working memory is held to what the largest picture we hand out takes; beyond it libjpeg
// would need a backing store, which this build has not, so it fails instead.
constexpr long maximumWorkingMemory = static_cast<long>(RgbaImage::maximumPixels * 4);

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

void onEmitMessage(j_common_ptr info, int level) {
    // Level -1 is a warning: libjpeg's word for corrupt data it papers over (a truncated
    // stream padded with grey, a damaged entropy segment). A texture must be intact.
    if (level < 0) fail(info);
}

void onOutputMessage(j_common_ptr) {}

void onProgress(j_common_ptr info) {
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maximumScans) fail(info);
}

class Decompress {
public:
    Decompress() {
        info_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = fail;
        errors_.base.emit_message = onEmitMessage;
        errors_.base.output_message = onOutputMessage;
        progress_.progress_monitor = onProgress;
    }
    ~Decompress() {
        if (created_) jpeg_destroy_decompress(&info_);
    }
    Decompress(const Decompress&) = delete;
    Decompress& operator=(const Decompress&) = delete;

    jpeg_decompress_struct* info() { return &info_; }
    ErrorManager* errors() { return &errors_; }
    jpeg_progress_mgr* progress() { return &progress_; }
    bool* created() { return &created_; }

private:
    jpeg_decompress_struct info_{};
    ErrorManager errors_{};
    jpeg_progress_mgr progress_{};
    bool created_ = false;
};

// The two functions below are the only frames libjpeg may longjmp out of, so they hold
// nothing that needs destroying and change no local after setjmp.
bool readHeader(jpeg_decompress_struct* info, ErrorManager* errors, jpeg_progress_mgr* progress, bool* created,
                const unsigned char* data, unsigned long size) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(info);
    *created = true;
    info->mem->max_memory_to_use = maximumWorkingMemory;
    info->progress = progress;
    jpeg_mem_src(info, data, size);
    return jpeg_read_header(info, TRUE) == JPEG_HEADER_OK;
}

// A row of inks as print files store them (Adobe's convention: 255 is no ink, so each value
// is the share of light a layer lets through) turned into opaque RGBA in place: each colour
// is its ink's share times the black layer's.
void inksToRgba(unsigned char* row, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; ++x, row += 4) {
        const unsigned black = row[3];
        for (int c = 0; c < 3; ++c) row[c] = static_cast<unsigned char>((row[c] * black + 127) / 255);
        row[3] = 255;
    }
}

bool readRows(jpeg_decompress_struct* info, ErrorManager* errors, unsigned char* pixels, std::size_t rowBytes,
              JDIMENSION width, JDIMENSION height, unsigned int denominator) {
    if (setjmp(errors->jump)) return false;
    // libjpeg gives RGBA straight from YCbCr, RGB and grey; print files' four inks (plain or
    // YCCK) it only hands out as inks, which fill the same four bytes a pixel.
    const bool inks = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = inks ? JCS_CMYK : JCS_EXT_RGBA;
    info->scale_num = 1;
    info->scale_denom = denominator;
    jpeg_start_decompress(info);
    if (info->output_width != width || info->output_height != height || info->output_components != 4) return false;
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = pixels + static_cast<std::size_t>(info->output_scanline) * rowBytes;
        if (jpeg_read_scanlines(info, &row, 1) != 1) return false;
        if (inks) inksToRgba(row, width);
    }
    jpeg_finish_decompress(info);
    return true;
}

}  // namespace

bool JpegDecoder::sniff(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

std::optional<ImageSize> JpegDecoder::readSize(std::span<const std::uint8_t> bytes) {
    if (!sniff(bytes)) return std::nullopt;
    Decompress decompress;
    if (!readHeader(decompress.info(), decompress.errors(), decompress.progress(), decompress.created(), bytes.data(),
                    static_cast<unsigned long>(bytes.size())))
        return std::nullopt;
    return ImageSize{decompress.info()->image_width, decompress.info()->image_height};
}

RgbaImage JpegDecoder::decode(std::span<const std::uint8_t> bytes, std::int64_t maximumSide) {
    return decodeReduced(bytes, maximumSide, 1);
}

RgbaImage JpegDecoder::decodeReduced(std::span<const std::uint8_t> bytes, std::int64_t maximumSide, int factor) {
    assert(factor == 1 || factor == 2 || factor == 4 || factor == 8);
    Decompress decompress;
    if (!readHeader(decompress.info(), decompress.errors(), decompress.progress(), decompress.created(), bytes.data(),
                    static_cast<unsigned long>(bytes.size())))
        throw ImageError("JPEG header can't be read");
    const std::int64_t width = decompress.info()->image_width;
    const std::int64_t height = decompress.info()->image_height;
    if (width > maximumSide || height > maximumSide) throw ImageError("JPEG image is too large");
    // libjpeg rounds a reduced side up.
    const std::int64_t reducedWidth = (width + factor - 1) / factor;
    const std::int64_t reducedHeight = (height + factor - 1) / factor;
    auto image = RgbaImage::createForOverwrite(reducedWidth, reducedHeight);
    if (!image) throw ImageError("JPEG image is too large");
    if (!readRows(decompress.info(), decompress.errors(), image->pixels().data(), image->bytesPerRow(),
                  static_cast<JDIMENSION>(reducedWidth), static_cast<JDIMENSION>(reducedHeight),
                  static_cast<unsigned int>(factor)))
        throw ImageError("JPEG data can't be decoded");
    return std::move(*image);
}

}  // namespace vorlith::platform
