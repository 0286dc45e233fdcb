#pragma once

#include "app/desktop/SceneChannel.h"
#include "platform/gpu/Device.h"
#include "platform/runtime/Scheduler.h"
#include "platform/windowing/SwapchainView.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vorlith::scenehost {

// The application's view as the scene host draws for it where frames go in shared buffers
// (on Wayland, where the host cannot reach the application's surface): frames are drawn in
// textures of the device, one per buffer, and each is written into its buffer once drawn;
// the application is then told it is whole, and shows it. A buffer is written only while it
// is the host's: from its making until it is sent, and again once the application gives it
// back. While none is, no frame is drawn. Main thread only, but for the presenter.
class BufferFrameView final : public platform::SwapchainView {
public:
    // `onDrawn` runs on the main loop of `scheduler` for each frame written whole.
    BufferFrameView(std::shared_ptr<platform::gpu::Device> device, platform::Scheduler& scheduler,
                    std::function<void(scenechannel::FrameDrawn)> onDrawn);
    ~BufferFrameView() override;

    std::shared_ptr<platform::NativeView> nativeView() const override { return nullptr; }
    std::shared_ptr<platform::gpu::Presenter> presenter() const override;
    bool isInWindow() const override { return !released_; }
    bool isReady() const override;
    std::string problem() const override { return {}; }
    // The buffers' size: what a frame must be.
    PixelSize pixelSize() const override;
    void setOnChange(std::function<void()> callback) override { onChange_ = std::move(callback); }
    void release() override;

    // The application's view was resized, hidden or shown again.
    void windowChanged(PixelSize pixels);
    // New buffers; false with `problem` when their file is not as large as they are.
    bool setBuffers(const scenechannel::FrameBuffers& buffers, std::string& problem);
    void bufferFree(const scenechannel::FrameBufferFree& free);
    // What the buffers' rows should be a multiple of for the device to draw straight into
    // them; 4 where it cannot.
    std::uint32_t rowAlignment() const;

    class Presenter;

private:
    std::shared_ptr<platform::gpu::Device> device_;
    std::shared_ptr<Presenter> presenter_;
    std::function<void()> onChange_;
    PixelSize window_;
    bool released_ = false;
};

}  // namespace vorlith::scenehost
