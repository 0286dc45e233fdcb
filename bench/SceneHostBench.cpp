// The cost of playing a live scene in a scene host process against playing it in the
// application's own process, in one run on a private X server of 1920 × 1080 and the
// machine's Vulkan device: the generated scene (a keyframed layer with an effect, a scripted
// layer, particles, a text) presented through a swapchain into one X window, at 30 frames a
// second, for 20 s each way.
//
// The window is made as the application makes it: a view for another process's frames in a
// GTK desktop window over the whole screen. A bare X window on a server that has drawn
// nothing else is no stand-in: where a device draws in main memory (lavapipe), each frame
// reaches the server as one 8 MB image, and that server took each one into fresh memory (its
// request buffer shrank back after every frame; the application's server, which has painted
// its windows, keeps it): some 2,000 page faults a frame in the server, presents and the
// next image waiting on it, frames a little longer than a tick, and at most half the frame
// rate the application shows.
//   - in process: the scene renderer as the application ran it before scenes had hosts;
//   - in a host: the scene host program, started and fed as the application does (its
//     channel, its heartbeats), presenting into the same window.
// Reports for both the frames a second, the CPU per frame (for the host: the host's and
// this process's, which reads the channel as the application's watchdog does), the time to
// the first frame and the resident memory, with the ratios host / in process. Target: CPU
// per frame and frame rate within 1.05 of the in-process figures.
//
// On a machine too busy for the scene to keep within the renderer's slow-frame rule (which
// both ways keep: the host applies it itself), VORLITH_BENCH_RENDER_SCALE (0.25 to 1, the
// quality setting's scale) draws the scene at that share of the window's size both ways; the
// scale is reported beside the figures. VORLITH_BENCH_SCENE=many-layers plays the scene of
// many layers instead (SceneItem.h).

#include "PrivateScreen.h"
#include "ProcessCost.h"
#include "SceneItem.h"
#include "app/desktop/SceneChannelEndpoint.h"
#include "app/desktop/SceneHostProcess.h"
#include "app/desktop/SceneRenderer.h"
#include "app/desktop/SceneRendererTestScene.h"
#include "platform/gpu/SystemDevice.h"
#include "platform/runtime/MainLoop.h"
#include "platform/windowing/DesktopSurface.h"
#include "platform/windowing/ForeignFrameView.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/windowing/Layer.h"
#include "scene/resources/WEScenePipelineCache.h"
#include "scenehost/ForeignWindowView.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using namespace vorlith;
namespace fs = std::filesystem;
namespace sc = vorlith::scenechannel;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto playFor = std::chrono::seconds(20);

double renderScale() {
    const char* asked = std::getenv("VORLITH_BENCH_RENDER_SCALE");
    const double scale = asked ? std::atof(asked) : 1;
    return scale >= 0.25 && scale <= 1 ? scale : 1;
}

double ownCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) /
           1000;
}

void iterate(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    const guint wake = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
}

// The wallpaper's window as the application makes it: a desktop window over the whole screen
// holding the view whose X window the scene's frames go to.
struct WallpaperWindow {
    std::shared_ptr<platform::Layer> root = std::make_shared<platform::Layer>();
    std::shared_ptr<platform::Layer> scene = std::make_shared<platform::Layer>();
    std::shared_ptr<platform::ForeignFrameView> view = platform::makeForeignFrameView();
    std::unique_ptr<platform::DesktopSurface> surface =
        platform::makeGtkDesktopSurface(platform::ScreenRect{0, 0, kWidth, kHeight});

    WallpaperWindow() {
        for (platform::Layer* layer : {root.get(), scene.get()}) {
            layer->boundsWidth = kWidth;
            layer->boundsHeight = kHeight;
            layer->positionX = kWidth / 2.0;
            layer->positionY = kHeight / 2.0;
        }
        scene->nativeView = view->nativeView();
        root->sublayers.push_back(scene);
        surface->setRootLayer(root);
        surface->show();
    }
    ~WallpaperWindow() { surface->close(); }
    WallpaperWindow(const WallpaperWindow&) = delete;
    WallpaperWindow& operator=(const WallpaperWindow&) = delete;

