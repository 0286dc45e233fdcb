/*
 * Chooses the decoder for an animated picture from the kind its bytes are sniffed as, and turns a
 * frame's recorded timing into the seconds to show it. The bytes are moved on to the decoder made
 * for them; a kind outside the three ends in an exception.
 */
#include "platform/image/AnimatedImage.h"

#include "platform/image/ApngFrames.h"
#include "platform/image/GifFrames.h"
#include "platform/image/ImageError.h"
#include "platform/image/WebPFrames.h"

namespace vorlith::platform {

std::unique_ptr<AnimatedImage> AnimatedImage::open(std::vector<std::uint8_t> bytes) {
    const auto kind = ImageHeaderReader::sniff(bytes);
    if (kind == ImageContainer::gif) return std::make_unique<GifFrames>(std::move(bytes));
    if (kind == ImageContainer::webp) return std::make_unique<WebPFrames>(std::move(bytes));
    if (kind == ImageContainer::png) return std::make_unique<ApngFrames>(std::move(bytes));
    throw ImageError("the file is no GIF, WebP or PNG picture");
}

double AnimatedImage::frameDelay(const FrameProperties* properties) {
    // A zero is still a value: unclamped 0.0 beside clamped 0.5 gives 0, so the frame ends at 0.1
    // s.
    auto pick = [](const std::optional<FrameProperties::Delays>& delays) -> std::optional<double> {
        if (!delays) return std::nullopt;
        if (delays->unclamped) return delays->unclamped;
        return delays->clamped;
    };
    double delay = 0;
    if (properties) {
        if (auto value = pick(properties->gif))
            delay = *value;
        else if (auto webp = pick(properties->webp))
            delay = *webp;
        else if (auto apng = pick(properties->apng))
            delay = *apng;
    }
    // Browsers' rule for "as fast as possible" frames, which authors rely on.
    return delay < 0.0105 ? 0.1 : delay;
}

}  // namespace vorlith::platform
