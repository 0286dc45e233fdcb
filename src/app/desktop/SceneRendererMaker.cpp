#include "app/desktop/SceneRendererMaker.h"

#include "app/desktop/SceneRenderer.h"
#include "app/model/AppLanguage.h"
#include "platform/gpu/ShaderDrawExecutor.h"
#include "platform/gpu/SoftwareDevice.h"
#include "scene/WEScenePipelineCache.h"
#include "scene/media/WESceneSoundPlayer.h"

#include <unistd.h>

#include <algorithm>

namespace vorlith {
namespace {

// On the software device "GPU memory" is the machine's memory: the working set is half of
// it, and never more than a discrete card of 4 GiB would offer.
std::uint64_t workingSet() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t fourGiB = std::uint64_t{4} << 30;
    if (pages <= 0 || pageSize <= 0) return fourGiB;
    return std::min(fourGiB, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2);
}

struct SceneRenderers {
    SceneRenderers()
        : device([] {
              platform::gpu::ShaderDrawExecutor::Options options;
              options.programs = platform::gpu::ShaderDrawExecutor::defaultPrograms();
              platform::gpu::DeviceProperties properties;
              properties.recommendedMaxWorkingSetSize = workingSet();
              return platform::gpu::SoftwareDevice::make(
                  {.properties = properties, .executor = std::make_shared<platform::gpu::ShaderDrawExecutor>(options)});
          }()),
          shared(device, std::make_shared<WEScenePipelineCache>(device)),
          renderWorkers(2) {}

    std::shared_ptr<platform::gpu::Device> device;
    SceneRendererShared shared;
    platform::WorkerPool renderWorkers;
};

}  // namespace

std::function<std::shared_ptr<WallpaperRenderer>(const SceneRendererRequest&)> makeSceneRenderers(
    platform::Scheduler& scheduler, platform::Workers& workers) {
    auto renderers = std::make_shared<SceneRenderers>();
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
