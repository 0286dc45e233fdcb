#pragma once

#include "app/desktop/AnimatedImageCache.h"
#include "app/desktop/RendererFactory.h"
#include "app/desktop/VideoRenderer.h"
#include "platform/log/Logger.h"
#include "platform/media/GstLoopingPlayer.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

namespace vorlith {

// The renderers the application makes for its displays. A whole live still shows as a
// still picture whatever the item's kind; otherwise the item's kind decides: still images,
// animated images and videos have renderers. Web pages and live scenes have none yet: a
// display that shows one stays dark (a live scene shows its still or its item's own
// content), and the first such request of each kind is logged. Main thread only.
class DesktopRendererFactory final : public RendererFactory {
public:
    // `scheduler` and `workers` must outlive the factory and every renderer it makes.
    DesktopRendererFactory(platform::Scheduler& scheduler, platform::Workers& workers);

    std::shared_ptr<WallpaperRenderer> makeRenderer(const DisplayPlayback& playback) override;

    // Makes the renderer of a web item; while unset, web items have none.
    std::function<std::shared_ptr<WallpaperRenderer>(const DisplayPlayback&)> makeWebRenderer;

private:
    std::shared_ptr<WallpaperRenderer> fallbackRenderer(const DisplayPlayback& playback);
    void reportMissing(WallpaperKind kind);

    platform::Scheduler& scheduler_;
    platform::Workers& workers_;
    AnimatedImageCache animatedImages_;
    platform::GstVideoPlayers videoPlayers_;
    VideoFailureReports videoFailureReports_;
    std::set<WallpaperKind> reportedKinds_;
    bool reportedLiveScenes_ = false;
    platform::Logger log_;
};

}  // namespace vorlith
