#pragma once

#include "app/desktop/AnimatedImageCache.h"
#include "app/desktop/RendererFactory.h"
#include "app/desktop/RendererMakers.h"
#include "app/model/services/VideoVariantStoreService.h"
#include "platform/log/Logger.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <array>
#include <chrono>
#include <memory>
#include <set>

namespace vorlith {

// The renderers the application makes for its displays. A live scene plays in the scene
// renderer, with the item's fallback renderer as its still; without a live scene (or
// without a graphics device) the fallback renderer shows: the item's live still when that
// file is whole, whatever the item's kind, else the renderer of the item's kind. Still and
// animated images are made here; videos, web pages and live scenes through `RendererMakers`.
// A kind without a maker leaves its display dark, logged once per kind. Main thread only.
class DesktopRendererFactory final : public RendererFactory {
public:
    // Every video renderer waits this long before its first, second and later new attempts.
    static constexpr std::array<platform::Duration, 3> videoRetryDelays = {
        std::chrono::seconds(2), std::chrono::seconds(10), std::chrono::seconds(60)};

    // `scheduler`, `workers` and `variants` (none: no lighter copies) must outlive the
    // factory and every renderer it makes.
    DesktopRendererFactory(platform::Scheduler& scheduler, platform::Workers& workers, RendererMakers makers = {},
                           VideoVariantStoreService* variants = nullptr);

    std::shared_ptr<WallpaperRenderer> makeRenderer(const DisplayPlayback& playback) override;

private:
    std::shared_ptr<WallpaperRenderer> fallbackRenderer(const DisplayPlayback& playback);
    void reportMissing(WallpaperKind kind);

    platform::Scheduler& scheduler_;
    platform::Workers& workers_;
    RendererMakers makers_;
    VideoVariantStoreService* variants_;
    AnimatedImageCache animatedImages_;
    std::set<WallpaperKind> reportedKinds_;
    bool reportedLiveScenes_ = false;
    platform::Logger log_;
};

}  // namespace vorlith
