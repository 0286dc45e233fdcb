#pragma once

#include "platform/gpu/Device.h"
#include "platform/gpu/Drawable.h"
#include "platform/gpu/PixelFormat.h"
#include "platform/gpu/Presenter.h"

#include <cstdint>
#include <memory>

namespace vorlith::platform::gpu {

// Hands out the drawables a renderer draws its frames into, as a Metal layer does, and
// limits how many may be in flight at once. A drawable is in flight from `nextDrawable`
// until its present has completed, or until it is dropped without being presented; the
// renderer keeps drawing while one is shown because up to `maximumDrawableCount` exist.
// Every drawable shows through the presenter given here. Its settings belong to the
// thread that renders; drawables may be finished on any thread and may outlive the layer.
class DrawableLayer {
public:
    static constexpr std::uint32_t defaultMaximumDrawableCount = 3;

    DrawableLayer(std::shared_ptr<Device> device, std::shared_ptr<Presenter> presenter);
    ~DrawableLayer();
    DrawableLayer(const DrawableLayer&) = delete;
    DrawableLayer& operator=(const DrawableLayer&) = delete;

    const std::shared_ptr<Device>& device() const { return device_; }

    PixelFormat pixelFormat() const { return pixelFormat_; }
    // BGRA8 or its sRGB form; throws ValidationError for any other format.
    void setPixelFormat(PixelFormat format);

    std::uint32_t drawableWidth() const { return drawableWidth_; }
    std::uint32_t drawableHeight() const { return drawableHeight_; }
    // Applies to drawables made afterwards. A side of 0 makes `nextDrawable` give none.
    void setDrawableSize(std::uint32_t width, std::uint32_t height);

    std::uint32_t maximumDrawableCount() const;
    // 2 or 3; throws ValidationError otherwise. Lowering it below the drawables in flight
    // takes none back: `nextDrawable` gives none until enough have finished.
    void setMaximumDrawableCount(std::uint32_t count);

    // A new drawable of the current format and size, with a render-target texture made on
    // the device; none when every drawable is in flight, the size is empty or the device
    // cannot make the texture.
    std::shared_ptr<Drawable> nextDrawable();
    std::uint32_t drawablesInFlight() const;

    struct Pool;

private:
    std::shared_ptr<Device> device_;
    std::shared_ptr<Presenter> presenter_;
    PixelFormat pixelFormat_ = PixelFormat::bgra8Unorm;
    std::uint32_t drawableWidth_ = 0;
    std::uint32_t drawableHeight_ = 0;
    // Shared with the drawables, which give their place back when they finish.
    std::shared_ptr<Pool> pool_;
};

}  // namespace vorlith::platform::gpu
