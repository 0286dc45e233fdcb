// Payload decoding and the expansion of raw and embedded mips into pictures.

#include "core/we/WEFormatError.h"
#include "core/we/WETexture.h"
#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageError.h"
#include "platform/image/PixelMemory.h"

#include <lz4.h>

#include <cstring>
#include <string>

namespace vorlith {
namespace {

using platform::RgbaImage;

// Bounds the decompressed size at 1 GiB, which also fits the `int` that LZ4 takes for the target
// size.
constexpr std::int64_t maximumLz4Size = 1073741824;
// Limits each side, so an accepted image has at most 8192 * 8192 = 67,108,864 pixels.
constexpr std::int64_t maximumEmbeddedSide = 8192;

std::string sizeText(std::int64_t width, std::int64_t height) {
    return WEFormatText::integer(width) + "\u00D7" + WEFormatText::integer(height);
}

// An empty `spend` is skipped. Whatever it throws passes through, so both image paths charge
// before they make pixels.
void charge(const WETexture::Spend& spend, std::int64_t pixels) {
    if (spend) spend(pixels);
}

}  // namespace

// Shared with `WETextureFile::pixels`, so a short mip reads the same from either path.
void WETexture::throwTooShort(std::int64_t format, std::int64_t width, std::int64_t height, std::int64_t need,
                              std::int64_t has) {
    throw WEFormatError("format " + WEFormatText::integer(format) + " at " + sizeText(width, height) + " needs " +
                        WEFormatText::integer(need) + " bytes, the mip has " + WEFormatText::integer(has));
}

namespace {}  // namespace

// Vets the claimed size before a buffer is made for it and returns it unchanged. `limit` is the
// byte count the pixel format needs; callers that know no such count, as for video data, leave it
// out.
std::int64_t WETexture::checkedLz4Size(const Mip& mip, std::optional<std::int64_t> limit) {
    const auto compressed = static_cast<std::int64_t>(mip.data.size());
    // Read from the file as a signed number, so zero and negatives can arrive here. For 10
    // compressed bytes the largest accepted claim is 255 * 10 + 64 = 2614.
    const std::int64_t size = mip.decompressedSize;
    // LZ4 expands at most 255-fold (plus a few literal bytes), so a larger claim is a lie
    // told to make us allocate.
    if (compressed < 1 || size < 1 || size > maximumLz4Size || size > 255 * compressed + 64) {
        throw WEFormatError("LZ4 size " + WEFormatText::integer(size) + " is out of range for " +
                            WEFormatText::integer(compressed) + " compressed bytes");
    }
    // Only a claim above the limit fails here. A smaller one passes and is reported as too short
    // once decoded.
    if (limit && size > *limit) {
        throw WEFormatError("LZ4 size " + WEFormatText::integer(size) + " is more than the " +
                            WEFormatText::integer(*limit) + " bytes of a " + sizeText(mip.width, mip.height) + " mip");
    }
    return size;
}

// Fills the whole target or throws, so the caller must pass a span of exactly the claimed size.
void WETexture::decompress(const Mip& mip, std::span<std::uint8_t> target) {
    // Output that would run past the target makes the decoder fail rather than truncate,
    // so a mip whose header and data disagree is refused either way.
    const int produced =
        LZ4_decompress_safe(reinterpret_cast<const char*>(mip.data.data()), reinterpret_cast<char*>(target.data()),
                            static_cast<int>(mip.data.size()), static_cast<int>(target.size()));
    // LZ4 reports failure as a negative number, which the message shows as 0 bytes.
    const std::int64_t count = produced < 0 ? 0 : produced;
    // The decoder may also succeed with fewer bytes than the target holds; that would leave an
    // unwritten tail.
    if (count != static_cast<std::int64_t>(target.size())) {
        throw WEFormatError("LZ4 data gave " + WEFormatText::integer(count) + " bytes, the header says " +
                            WEFormatText::integer(static_cast<std::int64_t>(target.size())));
    }
}

// A mip that isn't packed is wrapped as stored and `limit` isn't applied to it, so callers must
// accept surplus bytes or cut them off.
WETexture::Payload WETexture::payload(const Mip& mip, std::optional<std::int64_t> limit) {
    if (!mip.lz4) return Payload(mip.data);
    // The check runs while the constructor argument is evaluated, so a bad claim throws before the
    // allocation.
    platform::PixelBytes decoded(static_cast<std::size_t>(checkedLz4Size(mip, limit)));
    decompress(mip, decoded);
    return Payload(std::move(decoded));
}

// Gives no value both for an impossible size and for an unknown format. `rawRGBA` tests the size
// beforehand to tell the two apart.
std::optional<std::int64_t> WETexture::rawSize(std::int64_t format, std::int64_t width, std::int64_t height) {
    // Sides come from files: only a size the picture could be made at is multiplied.
    if (!RgbaImage::storageSize(width, height)) return std::nullopt;
    // Rounds each side up to whole 4 × 4 blocks: 5 × 3 makes 2 * 1 = 2 blocks, which is 32 bytes
    // as dxt5 and 16 as dxt1.
    const std::int64_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
    switch (format) {
        case rgba8888: return width * height * 4;
        case dxt5:
        case dxt3: return blocks * 16;
        case dxt1: return blocks * 8;
        case rg88: return width * height * 2;
        case r8: return width * height;
        default: return std::nullopt;
    }
}

RgbaImage WETexture::rawRGBA(const Mip& mip, std::int64_t format, const Spend& spend) {
    const std::int64_t width = mip.width;
    const std::int64_t height = mip.height;
    if (!RgbaImage::storageSize(width, height))
        throw WEFormatError("image size " + sizeText(width, height) + " is out of range");
    const auto need = rawSize(format, width, height);
    if (!need) throw WEFormatError("unsupported texture format " + WEFormatText::integer(format));
    // Comes after the size and format checks but before any decompression or allocation, so a
    // `spend` that throws stops the work early.
    charge(spend, width * height);

    if (format == rgba8888 && mip.lz4) {
        // The common case of large textures: decompressed straight into the picture,
        // whose fresh pages the decompression is the first to touch.
        const std::int64_t size = checkedLz4Size(mip, *need);
        auto image = RgbaImage::create(width, height, RgbaImage::Alpha::straight);
        if (!image) throw WEFormatError("can't make a " + sizeText(width, height) + " image");
        // Only the claimed part is handed over, because `decompress` insists on filling its target
        // exactly.
        decompress(mip, image->pixels().first(static_cast<std::size_t>(size)));
        // Tested after decompression, so broken LZ4 data is reported ahead of a short mip.
        if (size < *need) throwTooShort(format, width, height, *need, size);
        return std::move(*image);
    }

    const Payload decoded = payload(mip, *need);
    const auto bytes = decoded.bytes();
    // Surplus bytes are accepted and ignored: a 2 × 2 rgba8888 mip with 20 bytes uses the first
    // 16.
    if (static_cast<std::int64_t>(bytes.size()) < *need)
        throwTooShort(format, width, height, *need, static_cast<std::int64_t>(bytes.size()));
    auto image = RgbaImage::create(width, height, RgbaImage::Alpha::straight);
    if (!image) throw WEFormatError("can't make a " + sizeText(width, height) + " image");
    const auto out = image->pixels();
    const auto pixels = static_cast<std::size_t>(width * height);
    switch (format) {
        case rgba8888: std::memcpy(out.data(), bytes.data(), pixels * 4); break;
        // The first byte becomes grey and the second alpha: 10 20 turns into 10 10 10 20.
        case rg88:
            for (std::size_t i = 0; i < pixels; ++i) {
                out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = bytes[i * 2];
                out[i * 4 + 3] = bytes[i * 2 + 1];
            }
            break;
        case r8:
            for (std::size_t i = 0; i < pixels; ++i) {
                out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = bytes[i];
                out[i * 4 + 3] = 255;
            }
            break;
        // Only the three dxt formats get here, since `rawSize` has already turned unknown ones
        // away.
        default: decodeBlocks(bytes, width, height, format, out); break;
    }
    // `*image` is an lvalue, so it wouldn't be moved out without `std::move`.
    return std::move(*image);
}

RgbaImage WETexture::rawImage(const Mip& mip, std::int64_t format, const Spend& spend) {
    return rawRGBA(mip, format, spend);
}

RgbaImage WETexture::embeddedImage(std::span<const std::uint8_t> bytes, const Spend& spend) {
    const auto size = platform::ImageDecoder::readSize(bytes);
    if (!size) throw WEFormatError("embedded image can't be read");
    // Tested before the charge, so an oversized claim never reaches `spend`.
    if (size->width < 1 || size->width > maximumEmbeddedSide || size->height < 1 ||
        size->height > maximumEmbeddedSide) {
        throw WEFormatError("embedded image size " + sizeText(size->width, size->height) + " is out of range");
    }
    charge(spend, size->width * size->height);
    // The charge stays outside the `try`, so errors from `spend` aren't translated.
    try {
        return platform::ImageDecoder::decode(bytes, maximumEmbeddedSide);
    } catch (const platform::ImageError&) {
        throw WEFormatError("embedded image can't be decoded");
    }
}

// An MP4 file opens with a box whose type follows a four-byte length. The size test keeps `memcmp`
// within the data.
bool WETexture::isMp4(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0;
}

}  // namespace vorlith
