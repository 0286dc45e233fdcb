/*
 * Builds two closures, one making wallpaper renderers and one taking thumbnail pictures, each with
 * a web engine made on first use and then reused. An engine that cannot be made is logged and
 * answered with nothing; since nothing is stored then, the next request tries again. Both closures
 * keep a reference to the scheduler, which must outlive them.
 */
#include "app/shell/WebRenderers.h"

#include "app/desktop/WebRenderer.h"
#include "app/shell/WebSnapshotter.h"
#include "core/models/AppPaths.h"
#include "platform/log/Logger.h"
#include "platform/web/GtkWebEngine.h"
#include "platform/windowing/GtkOffscreenStage.h"

#include <gdk/gdk.h>

#include <utility>

namespace vorlith {

std::function<std::shared_ptr<WallpaperRenderer>(const WebRendererRequest&)> makeWebRenderers(
    platform::Scheduler& scheduler) {
    // The outer pointer is shared by all copies of the returned function, so an engine made
    // through one copy serves the others too.
    auto engine = std::make_shared<std::shared_ptr<platform::WebEngine>>();
    return [engine, &scheduler](const WebRendererRequest& request) -> std::shared_ptr<WallpaperRenderer> {
        if (!*engine) {
            try {
                *engine = platform::makeGtkWebEngine(scheduler, AppPaths::standard().root / "WebKit");
            } catch (const platform::WebEngineUnavailable& error) {
                platform::Logger("App", "Web").error("{}; the display stays dark", error.what());
                return nullptr;
            }
        }
        // A display that reports no usable scale counts as 1: 2 stays 2, while 0 becomes 1.
        const double scale = request.display.backingScale > 0 ? request.display.backingScale : 1;
        auto renderer = WebRenderer::make(request.url, scale, WebRenderer::Services{**engine, scheduler, {}});
        // The renderer itself, sharing one lifetime with a hold on the engine its page runs in.
        auto holder = std::make_shared<std::pair<std::shared_ptr<platform::WebEngine>, std::shared_ptr<WebRenderer>>>(
            *engine, renderer);
        // The result points at the renderer but counts references on the pair. The pair's second
        // member is destroyed first, so the renderer lets go before the engine does.
        return std::shared_ptr<WallpaperRenderer>(holder, renderer.get());
    };
}

ThumbnailGenerator::WebSnapshotSource makeWebSnapshots(platform::Scheduler& scheduler) {
    // The stage is declared last and so destroyed first, while the engine still exists.
    struct Engine {
        std::unique_ptr<platform::WebEngine> web;
        std::unique_ptr<platform::OffscreenStage> stage;
    };
    auto engine = std::make_shared<Engine>();
    return [engine, &scheduler](const std::string& address, const std::optional<std::filesystem::path>& readAccess,
                                std::function<void(std::shared_ptr<const platform::RgbaImage>)> done) {
        if (!gdk_display_get_default()) {
            // Posted, not called directly, so that this answer too never comes from inside the
            // request.
            scheduler.post([done = std::move(done)] { done(nullptr); });
            return;
        }
        if (!engine->web) {
            try {
                engine->web = platform::makeGtkWebEngine(scheduler, std::nullopt);
            } catch (const platform::WebEngineUnavailable& error) {
                platform::Logger("App", "Web").error("{}; no thumbnail for {}", error.what(), address);
                scheduler.post([done = std::move(done)] { done(nullptr); });
                return;
            }
            engine->stage = platform::makeGtkOffscreenStage();
        }
        // The engine stays with the source: a snapshot still running when the source goes
        // keeps it through its own answer.
        WebSnapshotter::snapshot(*engine->web, *engine->stage, scheduler, address, readAccess,
                                 [engine, done = std::move(done)](std::shared_ptr<const platform::RgbaImage> picture) {
                                     done(std::move(picture));
                                 });
    };
}

}  // namespace vorlith
