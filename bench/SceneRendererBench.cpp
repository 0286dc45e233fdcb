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
// sceneManyLayers: the scene of 15 full-canvas translucent layers (one wearing an effect)
// under the keyframed layer, the scripted layer, particles and text, at 1920 × 1080, drawn by
// the engine alone as fast as the device finishes frames, with the layers that stopped
// changing copied in from the still run (fps, cpu_ms a frame, every thread of the process) and
// drawn layer by layer (uncached_*). Beside it, in turns so that a shared machine's load falls
// on all alike, Mesa's llvmpipe through EGL draws what a renderer drawing only the layers that
// change must: the picture of the still layers as one full-screen draw, and the moving
// layer, the scripted layer, the particles and the text at their sizes; x_llvmpipe_cpu is the
// ratio of processor time a frame, cached engine against llvmpipe.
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
#include "platform/gpu/GlesReference.h"
#include "platform/gpu/SystemDevice.h"
#include "platform/gpu/TextureDescriptor.h"
#include "platform/image/PngEncoder.h"
#include "platform/image/RgbaImage.h"
#include "platform/runtime/MainLoop.h"
#include "scene/resources/WEScenePipelineCache.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>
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

// The live test scene, or with `manyLayers` the scene of 15 full-canvas layers under it.
fs::path writeScene(bool manyLayers = false) {
    const fs::path root = fs::temp_directory_path() / ("vorlith-scene-renderer-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    if (manyLayers)
        testing::SceneRendererTestScene::writeManyLayers(root / "item" / "scene", root / "assets");
    else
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
    const fs::path root = writeScene(state.range(2) != 0);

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
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 1})
    ->ArgNames({"width", "height", "many_layers"})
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

// The engine of the generated item, built as the application builds it; none with the
// reason given to the state.
std::shared_ptr<SceneRendererEngine> buildEngine(benchmark::State& state, const fs::path& root) {
    const auto& device = systemDevice();
    SceneEngineBuild build;
    build.device = device;
    build.project = root / "item" / "scene";
    build.assets = root / "assets";
    build.cache = std::make_shared<WEScenePipelineCache>(device);
    build.textureBudget = static_cast<std::int64_t>(device->recommendedMaxWorkingSetSize() / 2);
    build.shouldContinue = [] { return true; };
    try {
        return buildWESceneEngine(build);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return nullptr;
    }
}

// Frames of one engine drawn back to back into two drawables in turn, at most two in flight.
class EngineFrames {
public:
    EngineFrames(std::shared_ptr<SceneRendererEngine> engine, std::uint32_t width, std::uint32_t height)
        : engine_(std::move(engine)), queue_(systemDevice()->makeCommandQueue()) {
        for (int i = 0; i < 2; ++i) {
            auto descriptor = platform::gpu::TextureDescriptor::texture2D(platform::gpu::PixelFormat::bgra8Unorm, width,
                                                                          height, false);
            descriptor.usage = platform::gpu::TextureUsage::renderTarget;
            descriptor.storageMode = platform::gpu::StorageMode::private_;
            drawables_.push_back(systemDevice()->makeTexture(descriptor));
        }
    }

    // The wall and processor milliseconds of one of `count` frames, every thread counted.
    std::pair<double, double> frames(int count) {
        const double cpu = cpuSeconds();
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (inFlight_.size() >= 2) {
                inFlight_.front()->waitUntilCompleted();
                inFlight_.pop_front();
            }
            auto buffer = queue_->makeCommandBuffer();
            engine_->render(static_cast<double>(frame_) / 30, drawables_[static_cast<std::size_t>(frame_ % 2)],
                            *buffer);
            buffer->commit();
            inFlight_.push_back(std::move(buffer));
            ++frame_;
        }
        while (!inFlight_.empty()) {
            inFlight_.front()->waitUntilCompleted();
            inFlight_.pop_front();
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return {ms / count, (cpuSeconds() - cpu) * 1000 / count};
    }

private:
    std::shared_ptr<SceneRendererEngine> engine_;
    std::shared_ptr<platform::gpu::CommandQueue> queue_;
    std::vector<std::shared_ptr<platform::gpu::Texture>> drawables_;
    std::deque<std::shared_ptr<platform::gpu::CommandBuffer>> inFlight_;
    std::int64_t frame_ = 0;
};

