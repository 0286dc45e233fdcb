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

    // Live scenes play on the machine's scene device, behind the still they start from. The
    // maker, and with it this process's device, is made at the first scene: the device is
    // probed at start in a program of its own (SceneDeviceProbe), and a process that shows
    // no scene never loads the graphics driver, which on a device running on the CPU maps a
    // whole compiler. Starting the driver at the first scene takes a few tenths of a second
    // on such a device, once.
    using SceneMaker = decltype(makers.scene);
    makers.scene = [made = std::make_shared<SceneMaker>(), &scheduler,
                    &workers](const SceneRendererRequest& request) -> std::shared_ptr<WallpaperRenderer> {
        if (!*made) *made = makeSceneRenderers(scheduler, workers);
        return (*made)(request);
    };

    return makers;
}

}  // namespace vorlith
