// What one idle web wallpaper costs: a page whose requestAnimationFrame loop draws a moving
// square, shown by our web renderer in a desktop window, against the same page in a bare
// WebKitGTK view in a plain window (the reference). Prints CPU (a share of one core, the
// application's process and its web process together) and RSS over 30 s for each, with the
// ratio, and then the RSS growth of both after the first minute over five minutes
// (VORLITH_WEB_BENCH_MINUTES changes the five). Needs a display: run under xvfb-run.

#include "CanvasPage.h"
#include "ProcessCost.h"
#include "app/desktop/DesktopWindow.h"
#include "app/desktop/WebRenderer.h"
#include "platform/runtime/MainLoop.h"
#include "platform/web/GtkWebEngine.h"
#include "platform/windowing/GtkSupport.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vorlith::bench::cpuMilliseconds;
using vorlith::bench::residentMiB;
using Clock = std::chrono::steady_clock;

// Both windows ask for this size, so the two pages have the same area to draw.
constexpr int width = 1280;
constexpr int height = 1024;

constexpr const char* page = vorlith::bench::canvasPage;

// Finds the direct children of this process that are WebKit web processes. Linux cuts the command
// name in `stat` to 15 characters, which is why the name compared lacks its final "s".
std::set<pid_t> webProcesses() {
    std::set<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only entries named entirely in digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('(');
        // The command may itself hold spaces or brackets, so it runs from the first "(" to the
        // last ")". A process that ended since the listing leaves the text empty and is skipped.
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string command = text.substr(open + 1, close - open - 1);
        // Skips the bracket and the space after it, so the next two fields are the state and the
        // parent's ID.
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && command.rfind("WebKitWebProces", 0) == 0) found.insert(std::stoi(name));
    }
    return found;
}

// Runs GLib's default context on this thread for at least `duration`; a slow callback can overrun
// it. The short sleep matters for the results: a busy loop here would count as CPU time of the
// application's process.
void turnLoop(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(2ms);
    }
}

// The web process that appeared while `start` ran.
pid_t startPage(const std::function<void()>& start) {
    // Taken before `start`, so that when the reference page comes up, our page's process is
    // already known and not returned again.
    const auto before = webProcesses();
    start();
    // Waits at least 20 s in steps of 10 ms, then gives 0, which the benchmarks report as a page
    // that did not start.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        turnLoop(10ms);
        for (pid_t pid : webProcesses())
            if (!before.count(pid)) {
                turnLoop(3s);  // loaded and drawing
                return pid;
            }
    }
    return 0;
}

struct Cost {
    // Of one core, summed over both processes, so it can exceed 100.
    double cpuPercent;
    double rssMiB;  // both processes, at the end
    // Already included in `rssMiB`.
    double webRssMiB;
};

Cost measure(pid_t web, std::chrono::seconds duration) {
    const auto t0 = Clock::now();
    const double cpu0 = cpuMilliseconds(getpid()) + cpuMilliseconds(web);
    turnLoop(duration);
    // Measured rather than taken from `duration`, since `turnLoop` may run over.
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuMilliseconds(getpid()) + cpuMilliseconds(web) - cpu0;
    // One full core is 1000 ms per second, so milliseconds per second divided by 10 is a
    // percentage: 1500 ms over 30 s gives 5%.
    return Cost{cpu / 10.0 / elapsed, residentMiB(getpid()) + residentMiB(web), residentMiB(web)};
}

// Holds both pages for the whole run, as the second benchmark measures the processes the first one
// started. A page ID of 0 means that page is not up.
struct Pages {
    std::filesystem::path folder;
    vorlith::platform::MainLoop loop;
    std::unique_ptr<vorlith::platform::WebEngine> engine;
    std::shared_ptr<vorlith::WebRenderer> renderer;
    std::unique_ptr<vorlith::DesktopWindow> window;
    pid_t ourPage = 0;
    GtkWidget* referenceWindow = nullptr;
    pid_t referencePage = 0;

    Pages() {
        // The process ID in the name keeps runs at the same time out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("vorlith-web-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "Wallpapers" / "ITEM");
        // The temporary stream closes at the end of the statement, so the page is fully written
        // before anything loads it.
        std::ofstream(folder / "Wallpapers" / "ITEM" / "index.html") << page;
    }
    ~Pages() {
        // The order matters: the renderer was made with the engine and its view sits in the
        // window, so it is torn down and released before either goes. The folder is removed last,
        // once nothing shows the page.
        if (renderer) renderer->tearDown();
        renderer.reset();
        window.reset();
        engine.reset();
        if (referenceWindow) gtk_widget_destroy(referenceWindow);
        std::filesystem::remove_all(folder);
    }