    // The view's X window once it is shown at the screen's size; 0 when it never is.
    Window shown() const {
        iterate(
            [&] {
                return view->window() != 0 &&
                       view->pixelSize() == platform::ForeignFrameView::PixelSize{kWidth, kHeight};
            },
            std::chrono::seconds(30));
        return view->pixelSize().width == static_cast<std::uint32_t>(kWidth) ? static_cast<Window>(view->window()) : 0;
    }
};

struct Figures {
    double framesPerSecond = 0;
    double cpuMsPerFrame = 0;
    double firstFrameMs = 0;
    double residentMiB = 0;
    // This process's, beside the host.
    double applicationResidentMiB = 0;
    bool played = false;
};

Figures inProcess(const fs::path& root, Window window, platform::MainLoop& loop) {
    Figures figures;
    const auto start = Clock::now();
    auto device = platform::gpu::makeSystemDevice().device;
    if (!device) return figures;
    std::string problem;
    auto view = scenehost::ForeignWindowView::make(device, window, problem);
    if (!view) return figures;
    view->windowChanged({kWidth, kHeight});
    platform::WorkerPool workers(2);
    platform::WorkerPool renderWorkers(2);
    SceneRendererShared shared(device, std::make_shared<WEScenePipelineCache>(device));
    SceneRenderer::Services services{loop, workers, renderWorkers, shared};
    services.makeSwapchainView = [view](const std::shared_ptr<platform::gpu::Device>&) { return view; };
    DisplayInfo display;
    display.frame = Rect{0, 0, kWidth, kHeight};
    display.backingScale = 1;
    const auto renderer = SceneRenderer::make(LiveScene{root / "item" / "scene", root / "assets", 0}, nullptr, display,
                                              nullptr, std::move(services));
    renderer->view()->setFrameSize(kWidth, kHeight);
    Performance performance;
    performance.renderScale = renderScale();
    renderer->setPerformance(performance);
    renderer->setPaused(false);
    iterate([&] { return renderer->failed() || renderer->isLive(); }, std::chrono::minutes(3));
    figures.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    iterate([&] { return renderer->failed() || renderer->framesDone() >= 10; }, std::chrono::minutes(1));
    if (renderer->failed() || renderer->framesDone() < 10) return figures;
    const std::int64_t frames = renderer->framesDone();
    const double cpu = ownCpuMs();
    const auto began = Clock::now();
    iterate([&] { return Clock::now() - began >= playFor; }, playFor + std::chrono::seconds(1));
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const auto drawn = static_cast<double>(renderer->framesDone() - frames);
    figures.framesPerSecond = drawn / seconds;
    figures.cpuMsPerFrame = (ownCpuMs() - cpu) / drawn;
    figures.residentMiB = bench::residentMiB(getpid());
    // A scene that fell back to its still meanwhile stopped drawing: its figures are not a live scene's.
    figures.played = !renderer->failed();
    renderer->tearDown();
    view->release();
    return figures;
}

