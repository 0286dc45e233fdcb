#pragma once

#include "platform/gpu/Device.h"
#include "platform/windowing/SwapchainView.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vorlith::scenehost {

// The application's wallpaper window, as the scene host draws into it: a swapchain on the
// X11 window whose id the application handed over, through a display connection of the
// host's own. Its size is what the application says it is; the window is the
// application's to place, show and destroy. None, with `problem`, when no surface can be
// made on it. Main thread only, but for the presenter.
class ForeignWindowView final : public platform::SwapchainView {
public:
    static std::shared_ptr<ForeignWindowView> make(const std::shared_ptr<platform::gpu::Device>& device,
                                                   std::uint64_t window, std::string& problem);
    ~ForeignWindowView() override;

    std::shared_ptr<platform::NativeView> nativeView() const override { return nullptr; }
    std::shared_ptr<platform::gpu::Presenter> presenter() const override;
    bool isInWindow() const override { return !released_; }
    bool isReady() const override;
    std::string problem() const override { return {}; }
    PixelSize pixelSize() const override { return pixels_; }
    void setOnChange(std::function<void()> callback) override { onChange_ = std::move(callback); }
    void release() override;

    // The application resized the window, or showed it again.
    void windowChanged(PixelSize pixels);

    struct Connection;

private:
    ForeignWindowView() = default;

    std::unique_ptr<Connection> connection_;
    std::shared_ptr<platform::gpu::Presenter> presenter_;
    std::function<void()> onChange_;
    PixelSize pixels_;
    bool released_ = false;
};

}  // namespace vorlith::scenehost
