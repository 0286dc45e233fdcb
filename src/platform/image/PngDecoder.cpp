#include "platform/image/PngDecoder.h"

#include "platform/image/ImageError.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vorlith::platform {
namespace {

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Ancillary chunks libpng may keep in memory; none is kept while all are skipped.
constexpr png_uint_32 maximumStoredChunks = 16;

struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

void readBytes(png_structp png, png_bytep out, std::size_t count) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (count > source->size - source->offset) png_error(png, "truncated");
    std::memcpy(out, source->data + source->offset, count);
    source->offset += count;
}

void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

class ReadStruct {
public:
    ReadStruct() {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }
    ~ReadStruct() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// The two functions below are the only frames libpng may longjmp out of, so they hold
// nothing that needs destroying and change no local after setjmp.
bool readHeader(png_structp png, png_infop info, Source* source, png_uint_32 maximumSide, png_uint_32* width,
                png_uint_32* height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, readBytes);
    png_set_user_limits(png, maximumSide, maximumSide);
    // libpng allocates an ancillary chunk's claimed length before reading it, and only
    // warns when the claim is over its limit. Only the pixels matter here, so every chunk
    // but IHDR, PLTE, tRNS, IDAT and IEND is skipped unread, through a fixed buffer.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // No chunk can hold more than the file: whatever libpng still keeps of one (a
    // decompressed profile or text, should it ever read one) is held to that.
    png_set_chunk_malloc_max(png, std::max<std::size_t>(source->size, 1));
    png_set_chunk_cache_max(png, maximumStoredChunks);
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    return true;
}

bool readRows(png_structp png, png_infop info, png_bytepp rows, std::size_t rowBytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_expand(png);  // palette and low bit depths to 8 bits, tRNS to an alpha channel
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != rowBytes) return false;
    png_read_image(png, rows);
    return true;
}

std::uint32_t bigEndian(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

}  // namespace

bool PngDecoder::sniff(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

std::optional<ImageSize> PngDecoder::readSize(std::span<const std::uint8_t> bytes) {
    // Signature, then the IHDR chunk: length 13, type, width and height big-endian.
    if (!sniff(bytes) || bytes.size() < 24) return std::nullopt;
    if (bigEndian(bytes.data() + 8) != 13 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    return ImageSize{bigEndian(bytes.data() + 16), bigEndian(bytes.data() + 20)};
}

RgbaImage PngDecoder::decode(std::span<const std::uint8_t> bytes, std::int64_t maximumSide) {
    ReadStruct read;
    if (read.png() == nullptr || read.info() == nullptr) throw ImageError("PNG decoder can't start");
    Source source{bytes.data(), bytes.size(), 0};
    const auto limit = static_cast<png_uint_32>(std::clamp<std::int64_t>(maximumSide, 1, 0x7FFFFFFF));
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!readHeader(read.png(), read.info(), &source, limit, &width, &height))
        throw ImageError("PNG header can't be read");
    auto image = RgbaImage::create(width, height);
    if (!image) throw ImageError("PNG image is too large");
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = image->row(y).data();
    if (!readRows(read.png(), read.info(), rows.data(), image->bytesPerRow()))
        throw ImageError("PNG data can't be decoded");
    return std::move(*image);
}

}  // namespace vorlith::platform
