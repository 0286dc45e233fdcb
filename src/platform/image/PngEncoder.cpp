/*
 * Turns premultiplied pixels straight, as PNG stores them, then writes them through libpng's
 * simplified API in one call and throws libpng's message on failure.
 */
#include "platform/image/PngEncoder.h"

#include "platform/image/ImageError.h"

#include <png.h>

#include <string>

namespace vorlith::platform {

void writePng(const RgbaImage& image, const std::filesystem::path& file) {
    // Points at the caller's picture or into `converted`, which therefore has to outlive the
    // write.
    const RgbaImage* straight = &image;
    std::optional<RgbaImage> converted;
    if (image.alpha() == RgbaImage::Alpha::premultiplied) {
        converted = RgbaImage(image).straightened();
        straight = &*converted;
    }
    png_image description{};
    description.version = PNG_IMAGE_VERSION;
    description.width = static_cast<png_uint_32>(straight->width());
    description.height = static_cast<png_uint_32>(straight->height());
    description.format = PNG_FORMAT_RGBA;
    // libpng counts the stride in components, which equals bytes at 8 bits each.
    if (!png_image_write_to_file(&description, file.c_str(), 0, straight->pixels().data(),
                                 static_cast<png_int_32>(straight->bytesPerRow()), nullptr)) {
        const std::string reason = description.message[0] ? description.message : "unknown error";
        png_image_free(&description);
        throw ImageError("Could not write " + file.filename().string() + ": " + reason);
    }
}

}  // namespace vorlith::platform
