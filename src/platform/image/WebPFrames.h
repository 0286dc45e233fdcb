#pragma once

#include "platform/image/AnimatedImage.h"

struct WebPAnimDecoder;

namespace vorlith::platform {

// WebP frames through libwebp's animation decoder (premultiplied RGBA), with the durations
// and the ICC profile read by its demuxer. Frames composite strictly in order: going back
// resets the decoder.
class WebPFrames final : public AnimatedImage {
public:
    // Throws `ImageError` (see `AnimatedImage::open`); the canvas size is checked before
    // the decoder allocates its canvas.
    explicit WebPFrames(std::vector<std::uint8_t> bytes);
    ~WebPFrames() override;

    ImageContainer container() const override { return ImageContainer::webp; }
    std::int64_t width() const override { return width_; }
    std::int64_t height() const override { return height_; }
    std::optional<RgbaImage> decodeFrame(std::size_t index) override;

private:
    // libwebp reads from this memory for as long as the decoder lives.
    std::vector<std::uint8_t> bytes_;
    WebPAnimDecoder* decoder_ = nullptr;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::size_t nextIndex_ = 0;
};

}  // namespace vorlith::platform
