/*
 * Tells an encoded image's kind from its leading bytes, then has the matching library or chunk
 * reader report the canvas and frame count while the pixels stay compressed. `read` sniffs first
 * and hands the same bytes to one helper for that kind; `readFile` just loads the bytes
 * beforehand. Each helper passes its size through `checkCanvas` before returning a header. No
 * state outlives a call: the library handles belong to guards on the stack, so a throw halfway
 * through the parsing still releases them.
 */
#include "platform/image/ImageHeaderReader.h"

#include "platform/files/AtomicFile.h"
#include "platform/image/ApngChunkReader.h"
#include "platform/image/ImageError.h"
#include "platform/image/RgbaImage.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace vorlith::platform {

namespace {

// The sides come in as 64-bit values so that unsigned 32-bit sizes from the parsers keep their
// value instead of turning negative. Zero or negative sides are refused first and get their own
// message; after that `storageSize` alone decides what is too large.
void checkCanvas(std::int64_t width, std::int64_t height, const char* kind) {
    if (width <= 0 || height <= 0) throw ImageError(std::string(kind) + " image has an empty canvas");
    if (!RgbaImage::storageSize(width, height)) {
        throw ImageError(std::string(kind) + " image claims a canvas of " + std::to_string(width) + "x" +
                         std::to_string(height) + " pixels, more than the limit");
    }
}

ImageHeader readPng(std::span<const std::uint8_t> bytes) {
    const auto chunks = ApngChunkReader::read(bytes);
    checkCanvas(chunks.width, chunks.height, "PNG");
    // An acTL that claims no frames is broken; the picture still has its default image.
    const std::int64_t frames = chunks.animationFrames.value_or(1);
    // A still PNG has no frame count and gets 1 from `value_or`; a claimed count of 0 is raised to
    // 1 here, so callers can rely on at least one frame.
    return {ImageContainer::png, chunks.width, chunks.height, std::max<std::int64_t>(frames, 1)};
}

// giflib reads through this callback, so the walk stays inside the given bytes.
struct GifInput {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

// Hands giflib the next `wanted` bytes, or fewer near the end; giflib takes a short count as a
// read failure, which is how truncation shows up in the walk. With 20 bytes and an offset of 19, a
// request for 3 yields 1. The offset grows by no more than what is left, so the subtraction cannot
// wrap.
int readGifBytes(GifFileType* gif, GifByteType* destination, int wanted) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    const auto count =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)), input->bytes.size() - input->offset);
    std::memcpy(destination, input->bytes.data() + input->offset, count);
    input->offset += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Counts the images by walking the records; image data is skipped block by block, never
// decompressed.
ImageHeader readGif(std::span<const std::uint8_t> bytes) {
    GifInput input{bytes};
    int error = 0;
    // giflib keeps the address of `input` as its user data, so `input` is declared first and
    // outlives the handle.
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, &readGifBytes, &error));
    if (!gif) throw ImageError(std::string("Cannot read the GIF header: ") + GifErrorString(error));
    // Opening has already read the logical screen descriptor, so the canvas can be refused before
    // any record is walked.
    checkCanvas(gif->SWidth, gif->SHeight, "GIF");

    std::int64_t frames = 0;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    // A file cut short after some frames still counts the frames it has, as decoders show them.
    while (DGifGetRecordType(gif.get(), &record) == GIF_OK && record != TERMINATE_RECORD_TYPE) {
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) != GIF_OK) break;
            // Counted as soon as the descriptor is read, so a frame whose data is cut off
            // afterwards still counts.
            ++frames;
            int codeSize = 0;
            GifByteType* block = nullptr;
            if (DGifGetCode(gif.get(), &codeSize, &block) != GIF_OK) break;
            // giflib sets `block` to null at the zero-length block that ends the data. The blocks
            // must be consumed up to there, or the next record type would be read from the middle
            // of the image data.
            bool broken = false;
            while (block && !broken) broken = DGifGetCodeNext(gif.get(), &block) != GIF_OK;
            if (broken) break;
        } else if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) break;
            bool broken = false;
            while (block && !broken) broken = DGifGetExtensionNext(gif.get(), &block) != GIF_OK;
            if (broken) break;
        } else {
            break;
        }
    }
    // Being cut short is tolerated only after a first frame; a valid header with nothing behind it
    // is refused.
    if (frames == 0) throw ImageError("GIF file holds no image");
    return {ImageContainer::gif, gif->SWidth, gif->SHeight, frames};
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

