#pragma once

#include "app/desktop/AnimatedImageCache.h"
#include "app/desktop/FrameRequests.h"
#include "app/desktop/RendererHostView.h"
#include "app/desktop/WallpaperRenderer.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"
#include "platform/windowing/Layer.h"
#include "platform/windowing/ScaledFrameView.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace vorlith {

// Shows an animated GIF, WebP or PNG (a single-frame file as a still). Small animations
// step through the frame array decoded once for every display; large ones decode one frame
// ahead on a worker while the current one shows. A frame shown on time is followed at its
// own due time (its delay after the previous due time), so the main loop's lateness in
// firing timers does not add up over the frames; a frame that goes up late (its decode was
// not ready, or the animation was paused) starts the count again from the moment it is
// shown: late frames are never caught up. Starts paused; main thread only.
class GIFRenderer final : public WallpaperRenderer, public std::enable_shared_from_this<GIFRenderer> {
public:
    struct Services {
        AnimatedImageCache& cache;
        platform::Workers& workers;
        platform::Scheduler& scheduler;
        // Where the window system can scale frames itself: a view the frames go to at their
        // own size, so that the window is not painted again for each one. None (or a maker
        // that gives none) shows them as the frame layer's contents.
        std::function<std::shared_ptr<platform::ScaledFrameView>()> makeFrameView = platform::makeScaledFrameView;
    };

    static std::shared_ptr<GIFRenderer> make(std::filesystem::path file, double backingScale, Services services);
    ~GIFRenderer() override;

    std::shared_ptr<RendererHostView> view() const override { return hostView_; }
    void setScaleMode(ScaleMode mode) override;
    void setAudio(float, bool) override {}
    void setPaused(bool paused) override;
    void mouseMoved(Point) override {}
    void tearDown() override;
    // Always the animation's first frame, whatever is on screen.
    void captureFrame(FrameCompletion completion) override;

    // For tests and benchmarks: called each time a frame after the first goes up.
    std::function<void()> onFrameShown;

    // For tests: the layer the frames are shown in (as its contents, or through the view it
    // holds), and the frame on screen.
    const platform::Layer& frameLayer() const { return *frameLayer_; }
    std::size_t frameIndex() const { return index_; }

private:
    GIFRenderer(std::filesystem::path file, double backingScale, Services services);
    void load();
    void failOpening();
    void didOpen(const AnimatedImageHeader& header);
    void show(const AnimationFrame& frame);
    void scheduleNextFrame();
    // `onTime` when the timer found the frame ready; otherwise the delay counts from now.
    void advance(bool onTime = true);
    void prefetchNextFrame();
    void didPrefetch(std::size_t index, AnimationFrame frame);

    std::filesystem::path file_;
    Services services_;
    std::shared_ptr<RendererHostView> hostView_;
    std::shared_ptr<platform::Layer> frameLayer_;
    std::shared_ptr<platform::ScaledFrameView> frameView_;
    ScaleMode scaleMode_ = ScaleMode::fill;
    bool paused_ = true;
    bool tornDown_ = false;
    std::shared_ptr<AnimatedImageCache::Entry> shared_;
    bool opening_ = true;
    FrameRequests frameRequests_;
    std::optional<AnimatedImageHeader> header_;
    // Streaming mode's own decoder, used by one background decode at a time.
    std::shared_ptr<platform::AnimatedImage> streamer_;
    std::optional<std::vector<AnimationFrame>> frames_;
    std::size_t index_ = 0;
    platform::Timer timer_;
    struct Prefetched {
        std::size_t index;
        AnimationFrame frame;  // nothing when that frame failed to decode
    };
    std::optional<Prefetched> nextFrame_;
    bool decodingNext_ = false;
    bool frameDue_ = false;
    // When the frame on screen was due, while the animation runs on time; the next frame is
    // due its delay later. Nothing after a late frame or a pause: the delay counts from now.
    std::optional<platform::ContinuousInstant> shownDue_;
    platform::ContinuousInstant nextDue_{};
};

}  // namespace vorlith
