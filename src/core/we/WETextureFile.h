#pragma once

#include "core/we/WETexture.h"
#include "core/we/WETextureFrame.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vorlith {

// The scene engine's view of a `.tex` file: every mip of every image and the whole sprite
// frame table, kept as stored for upload. Nothing is decoded until one mip is asked for.
// The file's bytes are shared by all copies, and every mip is a view into them.
class WETextureFile {
public:
    using Frame = WETextureFrame;

    class Mip {
    public:
        explicit Mip(const WETexture::Mip& stored) : stored_(stored) {}
        const WETexture::Mip& stored() const { return stored_; }
        std::int64_t width() const { return stored_.width; }
        std::int64_t height() const { return stored_.height; }

    private:
        WETexture::Mip stored_;
    };

    static constexpr std::int64_t rgba8888 = WETexture::rgba8888;
    static constexpr std::int64_t dxt5 = WETexture::dxt5;
    static constexpr std::int64_t dxt3 = WETexture::dxt3;
    static constexpr std::int64_t dxt1 = WETexture::dxt1;
    static constexpr std::int64_t rg88 = WETexture::rg88;
    static constexpr std::int64_t r8 = WETexture::r8;

    // Reads the file's sections. Throws `WEFormatError`.
    explicit WETextureFile(std::vector<std::uint8_t> data);

    std::int64_t format() const { return format_; }
    std::int64_t flags() const { return flags_; }
    std::int64_t imageWidth() const { return imageWidth_; }
    std::int64_t imageHeight() const { return imageHeight_; }
    std::int64_t imageFormat() const { return imageFormat_; }
    const std::vector<std::vector<Mip>>& images() const { return images_; }
    const std::vector<Frame>& frames() const { return frames_; }

    bool isVideo() const;
    bool isSpriteSheet() const { return !frames_.empty(); }
    bool pointSampled() const { return (flags_ & WETexture::pointSamplingFlag) != 0; }
    bool clampsUVs() const { return (flags_ & WETexture::clampFlag) != 0; }

    // The mip's bytes in the stored pixel format, LZ4-decoded, cut to the size the format
    // needs: ready for upload. Throws `WEFormatError`.
    platform::PixelBytes pixels(const Mip& mip) const;
    // The mip expanded to straight RGBA8. Throws `WEFormatError`.
    platform::RgbaImage rgba(const Mip& mip) const;
    // The MP4 data of a video texture. Throws `WEFormatError`.
    std::vector<std::uint8_t> video() const;
    // An embedded image file decoded, charged to `spend` first. Throws `WEFormatError` or
    // whatever `spend` throws.
    platform::RgbaImage embeddedImage(const Mip& mip, const WETexture::Spend& spend) const;

private:
    std::shared_ptr<const std::vector<std::uint8_t>> data_;
    std::int64_t format_ = 0;
    std::int64_t flags_ = 0;
    std::int64_t imageWidth_ = 0;
    std::int64_t imageHeight_ = 0;
    std::int64_t imageFormat_ = WETexture::rawImageFormat;
    std::vector<std::vector<Mip>> images_;
    std::vector<Frame> frames_;
};

}  // namespace vorlith