Figures inHost(const fs::path& root, Window window) {
    Figures figures;
    const auto start = Clock::now();
    int socket = -1;
    std::unique_ptr<SceneHostProcess> host;
    // The host at this process's own priority, as the in-process path runs: a bench started
    // with a raised priority on a busy machine raises both alike.
    try {
        host = SceneHostProcess::start(
            VORLITH_SCENE_HOST_PROGRAM,
            {.memoryBytes = SceneHostProcess::defaultMemoryLimit(), .nice = ::getpriority(PRIO_PROCESS, 0)}, socket,
            [](int) {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return figures;
    }
    std::int64_t framesDone = 0;
    bool live = false, failed = false;
    sc::Endpoint channel(
        socket,
        [&](sc::Message message) {
            if (auto* beat = std::get_if<sc::Heartbeat>(&message)) framesDone = beat->framesDone;
            if (std::holds_alternative<sc::FirstFrame>(message)) live = true;
            if (auto* failure = std::get_if<sc::Failed>(&message)) {
                std::fprintf(stderr, "the host failed: %s\n", failure->reason.c_str());
                failed = true;
            }
        },
        [&](std::string why) {
            std::fprintf(stderr, "the channel ended: %s\n", why.c_str());
            failed = true;
        });
    sc::Start begin;
    begin.project = (root / "item" / "scene").string();
    begin.assets = (root / "assets").string();
    begin.window = window;
    begin.viewWidth = kWidth;
    begin.viewHeight = kHeight;
    begin.width = kWidth;
    begin.height = kHeight;
    begin.paused = false;
    begin.renderScale = renderScale();
    channel.send(begin);
    iterate([&] { return failed || live; }, std::chrono::minutes(3));
    figures.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    iterate([&] { return failed || framesDone >= 10; }, std::chrono::minutes(1));
    if (failed || framesDone < 10) return figures;
    const std::int64_t frames = framesDone;
    const double cpu = ownCpuMs() + bench::cpuMilliseconds(host->pid());
    const auto began = Clock::now();
    iterate([&] { return Clock::now() - began >= playFor; }, playFor + std::chrono::seconds(1));
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const double spent = ownCpuMs() + bench::cpuMilliseconds(host->pid()) - cpu;
    const auto drawn = static_cast<double>(framesDone - frames);
    figures.framesPerSecond = drawn / seconds;
    figures.cpuMsPerFrame = spent / drawn;
    figures.residentMiB = bench::residentMiB(host->pid());
    figures.applicationResidentMiB = bench::residentMiB(getpid());
    figures.played = !failed;
    return figures;
}

void sceneHostAgainstInProcess(benchmark::State& state) {
    bench::PrivateScreen screen(kWidth, kHeight);
    if (!screen.display()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    setenv("DISPLAY", screen.name().c_str(), 1);
    if (!platform::ensureGtk()) {
        state.SkipWithError("GTK cannot start");
        return;
    }
    const WallpaperWindow wallpaper;
    const Window window = wallpaper.shown();
    if (!window) {
        state.SkipWithError("the wallpaper's window did not show");
        return;
    }
    const fs::path root = fs::temp_directory_path() / ("vorlith-scene-host-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    if (bench::manyLayersAsked())
        testing::SceneRendererTestScene::writeManyLayers(root / "item" / "scene", root / "assets");
    else
        testing::SceneRendererTestScene::write(root / "item" / "scene", root / "assets");

    platform::MainLoop loop;
    Figures own, hosted;
    for (auto _ : state) {
        // The host first, so that this process has loaded no driver when it is measured.
        hosted = inHost(root, window);
        own = inProcess(root, window, loop);
    }
    fs::remove_all(root);
    if (!own.played || !hosted.played) {
        state.SkipWithError("the scene did not play live both ways to the end (too slow on this machine's load?)");
        return;
    }
    state.counters["renderScale"] = renderScale();
    state.counters["manyLayers"] = bench::manyLayersAsked() ? 1 : 0;
    state.counters["inProcessFps"] = own.framesPerSecond;
    state.counters["hostFps"] = hosted.framesPerSecond;
    state.counters["inProcessCpuMsPerFrame"] = own.cpuMsPerFrame;
    state.counters["hostCpuMsPerFrame"] = hosted.cpuMsPerFrame;
    state.counters["cpuPerFrameRatio"] = hosted.cpuMsPerFrame / own.cpuMsPerFrame;
    state.counters["fpsRatio"] = hosted.framesPerSecond / own.framesPerSecond;
    state.counters["inProcessFirstFrameMs"] = own.firstFrameMs;
    state.counters["hostFirstFrameMs"] = hosted.firstFrameMs;
    state.counters["inProcessRssMiB"] = own.residentMiB;
    state.counters["hostRssMiB"] = hosted.residentMiB;
    state.counters["applicationRssMiBBesideHost"] = hosted.applicationResidentMiB;
}

BENCHMARK(sceneHostAgainstInProcess)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
