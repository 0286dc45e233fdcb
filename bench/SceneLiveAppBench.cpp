// The scene of many layers (15 full-canvas translucent layers, one wearing an effect, under a
// keyframed layer, a scripted layer, particles and a text) played live by the running
// application on a private Xvfb of 1920 × 1080, one display, on the machine's Vulkan device
// (lavapipe where there is no GPU), in its scene host as the application plays scenes.
//
// manyLayersLongRun: the scene played for VORLITH_BENCH_LIVE_SECONDS (600 by default): the
// frames a second of each minute as the scene renderer counts them (its debug log), the cores
// the application and its host used together over the run, whether the scene stayed live to
// the end (the log says when a scene falls back to its still, and why), and the machine's
// load average at the start and the end, since the figures depend on what else runs.
//
// stillAfterFallBack: the application's resident memory 60 s after its scene fell back to the
// still (its scene host killed, as the kernel's OOM killer would; the application handles it
// as any run that ends in a fault: it shows the still), against the same
// application started on the same item with scenes not played live, 60 s after its picture
// is up. Target: within 1.2 of the start on the still.
#include "AppSession.h"
#include "PrivateScreen.h"
#include "ProcessCost.h"
#include "SceneItem.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vorlith::bench::readAll;
using vorlith::bench::residentMiB;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double loadAverage() {
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    return load;
}

