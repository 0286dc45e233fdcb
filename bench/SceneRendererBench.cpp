// A generated live scene (a keyframed layer with an effect, a scripted layer, a layer that
// follows the pointer, particles, a text) on the machine's Vulkan device (the GPU, else
// lavapipe), at 1920 × 1080 and 3840 × 2160.
//
// sceneRendererLive: the application's scene renderer plays it for 20 s against the same
// scene's still shown by the still renderer for 20 s. Reports the frames drawn and the frame
// rate the setting asks for, the percentiles of the time between frames and of each frame's
// GPU time, and the process's CPU % for both, with their ratio. The renderer's slow-frame rule
// is kept out of the run (it is reported through the GPU times).
//
// sceneEngineOwnCpu: the scene engine alone, frame after frame, as the renderer's render queue
// drives it: the calling thread's CPU time for everything before the queue submit (the
// scripts' exchange, animation, uniforms and encoding of the frame's commands), which is what
// a user with a real GPU pays per frame, against the 2 ms target.

#include "app/desktop/ImageRenderer.h"
#include "app/desktop/SceneRenderer.h"
#include "app/desktop/SceneRendererEngine.h"
#include "app/desktop/SceneRendererTestScene.h"
#include "app/systemwallpaper/StillCompositor.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/SystemDevice.h"
#include "platform/gpu/TextureDescriptor.h"
#include "platform/image/PngEncoder.h"
#include "platform/image/RgbaImage.h"
#include "platform/runtime/MainLoop.h"
#include "scene/resources/WEScenePipelineCache.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <vector>

namespace {

using namespace vorlith;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto playFor = std::chrono::seconds(20);
// Frames the engine alone draws, after the first ten.
constexpr int engineFrames = 300;
// What the application may spend of its own per frame at 1920 × 1080.
constexpr double ownCpuTargetMs = 2.0;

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

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The one device of the run, as the application makes it.
const std::shared_ptr<platform::gpu::Device>& systemDevice() {
    static const platform::gpu::SystemDevice made = [] {
        auto device = platform::gpu::makeSystemDevice();
        if (!device.device) std::fprintf(stderr, "no device: %s\n", device.reason.c_str());
        return device;
    }();
    return made.device;
}

fs::path writeScene() {
    const fs::path root = fs::temp_directory_path() / ("vorlith-scene-renderer-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    testing::SceneRendererTestScene::write(root / "item" / "scene", root / "assets");
    return root;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void sceneRendererLive(benchmark::State& state) {
    const double width = static_cast<double>(state.range(0));
    const double height = static_cast<double>(state.range(1));
    const auto& device = systemDevice();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const fs::path root = writeScene();

    platform::MainLoop loop;
    platform::WorkerPool workers(2);
    platform::WorkerPool renderWorkers(1);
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
    state.counters["x_fps_setting"] = liveSeconds > 0 ? static_cast<double>(frames) / liveSeconds / 30 : 0;
    std::error_code error;
    fs::remove_all(root, error);
}
BENCHMARK(sceneRendererLive)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->ArgNames({"width", "height"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void sceneEngineOwnCpu(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const auto& device = systemDevice();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const fs::path root = writeScene();
    SceneEngineBuild build;
    build.device = device;
    build.project = root / "item" / "scene";
    build.assets = root / "assets";
    build.cache = std::make_shared<WEScenePipelineCache>(device);
    build.textureBudget = static_cast<std::int64_t>(device->recommendedMaxWorkingSetSize() / 2);
    build.shouldContinue = [] { return true; };
    std::shared_ptr<SceneRendererEngine> engine;
    try {
        engine = buildWESceneEngine(build);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    const auto queue = device->makeCommandQueue();
    // Two drawables in turn, as a swapchain hands them out; at most two frames in flight.
    std::vector<std::shared_ptr<platform::gpu::Texture>> drawables;
    for (int i = 0; i < 2; ++i) {
        auto descriptor =
            platform::gpu::TextureDescriptor::texture2D(platform::gpu::PixelFormat::bgra8Unorm, width, height, false);
        descriptor.usage = platform::gpu::TextureUsage::renderTarget;
        descriptor.storageMode = platform::gpu::StorageMode::private_;
        drawables.push_back(device->makeTexture(descriptor));
    }
    std::deque<std::shared_ptr<platform::gpu::CommandBuffer>> inFlight;
    std::int64_t frame = 0;
    std::vector<double> ownMs;
    const auto drawFrame = [&](bool measured) {
        if (inFlight.size() >= 2) {
            inFlight.front()->waitUntilCompleted();
            inFlight.pop_front();
        }
        const double time = static_cast<double>(frame) / 30;
        const double cpu = threadCpuSeconds();
        auto buffer = queue->makeCommandBuffer();
        // The pointer moves every frame, as over a desktop in use.
        engine->setPointer(Point{static_cast<double>(frame % 100) * width / 100, height / 2.0});
        engine->render(time, drawables[static_cast<std::size_t>(frame % 2)], *buffer);
        const double own = threadCpuSeconds() - cpu;
        buffer->commit();
        inFlight.push_back(std::move(buffer));
        if (measured) ownMs.push_back(own * 1000);
        ++frame;
    };
    // The first frames make the pipelines and buffers; they are not measured.
    for (int i = 0; i < 10; ++i) drawFrame(false);
    const double cpu = cpuSeconds();
    const auto start = Clock::now();
    for (auto _ : state) {
        for (int i = 0; i < engineFrames; ++i) drawFrame(true);
        while (!inFlight.empty()) {
            inFlight.front()->waitUntilCompleted();
            inFlight.pop_front();
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double processCpu = cpuSeconds() - cpu;
    // The last frame, read back once, to look at beside the figures.
    if (auto image = platform::RgbaImage::create(width, height)) {
        const auto bytes = drawables[static_cast<std::size_t>((frame - 1) % 2)]->inspectLevel(0);
        auto pixels = image->pixels();
        for (std::size_t i = 0; i + 3 < bytes.size() && i + 3 < pixels.size(); i += 4) {
            pixels[i] = bytes[i + 2];
            pixels[i + 1] = bytes[i + 1];
            pixels[i + 2] = bytes[i];
            pixels[i + 3] = 255;
        }
        const fs::path file = fs::temp_directory_path() /
                              ("vorlith-bench-scene-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
        platform::writePng(*image, file);
        std::fprintf(stderr, "the last frame: %s\n", file.c_str());
    }
    const double mean = ownMs.empty() ? 0 : std::accumulate(ownMs.begin(), ownMs.end(), 0.0) / ownMs.size();
    state.counters["frames"] = static_cast<double>(ownMs.size());
    state.counters["own_cpu_mean_ms"] = mean;
    state.counters["own_cpu_p50_ms"] = percentile(ownMs, 0.5);
    state.counters["own_cpu_p95_ms"] = percentile(ownMs, 0.95);
    state.counters["own_cpu_target_ms"] = ownCpuTargetMs;
    state.counters["x_own_cpu_target"] = mean / ownCpuTargetMs;
    // Unpaced: as fast as the device finishes frames, with everything the process spends.
    state.counters["unpaced_fps"] = seconds > 0 ? static_cast<double>(ownMs.size()) / seconds : 0;
    state.counters["unpaced_cpu_ms_per_frame"] = ownMs.empty() ? 0 : processCpu * 1000 / ownMs.size();
    engine.reset();
    std::error_code error;
    fs::remove_all(root, error);
}
BENCHMARK(sceneEngineOwnCpu)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->ArgNames({"width", "height"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
