#pragma once

#include "platform/image/AnimatedImage.h"

#include <span>

namespace vorlith::platform {

// Animated PNG frames. Debian's libpng reads no APNG chunks, so each frame's data (IDAT or
// fdAT) is wrapped into a one-frame PNG of the frame's size and handed to `PngDecoder`;
// the frames are then composited here with their dispose and blend operations. A PNG
// without animation chunks is a one-frame animation of its image.
class ApngFrames final : public AnimatedImage {
public:
    // Throws `ImageError` (see `AnimatedImage::open`): the canvas size is checked with
    // `RgbaImage::storageSize` and every frame rectangle against the canvas before anything
    // is decoded.
    explicit ApngFrames(std::vector<std::uint8_t> bytes);
    ~ApngFrames() override;

    ImageContainer container() const override { return ImageContainer::png; }
    std::int64_t width() const override { return width_; }
    std::int64_t height() const override { return height_; }
    std::optional<RgbaImage> decodeFrame(std::size_t index) override;

    // The CRC-32 PNG chunks carry, over the chunk type and data.
    static std::uint32_t crc32(std::span<const std::uint8_t> bytes);

private:
    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    struct Frame {
        std::int64_t x = 0;
        std::int64_t y = 0;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::uint8_t dispose = 0;  // 0 none, 1 background, 2 previous
        std::uint8_t blend = 0;    // 0 source, 1 over
        std::vector<Span> data;
    };

    bool advance();
    std::vector<std::uint8_t> frameStream(const Frame& frame) const;

    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> header_;  // IHDR's 13 bytes
    std::vector<Span> paletteChunks_;   // PLTE and tRNS, whole chunks
    std::vector<Frame> frames_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::optional<RgbaImage> canvas_;
    std::optional<RgbaImage> saved_;
    std::size_t nextIndex_ = 0;
};

}  // namespace vorlith::platform