    void showOurs() {
        // Everything that can launch the web process happens inside the callback, so the process
        // found is the one belonging to this view.
        ourPage = startPage([&] {
            engine = vorlith::platform::makeGtkWebEngine(loop, std::nullopt);
            renderer = vorlith::WebRenderer::make(
                folder / "Wallpapers" / "ITEM" / "index.html", 1,
                vorlith::WebRenderer::Services{*engine, loop, [this] { return folder / "Wallpapers"; }});
            window = vorlith::DesktopWindow::make(vorlith::Rect{0, 0, width, height}, loop);
            window->setRendererView(renderer->view(), false, [] {});
            window->orderFront();
            renderer->setPaused(false);
        });
    }
    void showReference() {
        referencePage = startPage([&] {
            WebKitWebContext* context = webkit_web_context_new_ephemeral();
            GtkWidget* view = webkit_web_view_new_with_context(context);
            // The view holds its own reference to the context, so ours can be dropped here.
            g_object_unref(context);
            // Drawn the way ours is: without GPU compositing where the machine has no GPU.
            if (!std::filesystem::exists("/dev/dri"))
                webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                 WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            referenceWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(referenceWindow), width, height);
            gtk_container_add(GTK_CONTAINER(referenceWindow), view);
            gtk_widget_show_all(referenceWindow);
            const std::string uri = "file://" + (folder / "Wallpapers" / "ITEM" / "index.html").string();
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
        });
    }
};

// Built on the first call, which comes after `ensureGtk` has succeeded, and destroyed when the
// program exits.
Pages& pages() {
    static Pages shared;
    return shared;
}

void IdleAnimatedPage(benchmark::State& state) {
    if (!vorlith::platform::ensureGtk()) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    for (auto _ : state) {
        pages().showOurs();
        if (!pages().ourPage) return state.SkipWithError("our page did not start");
        // Measured before the reference exists, so none of its cost is in our figures.
        const Cost ours = measure(pages().ourPage, 30s);
        // The reference alone: ours freezes (its page hidden and asleep) while it runs.
        pages().renderer->setPaused(true);
        // Gives the pause time to take effect before the reference starts.
        turnLoop(3s);
        pages().showReference();
        if (!pages().referencePage) return state.SkipWithError("the reference page did not start");
        const Cost reference = measure(pages().referencePage, 30s);
        // Resumed because `WebProcessGrowth` needs both pages playing.
        pages().renderer->setPaused(false);
        state.counters["ours_cpu_percent"] = ours.cpuPercent;
        state.counters["ours_rss_MiB"] = ours.rssMiB;
        state.counters["ours_web_rss_MiB"] = ours.webRssMiB;
        state.counters["reference_cpu_percent"] = reference.cpuPercent;
        state.counters["reference_rss_MiB"] = reference.rssMiB;
        // Above 1 means ours costs more: 6% against 5% gives 1.2.
        state.counters["cpu_ratio"] = ours.cpuPercent / reference.cpuPercent;
        std::printf(
            "idle animated page over 30 s: ours %.1f%% CPU, RSS %.1f MiB (web process %.1f MiB); "
            "bare WebKitGTK %.1f%% CPU, RSS %.1f MiB (web process %.1f MiB); CPU ratio %.2f\n",
            ours.cpuPercent, ours.rssMiB, ours.webRssMiB, reference.cpuPercent, reference.rssMiB, reference.webRssMiB,
            ours.cpuPercent / reference.cpuPercent);
    }
}
// One iteration only, since each one starts both pages anew. Registered ahead of
// `WebProcessGrowth`, which depends on the pages it leaves up.
BENCHMARK(IdleAnimatedPage)->Iterations(1)->Unit(benchmark::kSecond);

void WebProcessGrowth(benchmark::State& state) {
    // True when `IdleAnimatedPage` was filtered out or failed, as nothing here starts the pages.
    if (!pages().ourPage || !pages().referencePage) {
        state.SkipWithError("the pages are not up");
        return;
    }
    const char* minutesText = std::getenv("VORLITH_WEB_BENCH_MINUTES");
    // At least 2, because the first minute only sets the base. Text that is not a number reads as
    // 0 and so also gives 2.
    const int minutes = minutesText ? std::max(2, std::atoi(minutesText)) : 5;
    for (auto _ : state) {
        // Both play side by side; what each web process holds after the first minute is
        // the base its growth is measured from.
        turnLoop(60s);
        const double ourBase = residentMiB(pages().ourPage);
        const double referenceBase = residentMiB(pages().referencePage);
        turnLoop(std::chrono::minutes(minutes - 1));
        // Counts the web process alone, and is negative if it shrank.
        const double ourGrowth = residentMiB(pages().ourPage) - ourBase;
        const double referenceGrowth = residentMiB(pages().referencePage) - referenceBase;
        state.counters["ours_growth_MiB"] = ourGrowth;
        state.counters["reference_growth_MiB"] = referenceGrowth;
        std::printf(
            "web process RSS growth from minute 1 to minute %d: ours %+.1f MiB (from %.1f), "
            "bare WebKitGTK %+.1f MiB (from %.1f); target: at most 5 MiB\n",
            minutes, ourGrowth, ourBase, referenceGrowth, referenceBase);
    }
}
BENCHMARK(WebProcessGrowth)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
