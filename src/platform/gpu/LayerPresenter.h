#pragma once

#include "platform/gpu/Presenter.h"
#include "platform/image/RgbaImage.h"
#include "platform/runtime/Scheduler.h"
#include "platform/windowing/Layer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorlith::platform::gpu {

// Shows presented drawables in a desktop window's layer: each frame becomes an RgbaImage
// of its display values on the completion thread, and becomes the layer's `contents` on
// the main thread, where `onPresented` then lets the window redraw. Frames that arrive
// while one still waits for the main thread replace it, so a busy main thread holds at
// most one frame. A layer destroyed meanwhile is left alone. Cheap enough for every frame
// of a full-screen scene: 8-bit drawables are read in place and reordered straight into a
// picture, and pictures the layer has let go of are written again instead of being made
// anew. The scheduler must outlive the presenter until `detach` is called: frames still in
// flight on a device's queue may arrive after their owner is gone, and are then dropped.
class LayerPresenter final : public Presenter {
public:
    LayerPresenter(Scheduler& mainThread, std::weak_ptr<Layer> layer, std::function<void()> onPresented = {});
    ~LayerPresenter() override;
    LayerPresenter(const LayerPresenter&) = delete;
    LayerPresenter& operator=(const LayerPresenter&) = delete;

    void present(const Texture& texture) override;

    // From now on frames are dropped and nothing reaches the scheduler or the layer. On the
    // main thread, by the owner when it stops; a frame being handed over meanwhile finishes
    // first.
    void detach();

    // Pictures made so far, reused ones not counted.
    std::size_t picturesMade() const;

    struct Mailbox;

private:
    std::shared_ptr<RgbaImage> picture(std::int64_t width, std::int64_t height);

    Scheduler& mainThread_;
    // Shared with the posted task, which may run after the presenter is gone.
    std::shared_ptr<Mailbox> mailbox_;
    // Pictures this presenter made; one is free again once only this list holds it.
    mutable std::mutex poolMutex_;
    std::vector<std::shared_ptr<RgbaImage>> pool_;
    std::size_t made_ = 0;
};

}  // namespace vorlith::platform::gpu
