// A generated live scene (a keyframed layer with an effect, a scripted layer, a layer that
// follows the pointer, particles, a text) played by the application's scene renderer at
// 1920 × 1080 on the software device for 20 s, against the same scene's still shown by the
// still renderer for 20 s, at full and at half render scale. Reports the frames drawn and
// the frame rate the setting asks for, the percentiles of the time between frames and of
// each frame's GPU time, and the process's CPU% for both. The renderer's slow-frame rule is kept out of the run (it is
// reported through the GPU times): a software device at 1920 × 1080 may pass its 50 ms.

#include "app/desktop/ImageRenderer.h"
#include "app/desktop/SceneRenderer.h"
#include "app/desktop/SceneRendererTestScene.h"
#include "app/systemwallpaper/StillCompositor.h"
#include "platform/gpu/ShaderDrawExecutor.h"
#include "platform/gpu/SoftwareDevice.h"
#include "platform/runtime/MainLoop.h"
#include "scene/WEScenePipelineCache.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

using namespace vorlith;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double width = 1920;
constexpr double height = 1080;
constexpr auto playFor = std::chrono::seconds(20);

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the main context until `done` holds or `limit` passes; a tenth-second wake-up keeps
// an idle context from blocking past the limit.
void iterate(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    const guint wake = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void sceneRendererLive1080p(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("vorlith-scene-renderer-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    testing::SceneRendererTestScene::write(root / "item" / "scene", root / "assets");

    platform::MainLoop loop;
    platform::WorkerPool workers(2);
    platform::WorkerPool renderWorkers(1);
    platform::gpu::ShaderDrawExecutor::Options options;
    options.programs = platform::gpu::ShaderDrawExecutor::defaultPrograms();
    const auto device = platform::gpu::SoftwareDevice::make(
        {.properties = {}, .executor = std::make_shared<platform::gpu::ShaderDrawExecutor>(options)});
    SceneRendererShared shared(device, std::make_shared<WEScenePipelineCache>(device));
    std::mutex mutex;
    std::vector<double> gpuTimes;
    SceneRenderer::Services services{loop, workers, renderWorkers, shared};
    services.gpuTime = [&](const platform::gpu::CommandBuffer& buffer) {
        const double seconds = buffer.gpuEndTime() - buffer.gpuStartTime();
        std::lock_guard lock(mutex);
        gpuTimes.push_back(seconds);
        // Measured here, not judged: the slow-frame rule would end the run it measures.
        return 0.0;
    };
    DisplayInfo display;
    display.frame = Rect{0, 0, width, height};
    display.backingScale = 1;
    const auto renderer = SceneRenderer::make(LiveScene{root / "item" / "scene", root / "assets", 0}, nullptr, display,
                                              nullptr, std::move(services));
    renderer->view()->setFrameSize(width, height);
    // The quality setting's render scale: 100 draws every pixel, 50 a quarter of them.
    Performance performance;
    performance.renderScale = static_cast<double>(state.range(0)) / 100;
    renderer->setPerformance(performance);
    renderer->setPaused(false);
    // The first frames compile the scene's shaders; they are not measured.
    iterate([&] { return renderer->failed() || renderer->framesDone() >= 10; }, std::chrono::minutes(3));
    if (renderer->failed() || !renderer->isLive() || renderer->framesDone() < 10) {
        std::fprintf(stderr, "loaded %d live %d frames %lld resting %d link paused %d\n", renderer->hasEngine(),
                     renderer->isLive(), static_cast<long long>(renderer->framesDone()), renderer->isResting(),
                     renderer->displayLink().isPaused());
        state.SkipWithError("the scene did not play live");
        return;
    }
    {
        std::lock_guard lock(mutex);
        gpuTimes.clear();
    }

    std::vector<double> intervals;
    double liveCpu = 0, liveSeconds = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const std::int64_t startFrames = renderer->framesDone();
        std::int64_t seen = startFrames;
        auto last = Clock::now();
        const double cpu = cpuSeconds();
        const auto start = Clock::now();
        iterate(
            [&] {
                if (renderer->framesDone() != seen) {
                    const auto now = Clock::now();
                    intervals.push_back(std::chrono::duration<double, std::milli>(now - last).count());
                    last = now;
                    seen = renderer->framesDone();
                }
                return Clock::now() - start >= playFor;
            },
            playFor + std::chrono::seconds(1));
        liveSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        liveCpu = cpuSeconds() - cpu;
        frames = renderer->framesDone() - startFrames;
    }

    // The reference: the same scene's still, as the still renderer shows it.
    std::optional<platform::RgbaImage> stillImage;
    bool answered = false;
    renderer->captureFrame([&](FrameImage image) {
        answered = true;
        if (image) stillImage = *image;
    });
    iterate([&] { return answered; }, std::chrono::seconds(30));
    renderer->tearDown();
    const fs::path stillFile = root / "live-still.jpg";
    double stillCpu = 0, stillSeconds = 0;
    if (stillImage && StillCompositor::writeStill(*stillImage, width, height, ScaleMode::fill, stillFile)) {
        const auto still = ImageRenderer::make(stillFile, width, height, 1, ImageRenderer::Services{workers, loop});
        still->view()->setFrameSize(width, height);
        still->setPaused(false);
        const double cpu = cpuSeconds();
        const auto start = Clock::now();
        iterate([&] { return Clock::now() - start >= playFor; }, playFor + std::chrono::seconds(1));
        stillSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        stillCpu = cpuSeconds() - cpu;
        still->tearDown();
    } else {
        state.SkipWithError("no still of the scene");
    }

    std::vector<double> gpuMs;
    {
        std::lock_guard lock(mutex);
        for (double seconds : gpuTimes) gpuMs.push_back(seconds * 1000);
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["fps"] = liveSeconds > 0 ? static_cast<double>(frames) / liveSeconds : 0;
    state.counters["fps_setting"] = 30;
    state.counters["frame_p50_ms"] = percentile(intervals, 0.5);
    state.counters["frame_p95_ms"] = percentile(intervals, 0.95);
    state.counters["frame_p99_ms"] = percentile(intervals, 0.99);
    state.counters["gpu_p50_ms"] = percentile(gpuMs, 0.5);
    state.counters["gpu_p95_ms"] = percentile(gpuMs, 0.95);
    state.counters["cpu_pct"] = liveSeconds > 0 ? 100 * liveCpu / liveSeconds : 0;
    state.counters["still_cpu_pct"] = stillSeconds > 0 ? 100 * stillCpu / stillSeconds : 0;
    state.counters["x_still_cpu"] = stillCpu > 0 ? liveCpu / stillCpu : 0;
    std::error_code error;
    fs::remove_all(root, error);
}
BENCHMARK(sceneRendererLive1080p)->Arg(100)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