// The application started on the screen from `home`, its output (with the debug log) in `log`.
class RunningApp {
public:
    RunningApp(const vorlith::bench::PrivateScreen& screen, const fs::path& home,
               const vorlith::bench::BenchSessionBus& bus, fs::path log)
        : log_(std::move(log)) {
        std::vector<std::string> entries = vorlith::bench::appEnvironment(screen.name(), home.string(), bus);
        entries.push_back("VORLITH_DEBUG_LOG=1");
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(VORLITH_APP_EXECUTABLE), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid_, VORLITH_APP_EXECUTABLE, &actions, nullptr, argv, envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningApp() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    pid_t pid() const { return pid_; }
    double firstFrameMs() const { return firstFrameMs_; }
    std::string log() const { return readAll(log_); }

    // The scene host, once the scene plays live in it (within three minutes); none with the
    // reason given to `state` and the log printed.
    std::optional<pid_t> playingHost(benchmark::State& state);

    // The groups of the first match of `pattern` in the log, once there within `limit`.
    std::optional<std::smatch> waitFor(const std::regex& pattern, Clock::duration limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            text_ = log();
            std::smatch match;
            if (std::regex_search(text_, match, pattern)) return match;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

private:
    fs::path log_;
    pid_t pid_ = 0;
    std::string text_;  // what the last match points into
    double firstFrameMs_ = 0;
};

const std::regex playsLive(R"(plays live: .*its first frame ([0-9]+) ms after its load began)");

std::optional<pid_t> RunningApp::playingHost(benchmark::State& state) {
    const auto live = waitFor(playsLive, 3min);
    const auto host = vorlith::bench::sceneHostOf(pid_);
    if (live && host) {
        firstFrameMs_ = std::stod((*live)[1]);
        return host;
    }
    std::fprintf(stderr, "%s\n", log().c_str());
    state.SkipWithError(live ? "the scene played in no scene host" : "the scene did not play live");
    return std::nullopt;
}
const std::regex fellBack(R"(can't play live, ([^\n]*); showing its still)");
const std::regex frameCount(R"(drew ([0-9.]+) frames a second, ([0-9.]+) ms a frame on the GPU)");

struct Place {
    vorlith::bench::PrivateScreen screen{kWidth, kHeight};
    vorlith::bench::BenchSessionBus bus;
    fs::path home = fs::temp_directory_path() / ("vorlith-scene-live-bench-" + std::to_string(getpid()));

    // The many-layer scene as the screen's wallpaper, played live or not.
    bool prepare(benchmark::State& state, bool live) {
        if (!screen.display()) {
            state.SkipWithError("no Xvfb");
            return false;
        }
        fs::remove_all(home);
        fs::create_directories(home / "config");
        if (!vorlith::bench::placeScene(home / "data" / "Vorlith", vorlith::bench::displayKey(screen.display()), true,
                                        live)) {
            state.SkipWithError("could not make the scene's still with ffmpeg");
            return false;
        }
        return true;
    }
    ~Place() {
        std::error_code error;
        fs::remove_all(home, error);
    }
};

void manyLayersLongRun(benchmark::State& state) {
    Place place;
    if (!place.prepare(state, true)) return;
    const char* asked = std::getenv("VORLITH_BENCH_LIVE_SECONDS");
    const auto span = std::chrono::seconds(asked ? std::max(60, std::atoi(asked)) : 600);
    std::vector<double> rates, gpuMs;
    double cores = 0, firstFrameMs = 0, loadBefore = 0, loadAfter = 0, hostMiB = 0, appMiB = 0;
    bool stayedLive = false;
    for (auto _ : state) {
        RunningApp app(place.screen, place.home, place.bus, place.home / "live.log");
        const auto host = app.playingHost(state);
        if (!host) return;
        firstFrameMs = app.firstFrameMs();
        loadBefore = loadAverage();
        const double cpuBefore = vorlith::bench::cpuMilliseconds(app.pid()) + vorlith::bench::cpuMilliseconds(*host);
        const auto from = Clock::now();
        const auto end = from + span;
        while (Clock::now() < end && !std::regex_search(app.log(), fellBack)) std::this_thread::sleep_for(1s);
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        cores = (vorlith::bench::cpuMilliseconds(app.pid()) + vorlith::bench::cpuMilliseconds(*host) - cpuBefore) /
                1000 / seconds;
        loadAfter = loadAverage();
        appMiB = residentMiB(app.pid());
        hostMiB = residentMiB(*host);
        const std::string text = app.log();
        std::smatch failure;
        stayedLive = !std::regex_search(text, failure, fellBack);
        if (!stayedLive) std::fprintf(stderr, "fell back to its still: %s\n", failure[1].str().c_str());
        for (auto at = std::sregex_iterator(text.begin(), text.end(), frameCount); at != std::sregex_iterator(); ++at) {
            rates.push_back(std::stod((*at)[1]));
            gpuMs.push_back(std::stod((*at)[2]));
            std::fprintf(stderr, "minute %zu: %s frames a second, %s ms a frame on the device\n", rates.size(),
                         (*at)[1].str().c_str(), (*at)[2].str().c_str());
        }
    }
    std::vector<double> sorted = rates;
    std::sort(sorted.begin(), sorted.end());
    state.counters["seconds"] = static_cast<double>(span.count());
    state.counters["stayed_live"] = stayedLive ? 1 : 0;
    state.counters["first_frame_ms"] = firstFrameMs;
    state.counters["minutes_counted"] = static_cast<double>(rates.size());
    state.counters["fps_min"] = sorted.empty() ? 0 : sorted.front();
    state.counters["fps_median"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    state.counters["fps_max"] = sorted.empty() ? 0 : sorted.back();
    state.counters["cores_used"] = cores;
    state.counters["app_rss_MiB"] = appMiB;
    state.counters["host_rss_MiB"] = hostMiB;
    state.counters["load_at_start"] = loadBefore;
    state.counters["load_at_end"] = loadAfter;
}

void stillAfterFallBack(benchmark::State& state) {
    Place place;
    if (!place.prepare(state, true)) return;
    double liveAppMiB = 0, liveHostMiB = 0, afterMiB = 0, stillMiB = 0, loadAtFallBack = 0;
    for (auto _ : state) {
        {
            RunningApp app(place.screen, place.home, place.bus, place.home / "fall-back.log");
            const auto host = app.playingHost(state);
            if (!host) return;
            std::this_thread::sleep_for(10s);
            liveAppMiB = residentMiB(app.pid());
            liveHostMiB = residentMiB(*host);
            // SIGKILL, not SIGSEGV: the script engine in the host catches a segmentation fault
            // and one sent by another process does not end it.
            kill(*host, SIGKILL);
            if (!app.waitFor(fellBack, 30s)) {
                std::fprintf(stderr, "%s\n", app.log().c_str());
                state.SkipWithError("the application did not show the still after its scene host was killed");
                return;
            }
            loadAtFallBack = loadAverage();
            std::this_thread::sleep_for(60s);
            afterMiB = residentMiB(app.pid());
        }
        // The same item and screen, with scenes not played live: the application shows the still.
        if (!place.prepare(state, false)) return;
        RunningApp app(place.screen, place.home, place.bus, place.home / "still.log");
        const auto start = Clock::now();
        while (place.screen.pixel(kWidth / 2, kHeight / 2) == 0 && Clock::now() - start < 60s)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(60s);
        stillMiB = residentMiB(app.pid());
    }
    state.counters["live_app_MiB"] = liveAppMiB;
    state.counters["live_host_MiB"] = liveHostMiB;
    state.counters["after_fall_back_MiB"] = afterMiB;
    state.counters["started_on_still_MiB"] = stillMiB;
    state.counters["ratio"] = stillMiB > 0 ? afterMiB / stillMiB : 0;
    state.counters["load"] = loadAtFallBack;
}

BENCHMARK(manyLayersLongRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(stillAfterFallBack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