// What llvmpipe draws of the many-layer scene when only what changes is drawn: the still
// layers' picture over the whole target, then each live layer at its size on the canvas
// (scaled from the scene's 320 × 180), translucent.
std::vector<platform::gpu::GlesReference::Draw> changingLayers(int width, int height) {
    using Draw = platform::gpu::GlesReference::Draw;
    const char* vertex =
        "#version 300 es\nin vec2 a_position;\nin vec2 a_uv;\nout vec2 v_uv;\n"
        "void main() { v_uv = a_uv; gl_Position = vec4(a_position, 0.0, 1.0); }\n";
    const char* fragment =
        "#version 300 es\nprecision highp float;\nin vec2 v_uv;\nout vec4 o_colour;\n"
        "uniform sampler2D u_image;\n"
        "void main() { o_colour = texture(u_image, v_uv); }\n";
    const double scale = static_cast<double>(width) / testing::SceneRendererTestScene::width;
    const auto quad = [&](double left, double top, double w, double h) {
        const auto x = [&](double px) { return static_cast<float>(px * scale / width * 2 - 1); };
        const auto y = [&](double py) { return static_cast<float>(1 - py * scale / height * 2); };
        return std::vector<float>{x(left), y(top),     0, 0, x(left + w), y(top),     1, 0,
                                  x(left), y(top + h), 0, 1, x(left + w), y(top + h), 1, 1};
    };
    const auto solid = [](std::uint8_t alpha) {
        platform::gpu::GlesReference::Image image{4, 4, std::vector<std::uint8_t>(64), true, false};
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
            image.rgba[i] = 200;
            image.rgba[i + 1] = 120;
            image.rgba[i + 2] = 40;
            image.rgba[i + 3] = alpha;
        }
        return image;
    };
    std::vector<Draw> draws;
    Draw still;
    still.vertexShader = vertex;
    still.fragmentShader = fragment;
    still.vertices = quad(0, 0, testing::SceneRendererTestScene::width, testing::SceneRendererTestScene::height);
    platform::gpu::GlesReference::Image picture{
        width, height, std::vector<std::uint8_t>(std::size_t{4} * width * height, 90), true, false};
    still.images.push_back(std::move(picture));
    still.samplerNames = {"u_image"};
    draws.push_back(still);
    const auto layer = [&](double left, double top, double w, double h) {
        Draw draw;
        draw.vertexShader = vertex;
        draw.fragmentShader = fragment;
        draw.vertices = quad(left, top, w, h);
        draw.images.push_back(solid(200));
        draw.samplerNames = {"u_image"};
        draw.alphaBlending = true;
        draws.push_back(std::move(draw));
    };
    layer(100, 96, 48, 48);                                                           // the keyframed layer
    layer(244, 44, 32, 32);                                                           // the scripted layer
    for (int i = 0; i < 40; ++i) layer(130 + (i % 10) * 6, 30 + (i / 10) * 5, 7, 7);  // particles
    layer(60, 130, 200, 40);                                                          // the text
    return draws;
}

void sceneManyLayers(benchmark::State& state) {
    constexpr int width = 1920, height = 1080;
    const auto& device = systemDevice();
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const fs::path root = writeScene(true);
    const auto cached = buildEngine(state, root);
    // The engine reads the switch when its frame driver is made.
    ::setenv("VORLITH_SCENE_STILL_RUN", "off", 1);
    const auto uncached = cached ? buildEngine(state, root) : nullptr;
    ::unsetenv("VORLITH_SCENE_STILL_RUN");
    if (!cached || !uncached) return;
    EngineFrames cachedFrames(cached, width, height);
    EngineFrames uncachedFrames(uncached, width, height);
    // The first frames make the pipelines and buffers and let the still run settle.
    cachedFrames.frames(10);
    uncachedFrames.frames(10);
    static const std::unique_ptr<platform::gpu::GlesReference> llvmpipe = platform::gpu::GlesReference::open();
    const auto draws = changingLayers(width, height);

    constexpr int framesPerTurn = 15;
    std::vector<double> ms, cpuMs, uncachedMs, uncachedCpuMs, llvmpipeMs, llvmpipeCpuMs;
    for (auto _ : state) {
        for (int turn = 0; turn < 7; ++turn) {
            const auto [wall, cpu] = cachedFrames.frames(framesPerTurn);
            ms.push_back(wall);
            cpuMs.push_back(cpu);
            const auto [uncachedWall, uncachedCpu] = uncachedFrames.frames(framesPerTurn);
            uncachedMs.push_back(uncachedWall);
            uncachedCpuMs.push_back(uncachedCpu);
            if (llvmpipe) {
                (void)llvmpipe->render(width, height, {0, 0, 0, 1}, draws, framesPerTurn);
                llvmpipeMs.push_back(llvmpipe->lastFrameSeconds() * 1000);
                llvmpipeCpuMs.push_back(llvmpipe->lastFrameProcessorSeconds() * 1000);
            }
        }
    }
    const double frameMs = percentile(ms, 0.5), frameCpuMs = percentile(cpuMs, 0.5);
    state.counters["fps"] = frameMs > 0 ? 1000 / frameMs : 0;
    state.counters["cpu_ms"] = frameCpuMs;
    state.counters["uncached_fps"] = percentile(uncachedMs, 0.5) > 0 ? 1000 / percentile(uncachedMs, 0.5) : 0;
    state.counters["uncached_cpu_ms"] = percentile(uncachedCpuMs, 0.5);
    state.counters["x_uncached_cpu"] =
        percentile(uncachedCpuMs, 0.5) > 0 ? frameCpuMs / percentile(uncachedCpuMs, 0.5) : 0;
    if (!llvmpipeMs.empty()) {
        state.counters["llvmpipe_ms"] = percentile(llvmpipeMs, 0.5);
        state.counters["llvmpipe_cpu_ms"] = percentile(llvmpipeCpuMs, 0.5);
        state.counters["x_llvmpipe"] = frameMs / percentile(llvmpipeMs, 0.5);
        state.counters["x_llvmpipe_cpu"] = frameCpuMs / percentile(llvmpipeCpuMs, 0.5);
    }
    std::error_code error;
    fs::remove_all(root, error);
}
BENCHMARK(sceneManyLayers)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
