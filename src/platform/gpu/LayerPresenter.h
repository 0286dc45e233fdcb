#pragma once

#include "platform/gpu/Presenter.h"
#include "platform/runtime/Scheduler.h"
#include "platform/windowing/Layer.h"

#include <functional>
#include <memory>

namespace vorlith::platform::gpu {

// Shows presented drawables in a desktop window's layer: each frame becomes an RgbaImage
// of its display values on the completion thread, and becomes the layer's `contents` on
// the main thread, where `onPresented` then lets the window redraw. Frames that arrive
// while one still waits for the main thread replace it, so a busy main thread holds at
// most one frame. A layer destroyed meanwhile is left alone. The scheduler must outlive
// the presenter and the command buffers that present through it.
class LayerPresenter final : public Presenter {
public:
    LayerPresenter(Scheduler& mainThread, std::weak_ptr<Layer> layer, std::function<void()> onPresented = {});
    ~LayerPresenter() override;
    LayerPresenter(const LayerPresenter&) = delete;
    LayerPresenter& operator=(const LayerPresenter&) = delete;

    void present(const Texture& texture) override;

    struct Mailbox;

private:
    Scheduler& mainThread_;
    // Shared with the posted task, which may run after the presenter is gone.
    std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace vorlith::platform::gpu
