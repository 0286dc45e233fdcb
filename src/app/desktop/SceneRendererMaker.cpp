#include "app/desktop/SceneRendererMaker.h"

#include "app/desktop/SceneRenderer.h"
#include "app/model/AppLanguage.h"
#include "scene/WESceneEngine.h"
#include "scene/media/WESceneSoundPlayer.h"
#include "scene/resources/WEScenePipelineCache.h"

#include <exception>

namespace vorlith {
namespace {

struct SceneRenderers {
    explicit SceneRenderers(std::shared_ptr<platform::gpu::Device> device)
        : shared(device, std::make_shared<WEScenePipelineCache>(device)), renderWorkers(2) {}

    SceneRendererShared shared;
    platform::WorkerPool renderWorkers;
};

}  // namespace

SceneDevice probeSceneDevice(platform::gpu::SystemDevice made) {
    if (!made.device)
        return {.device = nullptr, .graphicsDevice = false, .reason = "no graphics device: " + made.reason};
    const auto& device = *made.device;
    const std::string language(platform::gpu::toString(device.shaderLanguage()));
    std::string refusal;
    try {
        if (made.device->makeLibrary(WESceneEngine::presentShaderSource(device.shaderLanguage()))) {
            return {.device = std::move(made.device), .graphicsDevice = true, .reason = {}};
        }
        refusal = "the device made no library";
    } catch (const std::exception& error) {
        refusal = error.what();
    }
    // The first line of a compiler's text says enough for the log.
    if (const auto end = refusal.find('\n'); end != std::string::npos) refusal.resize(end);
    return {.device = nullptr,
            .graphicsDevice = true,
            .reason = "the scene engine cannot draw on " + device.name() + ": its shaders do not compile for " +
                      language + " (" + refusal + ")"};
}

const SceneDevice& systemSceneDevice() {
    // Kept until the process ends: destroying it at exit would unload the driver while what
    // the driver made for us is still held, and gains nothing at that point.
    static const SceneDevice* const probed = new SceneDevice(probeSceneDevice(platform::gpu::makeSystemDevice()));
    return *probed;
}

std::function<std::shared_ptr<WallpaperRenderer>(const SceneRendererRequest&)> makeSceneRenderers(
    platform::Scheduler& scheduler, platform::Workers& workers) {
    const auto& device = systemSceneDevice().device;
    if (!device) return [](const SceneRendererRequest&) -> std::shared_ptr<WallpaperRenderer> { return nullptr; };
    auto renderers = std::make_shared<SceneRenderers>(device);
    return
        [renderers, &scheduler, &workers](const SceneRendererRequest& request) -> std::shared_ptr<WallpaperRenderer> {
            if (!renderers->shared.device()) return nullptr;
            // Scenes give their script memory back while the system is short of memory.
            if (!renderers->shared.watchesMemoryPressure())
                renderers->shared.watchMemoryPressure(platform::makeSystemMemoryPressureSource(scheduler));
            SceneRenderer::Services services{scheduler, workers, renderers->renderWorkers, renderers->shared};
            services.scriptLanguage =
                SceneRenderer::scriptLanguage(AppLanguage::bestLocalization(AppLanguage::systemPreferences()));
            services.makeSounds = [](std::vector<WESceneSound> sounds) {
                return std::make_shared<WESceneSoundPlayer>(std::move(sounds));
            };
            // Renderers may outlive the maker: they keep what they share alive.
            services.keepAlive = renderers;
            return SceneRenderer::make(request.scene, request.still, request.display, request.makeStill,
                                       std::move(services));
        };
}

}  // namespace vorlith
