/*
 * Chooses the PNG or JPEG decoder by the leading bytes and forwards the call to it. readSize and
 * decode each sniff anew, so nothing is kept between calls and they can be used in any order.
 */
#include "platform/image/ImageDecoder.h"

#include "platform/image/ImageError.h"
#include "platform/image/JpegDecoder.h"
#include "platform/image/PngDecoder.h"

namespace vorlith::platform {

std::optional<EncodedImageFormat> ImageDecoder::sniff(std::span<const std::uint8_t> bytes) {
    if (PngDecoder::sniff(bytes)) return EncodedImageFormat::png;
    if (JpegDecoder::sniff(bytes)) return EncodedImageFormat::jpeg;
    return std::nullopt;
}

std::optional<ImageSize> ImageDecoder::readSize(std::span<const std::uint8_t> bytes) {
    const auto format = sniff(bytes);
    if (!format) return std::nullopt;
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a format is added.
    switch (*format) {
        case EncodedImageFormat::png: return PngDecoder::readSize(bytes);
        case EncodedImageFormat::jpeg: return JpegDecoder::readSize(bytes);
    }
    return std::nullopt;
}

RgbaImage ImageDecoder::decode(std::span<const std::uint8_t> bytes, std::int64_t maximumSide) {
    const auto format = sniff(bytes);
    // readSize answers unknown bytes with nothing; decode has no empty result to return, so it
    // throws.
    if (!format) throw ImageError("not a PNG or JPEG image");
    switch (*format) {
        case EncodedImageFormat::png: return PngDecoder::decode(bytes, maximumSide);
        case EncodedImageFormat::jpeg: return JpegDecoder::decode(bytes, maximumSide);
    }
    throw ImageError("not a PNG or JPEG image");
}

}  // namespace vorlith::platform
