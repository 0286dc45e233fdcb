/*
 * Picks the renderer for what a display is to play: a live scene first, then a whole live still,
 * then the item's own kind. `makeRenderer` builds the fallback before it asks for a scene, so the
 * request can carry it and the same object is returned when no scene comes. The scene, video and
 * web makers are handed in and may be empty; each such gap is logged once per factory.
 */
#include "app/desktop/DesktopRendererFactory.h"

#include "app/desktop/GIFRenderer.h"
#include "app/desktop/ImageRenderer.h"
#include "core/live/LiveStill.h"
#include "platform/base/BuildInfo.h"

#include <variant>

namespace vorlith {

DesktopRendererFactory::DesktopRendererFactory(platform::Scheduler& scheduler, platform::Workers& workers,
                                               RendererMakers makers, VideoVariantStoreService* variants)
    : scheduler_(scheduler),
      workers_(workers),
      makers_(std::move(makers)),
      variants_(variants),
      animatedImages_(workers, scheduler),
      log_(buildinfo::bundleIdentifier, "Renderers") {}

std::shared_ptr<WallpaperRenderer> DesktopRendererFactory::makeRenderer(const DisplayPlayback& playback) {
    if (!playback.item || !playback.entryURL) return nullptr;
    if (!playback.liveScene) return fallbackRenderer(playback);
    auto still = fallbackRenderer(playback);
    if (makers_.scene) {
        // The scene renderer may outlive this call, never the factory: the wallpaper
        // manager that owns the factory tears every renderer down before it goes.
        auto makeStill = [this, playback] { return fallbackRenderer(playback); };
        // A maker may also give null for this scene, in which case the still below is shown
        // without a notice.
        if (auto scene = makers_.scene(SceneRendererRequest{*playback.liveScene, still, playback.display, makeStill}))
            return scene;
    } else if (!reportedLiveScenes_) {
        reportedLiveScenes_ = true;
        log_.notice("Live scenes cannot play in this build; showing their stills or their items' own content");
    }
    return still;
}

std::shared_ptr<WallpaperRenderer> DesktopRendererFactory::fallbackRenderer(const DisplayPlayback& playback) {
    const WallpaperItem& item = *playback.item;
    const DisplayInfo& display = playback.display;
    const auto& liveStill = playback.liveStill;
    const double width = display.frame.width;
    const double height = display.frame.height;
    const double scale = display.backingScale > 0 ? display.backingScale : 1;
    // Comes before the item's kind, so a whole still is shown as an image even when the item is a
    // video or a web page.
    if (liveStill && LiveStill::isWhole(*liveStill))
        return ImageRenderer::make(*liveStill, width, height, scale, ImageRenderer::Services{workers_, scheduler_});
    // Null when the entry is a web address; the file kinds then break out to the error at the end.
    const auto* file = std::get_if<std::filesystem::path>(&*playback.entryURL);
    switch (item.kind) {
        case WallpaperKind::image:
            if (!file) break;
            return ImageRenderer::make(*file, width, height, scale, ImageRenderer::Services{workers_, scheduler_});
        case WallpaperKind::gif:
            if (!file) break;
            // The GIF renderers this factory makes get the same cache, so displays showing one
            // file share its decode.
            return GIFRenderer::make(*file, scale, GIFRenderer::Services{animatedImages_, workers_, scheduler_});
        case WallpaperKind::video:
            if (!file) break;
            if (!makers_.video) {
                reportMissing(item.kind);
                return nullptr;
            }
            return makers_.video(
                VideoRendererRequest{*file, display, variants_, {videoRetryDelays.begin(), videoRetryDelays.end()}});
        case WallpaperKind::web:
            if (!makers_.web) {
                reportMissing(item.kind);
                return nullptr;
            }
            return makers_.web(WebRendererRequest{*playback.entryURL, display});
    }
    // A file item whose entry is a web address: the library never makes one.
    log_.error("No file to show for {}", item.name);
    return nullptr;
}

void DesktopRendererFactory::reportMissing(WallpaperKind kind) {
    // `insert` reports false for a kind already in the set, which keeps later displays from
    // repeating the notice.
    if (!reportedKinds_.insert(kind).second) return;
    log_.notice("Items of kind {} cannot play in this build; displays showing one stay dark", toString(kind));
}

}  // namespace vorlith