ImageHeader readWebP(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
        throw ImageError("Cannot read the WebP header");
    }
    checkCanvas(features.width, features.height, "WebP");
    // A still image needs nothing beyond the feature header; only an animation pays for a demuxer,
    // which is what knows the frame count.
    if (!features.has_animation) return {ImageContainer::webp, features.width, features.height, 1};

    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer(WebPDemux(&data));
    // The demuxer refuses an incomplete file, so a truncated animation throws here, whereas a
    // truncated GIF keeps the frames found so far.
    if (!demuxer) throw ImageError("Cannot read the animated WebP's frames");
    const std::int64_t width = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH);
    const std::int64_t height = WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
    checkCanvas(width, height, "WebP");
    const std::int64_t frames = WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT);
    if (frames < 1) throw ImageError("Animated WebP holds no frame");
    return {ImageContainer::webp, width, height, frames};
}

// libjpeg reports fatal errors through error_exit, which must not return; throwing lets
// the guard below destroy the decompressor.
[[noreturn]] void throwJpegError(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, message);
    throw ImageError(std::string("Cannot read the JPEG header: ") + message);
}

// Replaces libjpeg's default handlers, which would print to stderr. Warnings are dropped without
// being counted, so recoverable damage does not stop the header from being read.
void ignoreJpegMessage(j_common_ptr, int) {}
void ignoreJpegOutput(j_common_ptr) {}

ImageHeader readJpeg(std::span<const std::uint8_t> bytes) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    // The error table must be attached before the decompressor is created, since creation itself
    // can report errors. The overrides come after `jpeg_std_error` because that call fills in the
    // defaults.
    info.err = jpeg_std_error(&errors);
    errors.error_exit = &throwJpegError;
    errors.emit_message = &ignoreJpegMessage;
    errors.output_message = &ignoreJpegOutput;
    jpeg_create_decompress(&info);
    // Declared after `info` and `errors`, so it is destroyed before them, while libjpeg can still
    // use both.
    struct Guard {
        jpeg_decompress_struct* info;
        ~Guard() { jpeg_destroy_decompress(info); }
    } guard{&info};
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // TRUE makes a file holding only tables an error, which arrives as an exception through
    // `throwJpegError`; the return value therefore needs no check.
    jpeg_read_header(&info, TRUE);
    checkCanvas(info.image_width, info.image_height, "JPEG");
    return {ImageContainer::jpeg, info.image_width, info.image_height, 1};
}

}  // namespace

std::optional<ImageContainer> ImageHeaderReader::sniff(std::span<const std::uint8_t> bytes) {
    // The length is compared first, so short or empty input simply fails to match and is not read
    // past its end.
    auto startsWith = [&](std::string_view prefix, std::size_t at = 0) {
        return bytes.size() >= at + prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
    };
    if (ApngChunkReader::hasSignature(bytes)) return ImageContainer::png;
    if (startsWith("GIF87a") || startsWith("GIF89a")) return ImageContainer::gif;
    // Other formats share the RIFF wrapper; the form type at offset 8, after the four size bytes,
    // is what marks WebP.
    if (startsWith("RIFF") && startsWith("WEBP", 8)) return ImageContainer::webp;
    if (startsWith("\xFF\xD8\xFF")) return ImageContainer::jpeg;
    return std::nullopt;
}

ImageHeader ImageHeaderReader::read(std::span<const std::uint8_t> bytes) {
    const auto container = sniff(bytes);
    if (!container) throw ImageError("Not an image of a known kind");
    switch (*container) {
        case ImageContainer::png: return readPng(bytes);
        case ImageContainer::gif: return readGif(bytes);
        case ImageContainer::webp: return readWebP(bytes);
        case ImageContainer::jpeg: return readJpeg(bytes);
    }
    // The switch has no default, so compilers can warn when a new container lacks a case; this
    // throw covers a value that matches none.
    throw ImageError("Not an image of a known kind");
}

ImageHeader ImageHeaderReader::readFile(const std::filesystem::path& path) {
    // The qualifier is needed: inside this member, a plain `readFile` would find the class's own
    // function instead of the namespace's.
    const auto bytes = platform::readFile(path, maximumFileSize);
    return read(bytes);
}

}  // namespace vorlith::platform
