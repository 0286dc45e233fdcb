#pragma once

#include "platform/gpu/Presenter.h"
#include "platform/image/RgbaImage.h"
#include "platform/runtime/Scheduler.h"
#include "platform/windowing/Layer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorlith {

// Shows a live scene's presented drawables in its layer, as the generic layer presenter
// does (each frame becomes the layer's `contents` on the main thread, frames waiting for a
// busy main thread collapse into the latest, a destroyed layer is left alone), but cheaply
// enough for every frame of a full-screen scene: 8-bit drawables are read in place and
// reordered straight into a picture, and pictures the layer has let go of are written
// again instead of being allocated anew. The scheduler must outlive the presenter and the
// command buffers that present through it.
class SceneFramePresenter final : public platform::gpu::Presenter {
public:
    SceneFramePresenter(platform::Scheduler& mainThread, std::weak_ptr<platform::Layer> layer,
                        std::function<void()> onPresented = {});
    ~SceneFramePresenter() override;
    SceneFramePresenter(const SceneFramePresenter&) = delete;
    SceneFramePresenter& operator=(const SceneFramePresenter&) = delete;

    void present(const platform::gpu::Texture& texture) override;

    // Pictures made so far, reused ones not counted.
    std::size_t picturesMade() const;

    struct Mailbox;

private:
    std::shared_ptr<platform::RgbaImage> picture(std::int64_t width, std::int64_t height);

    platform::Scheduler& mainThread_;
    std::shared_ptr<Mailbox> mailbox_;
    // Pictures this presenter made; one is free again once only this list holds it.
    mutable std::mutex poolMutex_;
    std::vector<std::shared_ptr<platform::RgbaImage>> pool_;
    std::size_t made_ = 0;
};

}  // namespace vorlith
