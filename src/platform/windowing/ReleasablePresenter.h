#pragma once

#include "platform/gpu/Presenter.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vorlith::platform {

// Stands in front of a window's swapchain so that the window can go while a renderer still
// draws for it. Every texture it hands out is followed by a present or a drop; `release`
// stops handing out more, waits for those, and only then destroys the target (swapchain,
// then surface), so neither is destroyed under a frame the GPU is drawing. Any thread.
class ReleasablePresenter final : public gpu::Presenter {
public:
    explicit ReleasablePresenter(std::shared_ptr<gpu::Presenter> target);
    ~ReleasablePresenter() override;
    ReleasablePresenter(const ReleasablePresenter&) = delete;
    ReleasablePresenter& operator=(const ReleasablePresenter&) = delete;

    bool providesTextures() const override { return true; }
    // None once released.
    std::shared_ptr<gpu::Texture> nextTexture(gpu::PixelFormat format, std::uint32_t width,
                                              std::uint32_t height) override;
    void present(const gpu::Texture& texture) override;
    void dropped(const gpu::Texture& texture) override;

    // Lets go of the target once every frame drawing into it has finished. False when frames
    // still held it after `limit`: the target is then never destroyed (a stuck driver must
    // not take the process with it), only let go of.
    bool release(std::chrono::milliseconds limit);
    bool isReleased() const;
    // Textures handed out and neither presented nor dropped yet.
    std::uint32_t texturesOut() const;

private:
    void settle();

    mutable std::mutex mutex_;
    std::condition_variable settled_;
    std::shared_ptr<gpu::Presenter> target_;
    std::uint32_t out_ = 0;
    bool released_ = false;
};

}  // namespace vorlith::platform
