#pragma once

#include "app/desktop/FrameRequests.h"
#include "app/desktop/RendererHostView.h"
#include "app/desktop/WallpaperRenderer.h"
#include "platform/image/ImageDecoding.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"
#include "platform/windowing/Layer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace vorlith {

// Shows a still picture decoded at the size the display needs, off the main thread. It
// decodes again only when the needed size grows or the mode switches between center and
// the others; the EXIF orientation is applied by the layer, and only captures get upright
// pixels. Pausing changes nothing. Main thread only.
class ImageRenderer final : public WallpaperRenderer, public std::enable_shared_from_this<ImageRenderer> {
public:
    struct Services {
        platform::Workers& workers;
        platform::Scheduler& scheduler;
    };

    // `displayWidth` × `displayHeight` points stand in for the view's size until it is laid out.
    static std::shared_ptr<ImageRenderer> make(std::filesystem::path file, double displayWidth, double displayHeight,
                                               double backingScale, Services services);
    ~ImageRenderer() override;

    std::shared_ptr<RendererHostView> view() const override { return hostView_; }
    void setScaleMode(ScaleMode mode) override;
    void setAudio(float, bool) override {}
    void setPaused(bool) override {}
    void mouseMoved(Point) override {}
    void tearDown() override;
    void captureFrame(FrameCompletion completion) override;

    // For tests: the layer the picture is shown in, and the request of the last decode.
    const platform::Layer& imageLayer() const { return *imageLayer_; }
    const std::optional<platform::ImageDecoding::Size>& decodedSize() const { return decodedSize_; }
    std::uint32_t orientation() const { return orientation_; }

private:
    ImageRenderer(std::filesystem::path file, double displayWidth, double displayHeight, double backingScale,
                  Services services);
    platform::ImageDecoding::Size neededSize() const;
    void decodeIfNeeded();
    void layout();

    std::filesystem::path file_;
    Services services_;
    std::shared_ptr<RendererHostView> hostView_;
    std::shared_ptr<platform::Layer> imageLayer_;
    double displayWidth_;
    double displayHeight_;
    ScaleMode scaleMode_ = ScaleMode::fill;
    bool tornDown_ = false;
    // The decode whose result is wanted; older ones finish unseen.
    std::uint64_t loadGeneration_ = 0;
    bool loading_ = false;
    std::optional<platform::ImageDecoding::Size> decodedSize_;
    // The request of the decode shown: the picture is in the layer, or on screen only.
    std::optional<platform::ImageDecoding::Size> shownSize_;
    std::uint32_t orientation_ = 1;
    FrameRequests frameRequests_;
};

}  // namespace vorlith
