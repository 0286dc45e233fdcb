/*
 * Keeps a parsed texture file and turns single mips into upload bytes, RGBA pictures or video data
 * on request. The constructor walks the header, the images and then any frame table with one
 * reader, because each section starts where the one before it ended. The const methods afterwards
 * pick by image format and flags, pass the stored mip to `WETexture` for decoding, and throw when
 * the texture is of another kind.
 */
#include "core/we/WETextureFile.h"

#include "core/we/WEBinaryReader.h"
#include "platform/image/RgbaImage.h"

#include <string>

namespace vorlith {
namespace {

std::string sizeText(std::int64_t width, std::int64_t height) {
    return WEFormatText::integer(width) + "\u00D7" + WEFormatText::integer(height);
}

}  // namespace

WETextureFile::WETextureFile(std::vector<std::uint8_t> data)
    : data_(std::make_shared<const std::vector<std::uint8_t>>(std::move(data))) {
    // Runs over the shared vector, not over `data`, which has been moved from.
    WEBinaryReader reader(*data_);
    const WETexture::Header header = WETexture::readHeader(reader);
    format_ = header.format;
    flags_ = header.flags;
    imageWidth_ = header.imageWidth;
    imageHeight_ = header.imageHeight;

    WETexture::Images images = WETexture::readImages(reader, true);
    imageFormat_ = images.imageFormat;
    images_.reserve(images.images.size());
    for (const auto& mips : images.images) {
        std::vector<Mip> wrapped;
        wrapped.reserve(mips.size());
        for (const auto& mip : mips) wrapped.emplace_back(mip);
        images_.push_back(std::move(wrapped));
    }

    const bool spriteSheet = (flags_ & WETexture::spriteSheetFlag) != 0;
    // `isVideo` relies on the flags and image format set above. A video has no frame table read
    // even when its sprite flag is set; the image count bounds each frame's index.
    if (spriteSheet && !isVideo()) frames_ = WETexture::readFrames(reader, static_cast<std::int64_t>(images_.size()));
}

bool WETextureFile::isVideo() const {
    return (flags_ & WETexture::videoFlag) != 0 || imageFormat_ == WETexture::videoImageFormat;
}

platform::PixelBytes WETextureFile::pixels(const Mip& mip) const {
    const std::int64_t width = mip.width();
    const std::int64_t height = mip.height();
    const auto need = WETexture::rawSize(format_, width, height);
    // A missing size and an embedded or video container end in the same message.
    if (imageFormat_ != WETexture::rawImageFormat || !need) {
        throw WEFormatError("format " + WEFormatText::integer(format_) + " at " + sizeText(width, height) +
                            " can't be uploaded");
    }
    WETexture::Payload payload = WETexture::payload(mip.stored(), *need);
    const auto bytes = payload.bytes();
    if (static_cast<std::int64_t>(bytes.size()) < *need)
        WETexture::throwTooShort(format_, width, height, *need, static_cast<std::int64_t>(bytes.size()));
    // Cuts off surplus bytes: a 12-byte dxt1 mip of 4 × 4 yields 8.
    return std::move(payload).take(static_cast<std::size_t>(*need));
}

platform::RgbaImage WETextureFile::rgba(const Mip& mip) const {
    if (imageFormat_ != WETexture::rawImageFormat) throw WEFormatError("not raw pixels");
    return WETexture::rawRGBA(mip.stored(), format_, {});
}

std::vector<std::uint8_t> WETextureFile::video() const {
    if (!isVideo() || images_.empty() || images_.front().empty()) throw WEFormatError("not a video texture");
    // No limit is passed, as video data has no pixel format to derive a size from.
    const WETexture::Payload payload = WETexture::payload(images_.front().front().stored());
    if (!WETexture::isMp4(payload.bytes())) throw WEFormatError("video texture isn't MP4 data");
    return {payload.bytes().begin(), payload.bytes().end()};
}

platform::RgbaImage WETextureFile::embeddedImage(const Mip& mip, const WETexture::Spend& spend) const {
    if (imageFormat_ == WETexture::rawImageFormat || imageFormat_ == WETexture::videoImageFormat ||
        (flags_ & WETexture::videoFlag) != 0)
        throw WEFormatError("no embedded image");
    const WETexture::Payload payload = WETexture::payload(mip.stored());
    return WETexture::embeddedImage(payload.bytes(), spend);
}

}  // namespace vorlith
