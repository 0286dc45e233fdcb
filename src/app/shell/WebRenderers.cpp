#include "app/shell/WebRenderers.h"

#include "app/desktop/WebRenderer.h"
#include "core/models/AppPaths.h"
#include "platform/web/GtkWebEngine.h"

#include <utility>

namespace vorlith {

std::function<std::shared_ptr<WallpaperRenderer>(const WebRendererRequest&)> makeWebRenderers(
    platform::Scheduler& scheduler) {
    auto engine = std::make_shared<std::shared_ptr<platform::WebEngine>>();
    return [engine, &scheduler](const WebRendererRequest& request) -> std::shared_ptr<WallpaperRenderer> {
        if (!*engine) *engine = platform::makeGtkWebEngine(scheduler, AppPaths::standard().root / "WebKit");
        const double scale = request.display.backingScale > 0 ? request.display.backingScale : 1;
        auto renderer = WebRenderer::make(request.url, scale, WebRenderer::Services{**engine, scheduler, {}});
        // The renderer itself, sharing one lifetime with a hold on the engine its page runs in.
        auto holder = std::make_shared<std::pair<std::shared_ptr<platform::WebEngine>, std::shared_ptr<WebRenderer>>>(
            *engine, renderer);
        return std::shared_ptr<WallpaperRenderer>(holder, renderer.get());
    };
}

}  // namespace vorlith
