#pragma once

#include "platform/image/ImageHeaderReader.h"
#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vorlith::platform {

// What one frame of an animated file says about its timing, per format, the way the
// renderers' delay rule reads it: each format may give an unclamped and a clamped delay
// in seconds.
struct FrameProperties {
    struct Delays {
        std::optional<double> unclamped;
        std::optional<double> clamped;
    };
    std::optional<Delays> gif;
    std::optional<Delays> webp;
    std::optional<Delays> apng;
};

// An animated picture (GIF, WebP or PNG) opened for decoding frame after frame. Frames are
// composited in order, so asking for an earlier frame than the last starts again from the
// first. One user at a time.
class AnimatedImage {
public:
    virtual ~AnimatedImage() = default;

    // Throws `ImageError` for a file that is not GIF, WebP or PNG, is broken, has no frame
    // or claims a canvas that `RgbaImage::storageSize` refuses; canvases are weighed before
    // any pixel memory is taken.
    static std::unique_ptr<AnimatedImage> open(std::vector<std::uint8_t> bytes);

    virtual ImageContainer container() const = 0;
    virtual std::int64_t width() const = 0;
    virtual std::int64_t height() const = 0;
    std::size_t frameCount() const { return properties_.size(); }
    const FrameProperties& properties(std::size_t index) const { return properties_.at(index); }
    // The ICC profile the file carries (WebP "ICCP"), empty for sRGB.
    const std::vector<std::uint8_t>& iccProfile() const { return icc_; }

    // The whole canvas at frame `index`, premultiplied; nothing when that frame cannot be
    // decoded.
    virtual std::optional<RgbaImage> decodeFrame(std::size_t index) = 0;

    // The delay of one frame in seconds: GIF, then WebP, then APNG values, the unclamped one
    // first; below 0.0105 s (missing, zero, negative, 0.01) it is 0.1 s. No upper bound.
    static double frameDelay(const FrameProperties* properties);

protected:
    std::vector<FrameProperties> properties_;
    std::vector<std::uint8_t> icc_;
};

}  // namespace vorlith::platform
