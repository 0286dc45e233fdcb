#include "platform/image/AnimatedImage.h"
#include "platform/image/ImageError.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto image = vorlith::platform::AnimatedImage::open(std::vector<std::uint8_t>(data, data + size));
        // Small canvases only: the point is the parsers, not allocating up to the cap.
        if (image->width() * image->height() > 1 << 20) return 0;
        const std::size_t frames = image->frameCount() < 8 ? image->frameCount() : 8;
        for (std::size_t i = 0; i < frames; ++i) (void)image->decodeFrame(i);
        if (frames > 1) (void)image->decodeFrame(0);
    } catch (const vorlith::platform::ImageError&) {
    }
    return 0;
}
