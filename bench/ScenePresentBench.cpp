// What showing a live scene's frame costs at 1920 × 1080, the two ways the scene renderer
// can show it, in one run on a private X server of that size and one Vulkan device:
//   - through main memory (the layer path): the frame is read back, made an RGBA picture,
//     set as the scene layer's contents and painted into the desktop window with cairo;
//   - through the window's swapchain (the swapchain view): drawn into the swapchain's
//     image and presented, with no copy through main memory.
// Each frame is the same clear on the device, so the difference is the presenting. Reports
// per frame the CPU of this process (every thread: the driver's, the completion thread, the
// main loop's painting) and of the X server, for both paths, and their ratios.

#include "PrivateScreen.h"
#include "ProcessCost.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/DrawableLayer.h"
#include "platform/gpu/LayerPresenter.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/vulkan/VulkanDevice.h"
#include "platform/runtime/MainLoop.h"
#include "platform/windowing/DesktopSurface.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/windowing/SwapchainView.h"

#include <benchmark/benchmark.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vorlith;
using namespace vorlith::platform;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1080;
constexpr int frames = 60;

double processCpuMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// Runs the main context until `done` holds, sleeping while it has nothing to do (a spin
// would count as CPU); a tenth-second wake-up keeps it from blocking past the limit.
void iterateUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const guint wake = g_timeout_add(
        100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
}

struct Cost {
    double processMs = 0;
    double serverMs = 0;
    double wallMs = 0;
};

// A desktop window over the whole screen showing `content` above a black root.
struct DesktopWindow {
    std::shared_ptr<Layer> root = std::make_shared<Layer>();
    std::shared_ptr<Layer> content = std::make_shared<Layer>();
    std::unique_ptr<DesktopSurface> surface = makeGtkDesktopSurface(ScreenRect{0, 0, width, height});

    DesktopWindow() {
        for (Layer* layer : {root.get(), content.get()}) {
            layer->boundsWidth = width;
            layer->boundsHeight = height;
            layer->positionX = width / 2.0;
            layer->positionY = height / 2.0;
        }
        root->sublayers.push_back(content);
        surface->setRootLayer(root);
        surface->show();
    }
    ~DesktopWindow() { surface->close(); }
};

// Draws `count` frames through `drawables`, each a clear of the whole frame, waiting for
// each to be shown (`shown`) before the next.
Cost run(const std::shared_ptr<gpu::Device>& device, gpu::DrawableLayer& drawables,
         const vorlith::bench::PrivateScreen& screen, const std::function<bool(int)>& shown, int count) {
    const auto queue = device->makeCommandQueue();
    const auto frame = [&](int index) {
        const auto drawable = drawables.nextDrawable();
        if (!drawable) return false;
        auto buffer = queue->makeCommandBuffer();
        gpu::RenderPassDescriptor pass;
        pass.colorAttachment.texture = drawable->texture();
        pass.colorAttachment.loadAction = gpu::LoadAction::clear;
        pass.colorAttachment.clearColor = {0.2, (index % 10) / 10.0, 0.6, 1};
        buffer->makeRenderCommandEncoder(pass)->endEncoding();
        buffer->present(drawable);
        buffer->commit();
        buffer->waitUntilCompleted(std::chrono::seconds(30));
        iterateUntil([&] { return shown(index); });
        return true;
    };
    // The first frames make the swapchain or the painted picture.
    for (int i = 0; i < 3; ++i) frame(-1 - i);
    Cost cost;
    const double process = processCpuMilliseconds();
    const double server = vorlith::bench::cpuMilliseconds(screen.serverPid());
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!frame(i)) break;
    cost.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
    cost.processMs = (processCpuMilliseconds() - process) / count;
    cost.serverMs = (vorlith::bench::cpuMilliseconds(screen.serverPid()) - server) / count;
    return cost;
}

void BM_PresentAFrame1080p(benchmark::State& state) {
    static vorlith::bench::PrivateScreen screen(width, height);
    if (screen.name().empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    setenv("DISPLAY", screen.name().c_str(), 1);
    if (!ensureGtk()) {
        state.SkipWithError("GTK cannot start");
        return;
    }
    std::string reason;
    const std::shared_ptr<gpu::vulkan::VulkanDevice> device = gpu::vulkan::VulkanDevice::make({}, reason);
    if (!device) {
        state.SkipWithError(("no Vulkan device: " + reason).c_str());
        return;
    }
    MainLoop loop;
    Cost layerCost, swapchainCost;
    for (auto _ : state) {
        {
            // Through main memory: shown once the window painted the new contents.
            DesktopWindow window;
            int presented = 0;
            auto presenter = std::make_shared<gpu::LayerPresenter>(loop, window.content, [&] {
                ++presented;
                window.surface->setNeedsDisplay();
            });
            gpu::DrawableLayer drawables(device, presenter);
            drawables.setDrawableSize(width, height);
            GdkWindow* gdkWindow = gdk_x11_window_lookup_for_display(
                gdk_display_get_default(), static_cast<::Window>(window.surface->nativeWindowID()));
            int seen = 0;
            layerCost = run(
                device, drawables, screen,
                [&](int) {
                    if (presented == seen) return false;
                    seen = presented;
                    // The paint the window makes of the new contents on its next frame, made now.
                    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                    if (gdkWindow) gdk_window_process_updates(gdkWindow, TRUE);
                    G_GNUC_END_IGNORE_DEPRECATIONS
                    gdk_display_sync(gdk_display_get_default());
                    return true;
                },
                frames);
        }
        {
            // Through the swapchain: shown once presented.
            DesktopWindow window;
            const auto view = makeSwapchainView(device);
            window.content->nativeView = view->nativeView();
            window.surface->setNeedsDisplay();
            iterateUntil([&] { return view->isReady(); });
            if (!view->isReady()) {
                state.SkipWithError(("the swapchain view is not ready: " + view->problem()).c_str());
                return;
            }
            gpu::DrawableLayer drawables(device, view->presenter());
            drawables.setDrawableSize(view->pixelSize().width, view->pixelSize().height);
            swapchainCost = run(
                device, drawables, screen,
                [&](int) {
                    gdk_display_sync(gdk_display_get_default());
                    return true;
                },
                frames);
            view->release();
        }
    }
    state.counters["layer_cpu_ms"] = layerCost.processMs;
    state.counters["layer_xserver_cpu_ms"] = layerCost.serverMs;
    state.counters["layer_wall_ms"] = layerCost.wallMs;
    state.counters["swapchain_cpu_ms"] = swapchainCost.processMs;
    state.counters["swapchain_xserver_cpu_ms"] = swapchainCost.serverMs;
    state.counters["swapchain_wall_ms"] = swapchainCost.wallMs;
    if (swapchainCost.processMs > 0)
        state.counters["x_cpu_layer_over_swapchain"] = layerCost.processMs / swapchainCost.processMs;
    const double layerTotal = layerCost.processMs + layerCost.serverMs;
    const double swapchainTotal = swapchainCost.processMs + swapchainCost.serverMs;
    if (swapchainTotal > 0) state.counters["x_total_cpu_layer_over_swapchain"] = layerTotal / swapchainTotal;
}
BENCHMARK(BM_PresentAFrame1080p)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
