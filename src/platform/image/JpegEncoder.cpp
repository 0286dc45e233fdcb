#include "platform/image/JpegEncoder.h"

#include "platform/image/ImageError.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h: the message codes, for the out-of-memory error of our destination.
#include <jerror.h>

namespace vorlith::platform {
namespace {

// libjpeg's default error handler ends the process; ours keeps the message and longjmps
// back to a frame that holds no C++ object with a destructor.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*errors->base.format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings and trace messages would go to standard error; an encoder has none that matter.
void onEmitMessage(j_common_ptr, int) {}
void onOutputMessage(j_common_ptr) {}

// Collects the file in a vector, so that a failure frees it with the rest and no buffer
// handed out by libjpeg has to be tracked across a longjmp.
struct Destination {
    jpeg_destination_mgr base;
    std::vector<std::uint8_t>* bytes;
};

constexpr std::size_t initialOutputBytes = 64 * 1024;

// Called only by libjpeg, so an allocation failure must become a libjpeg error rather than
// an exception, which would have to unwind through C frames.
bool resizeOutput(std::vector<std::uint8_t>& bytes, std::size_t size) {
    try {
        bytes.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

[[noreturn]] void failOutOfMemory(j_compress_ptr info) {
    info->err->msg_code = JERR_OUT_OF_MEMORY;
    info->err->msg_parm.i[0] = 0;
    fail(reinterpret_cast<j_common_ptr>(info));
}

void initDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    if (!resizeOutput(*destination->bytes, initialOutputBytes)) failOutOfMemory(info);
    destination->base.next_output_byte = destination->bytes->data();
    destination->base.free_in_buffer = destination->bytes->size();
}

// The buffer is full: every byte of it is output. Double it and go on behind them.
boolean emptyOutputBuffer(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    const std::size_t used = destination->bytes->size();
    if (!resizeOutput(*destination->bytes, used * 2)) failOutOfMemory(info);
    destination->base.next_output_byte = destination->bytes->data() + used;
    destination->base.free_in_buffer = destination->bytes->size() - used;
    return TRUE;
}

void termDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<Destination*>(info->dest);
    destination->bytes->resize(destination->bytes->size() - destination->base.free_in_buffer);
}

class Compress {
public:
    explicit Compress(std::vector<std::uint8_t>& bytes) {
        info_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = fail;
        errors_.base.emit_message = onEmitMessage;
        errors_.base.output_message = onOutputMessage;
        errors_.message[0] = '\0';
        destination_.base.init_destination = initDestination;
        destination_.base.empty_output_buffer = emptyOutputBuffer;
        destination_.base.term_destination = termDestination;
        destination_.bytes = &bytes;
    }
    ~Compress() {
        if (created_) jpeg_destroy_compress(&info_);
    }
    Compress(const Compress&) = delete;
    Compress& operator=(const Compress&) = delete;

    jpeg_compress_struct* info() { return &info_; }
    ErrorManager* errors() { return &errors_; }
    Destination* destination() { return &destination_; }
    bool* created() { return &created_; }

private:
    jpeg_compress_struct info_{};
    ErrorManager errors_{};
    Destination destination_{};
    bool created_ = false;
};

// One row as RGB, each colour laid over black by its alpha (premultiplied colours already are).
void flattenRow(const RgbaImage& image, JDIMENSION y, unsigned char* rgb) {
    const auto source = image.row(static_cast<std::int64_t>(y));
    const bool straight = image.alpha() == RgbaImage::Alpha::straight;
    for (std::size_t x = 0, count = static_cast<std::size_t>(image.width()); x < count; ++x) {
        const std::uint8_t* pixel = source.data() + x * 4;
        for (std::size_t channel = 0; channel < 3; ++channel) {
            const unsigned colour = pixel[channel];
            rgb[x * 3 + channel] = straight ? static_cast<unsigned char>((colour * pixel[3] + 127) / 255)
                                            : static_cast<unsigned char>(colour);
        }
    }
}

// The only frame libjpeg may longjmp out of: it holds nothing that needs destroying and
// reads no local it changed after setjmp once it has jumped back.
bool compress(jpeg_compress_struct* info, ErrorManager* errors, Destination* destination, bool* created,
              const RgbaImage& image, unsigned char* row, int quality) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_compress(info);
    *created = true;
    info->dest = &destination->base;
    info->image_width = static_cast<JDIMENSION>(image.width());
    info->image_height = static_cast<JDIMENSION>(image.height());
    info->input_components = 3;
    info->in_color_space = JCS_RGB;
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality, TRUE);
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        flattenRow(image, info->next_scanline, row);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(info, rows, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> JpegEncoder::encode(const RgbaImage& image, int quality) {
    std::vector<std::uint8_t> bytes;
    std::vector<unsigned char> row(static_cast<std::size_t>(image.width()) * 3);
    Compress compressor(bytes);
    if (!compress(compressor.info(), compressor.errors(), compressor.destination(), compressor.created(), image,
                  row.data(), std::clamp(quality, minimumQuality, maximumQuality)))
        throw ImageError(std::string("Cannot write the JPEG: ") + compressor.errors()->message);
    return bytes;
}

}  // namespace vorlith::platform
