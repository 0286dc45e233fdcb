#include "app/shell/ApplicationRendererMakers.h"

#include "app/desktop/SceneProcessRenderer.h"
#include "app/desktop/SceneRenderer.h"
#include "app/desktop/SceneRendererMaker.h"
#include "app/desktop/VideoRenderer.h"
#include "app/model/AppLanguage.h"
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

    // Live scenes play each in a scene host process of its own, which draws straight into the
    // wallpaper's window on X11, or into shared buffers the wallpaper's view shows on Wayland:
    // whatever a stranger's scene does to the driver, its scripts or its decoders, the
    // application's watchdog ends that process and shows the still. Where the window system
    // offers neither, or the host program is not installed, scenes play in this process on
    // the machine's scene device. That maker, and with it this process's device, is made at the first such scene:
    // the device is probed at start in a program of its own (SceneDeviceProbe), and a process
    // that shows no scene never loads the graphics driver, which on a device running on the
    // CPU maps a whole compiler.
    using SceneMaker = decltype(makers.scene);
    makers.scene = [made = std::make_shared<SceneMaker>(), host = SceneHostProcess::installedProgram(), &scheduler,
                    &workers](const SceneRendererRequest& request) -> std::shared_ptr<WallpaperRenderer> {
        if (!host.empty()) {
            if (auto window = platform::makeForeignFrameView()) {
                SceneProcessRenderer::Services services{
                    scheduler, host,
                    SceneHostProcess::Limits{.memoryBytes = SceneHostProcess::defaultMemoryLimit(),
                                             .nice = SceneHostProcess::defaultNiceness()},
                    SceneRenderer::scriptLanguage(AppLanguage::bestLocalization(AppLanguage::systemPreferences()))};
                return SceneProcessRenderer::make(request.scene, request.still, request.display, std::move(window),
                                                  std::move(services));
            }
        }
        if (!*made) *made = makeSceneRenderers(scheduler, workers);
        return (*made)(request);
    };

    return makers;
}

}  // namespace vorlith
