#pragma once

#include "platform/image/AnimatedImage.h"

namespace vorlith::platform {

// GIF frames through giflib, composited with each frame's disposal (none, background,
// previous). The file is walked once at opening for the frame count and delays; frames are
// read line by line, so a frame that claims more than its data holds fails without a large
// allocation.
class GifFrames final : public AnimatedImage {
public:
    // Throws `ImageError` (see `AnimatedImage::open`).
    explicit GifFrames(std::vector<std::uint8_t> bytes);
    ~GifFrames() override;

    ImageContainer container() const override { return ImageContainer::gif; }
    std::int64_t width() const override { return width_; }
    std::int64_t height() const override { return height_; }
    std::optional<RgbaImage> decodeFrame(std::size_t index) override;

private:
    struct Reader;
    bool restart();
    bool decodeNext();

    std::vector<std::uint8_t> bytes_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::vector<int> disposals_;
    std::unique_ptr<Reader> reader_;
    std::optional<RgbaImage> canvas_;
    std::optional<RgbaImage> saved_;
    std::size_t nextIndex_ = 0;
};

}  // namespace vorlith::platform
