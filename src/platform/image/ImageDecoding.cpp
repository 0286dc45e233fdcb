/*
 * Decodes a JPEG or PNG at roughly the size a display asks for. The path overload reads the file
 * and passes its bytes to the span overload, which tells the format from the bytes. Requests are
 * given as the picture is shown while pixels stay as they are stored, so for orientations 5 to 8
 * width and height trade places wherever the two meet. The orientation is returned with the
 * picture for the caller to apply.
 */
#include "platform/image/ImageDecoding.h"

#include "platform/files/AtomicFile.h"
#include "platform/image/ExifOrientation.h"
#include "platform/image/ImageError.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/PngDecoder.h"
#include "platform/image/RGBABitmap.h"

#include <algorithm>
#include <cassert>

namespace vorlith::platform {

int ImageDecoding::reductionFactor(std::int64_t storedWidth, std::int64_t storedHeight, std::uint32_t orientation,
                                   std::int64_t width, std::int64_t height) {
    if (storedWidth <= 0 || storedHeight <= 0) return 1;
    const bool turned = orientation >= 5;
    const std::int64_t wantedAcrossStoredWidth = turned ? height : width;
    const std::int64_t wantedAcrossStoredHeight = turned ? width : height;
    // Tried from the largest down, so the first hit is the answer. For 4000 × 3000 shown at 1000 ×
    // 700, 8 leaves 500 columns and fails; 4 leaves 1000 × 750 and is returned.
    for (int factor : {8, 4, 2})
        if (wantedAcrossStoredWidth <= storedWidth / factor && wantedAcrossStoredHeight <= storedHeight / factor)
            return factor;
    return 1;
}

RgbaImage ImageDecoding::centerCropped(RgbaImage image, std::int64_t width, std::int64_t height) {
    // Each side is limited on its own and never grows: 5000 × 2 cropped to 6000 × 1 gives 5000 ×
    // 1.
    const std::int64_t targetWidth = std::min(image.width(), width);
    const std::int64_t targetHeight = std::min(image.height(), height);
    if (targetWidth == image.width() && targetHeight == image.height()) return image;
    // A request of zero or less on either side returns the picture whole, not an empty one.
    if (targetWidth < 1 || targetHeight < 1) return image;
    const std::int64_t left = (image.width() - targetWidth) / 2;
    const std::int64_t top = (image.height() - targetHeight) / 2;
    // The decoded picture is premultiplied where it lies; only the crop is new memory.
    auto source = RGBABitmap::from(std::move(image));
    assert(source);  // a picture that exists has pixels
    auto target = RGBABitmap::empty(targetWidth, targetHeight, *source);
    assert(target);  // no larger than the source
    // The negative offsets put source pixel (left, top) at the target's origin.
    target->paste(*source, -left, -top);
    return std::move(*target).take();
}

ImageDecoding::Decoded ImageDecoding::image(std::span<const std::uint8_t> bytes, Size size) {
    if (JpegDecoder::sniff(bytes)) {
        // A stored value outside 1…8 names no orientation: the picture shows as stored.
        std::uint32_t orientation = ExifOrientation::readJpeg(bytes).value_or(1);
        if (orientation < 1 || orientation > 8) orientation = 1;
        int factor = 1;
        // Only a covering request may shrink the picture; a centre crop needs the stored pixels
        // one to one. If the size can't be read, the factor stays 1 and decodeReduced judges the
        // bytes.
        if (size.kind == Size::Case::covering) {
            if (auto stored = JpegDecoder::readSize(bytes))
                factor = reductionFactor(stored->width, stored->height, orientation, size.width, size.height);
        }
        RgbaImage decoded = JpegDecoder::decodeReduced(bytes, maximumSide, factor);
        if (size.kind == Size::Case::center) {
            // The crop is cut before the picture is turned: a 300 × 700 request at orientation 6
            // takes 700 × 300 stored pixels.
            const bool turned = orientation >= 5;
            decoded =
                centerCropped(std::move(decoded), turned ? size.height : size.width, turned ? size.width : size.height);
        }
        return {std::move(decoded), orientation};
    }
    if (PngDecoder::sniff(bytes)) {
        // libpng cannot reduce while decoding; the picture is decoded whole.
        RgbaImage decoded = PngDecoder::decode(bytes, maximumSide);
        if (size.kind == Size::Case::center) decoded = centerCropped(std::move(decoded), size.width, size.height);
        return {std::move(decoded), 1};
    }
    throw ImageError("the picture is neither PNG nor JPEG");
}

ImageDecoding::Decoded ImageDecoding::image(const std::filesystem::path& path, Size size) {
    const auto bytes = readFile(path, maximumFileSize);
    return image(std::span<const std::uint8_t>(bytes), size);
}

}  // namespace vorlith::platform
