#pragma once

#include "platform/gpu/Presenter.h"
#include "platform/gpu/Texture.h"

#include <atomic>
#include <memory>

namespace vorlith::platform::gpu {

// A texture to draw a frame into, shown by its presenter once a command buffer that
// presents it completes. A drawable is presented at most once.
class Drawable {
public:
    Drawable(std::shared_ptr<Texture> texture, std::shared_ptr<Presenter> presenter)
        : texture_(std::move(texture)), presenter_(std::move(presenter)) {}

    const std::shared_ptr<Texture>& texture() const { return texture_; }
    Presenter& presenter() const { return *presenter_; }

    // True the first time: a command buffer claims the drawable for its present.
    [[nodiscard]] bool claimForPresent() { return !claimed_.exchange(true); }

private:
    std::shared_ptr<Texture> texture_;
    std::shared_ptr<Presenter> presenter_;
    std::atomic<bool> claimed_{false};
};

}  // namespace vorlith::platform::gpu
