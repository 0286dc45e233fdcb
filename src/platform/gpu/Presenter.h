#pragma once

#include "platform/gpu/Texture.h"

#include <cstdint>
#include <memory>

namespace vorlith::platform::gpu {

// Where presented drawables go: the desktop window of a live scene (through the windowing
// layer) or a PNG file in tests. Called on the completion thread of the command buffer
// that presented, after its commands ran, once per presented drawable.
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void present(const Texture& texture) = 0;

    // A presenter that owns the pictures it shows (a swapchain of a window's surface) hands
    // out the texture of the next frame itself; the others leave that to the drawable
    // layer, which makes one on the device.
    virtual bool providesTextures() const { return false; }
    // None when no picture can be had now (the window is gone, or every one is in use).
    virtual std::shared_ptr<Texture> nextTexture(PixelFormat format, std::uint32_t width, std::uint32_t height) {
        (void)format;
        (void)width;
        (void)height;
        return nullptr;
    }
    // A texture from `nextTexture` whose drawable went without being presented.
    virtual void dropped(const Texture& texture) { (void)texture; }
};

}  // namespace vorlith::platform::gpu
