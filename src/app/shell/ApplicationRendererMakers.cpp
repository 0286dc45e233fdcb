#include "app/shell/ApplicationRendererMakers.h"

#include "app/desktop/SceneRendererMaker.h"
#include "app/desktop/VideoRenderer.h"
#include "app/shell/WebRenderers.h"
#include "platform/media/GstLoopingPlayer.h"

namespace vorlith {

RendererMakers applicationRendererMakers(platform::Scheduler& scheduler, platform::Workers& workers) {
    RendererMakers makers;

    // Videos play on GStreamer, drawn straight into the desktop windows where the window
    // system allows; the failure reports are shared by all of them so a file that keeps
    // failing is reported at the pace its renderers agree on.
    makers.video = [players = std::make_shared<platform::GstVideoPlayers>(scheduler, workers,
                                                                          platform::VideoOutput::windowWhereSupported),
                    reports = std::make_shared<VideoFailureReports>(),
                    &scheduler](const VideoRendererRequest& request) -> std::shared_ptr<WallpaperRenderer> {
        return VideoRenderer::make(request.url, request.display,
                                   request.variants ? request.variants->provider() : nullptr, request.retryDelays,
                                   VideoRenderer::Services{*players, scheduler, *reports});
    };

    // Web pages run in WebKitGTK, all displays' pages in one web engine.
    makers.web = makeWebRenderers(scheduler);

    // Live scenes play on the software GPU device, behind the still they start from.
    makers.scene = makeSceneRenderers(scheduler, workers);

    return makers;
}

}  // namespace vorlith
