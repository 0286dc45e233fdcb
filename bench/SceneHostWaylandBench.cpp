// The cost of a live scene played in its scene host against the same scene played in the
// application's own process, through the running application on a Wayland compositor
// (headless sway, one 1920 × 1080 output), in one run: the generated scene (a keyframed layer
// with an effect, a scripted layer, particles, a text) on the output at 30 frames a second.
//   - in a host: the application as installed, whose host writes frames in the shared
//     buffers of the wallpaper's view;
//   - in process: the same program, started from a folder that holds everything beside it
//     but the host program, so that it plays scenes itself (through its own swapchain on the
//     wallpaper's subsurface).
// Each run is measured from the scene's first frame until the scene renderer's own count of
// the frames it drew over its first minute (the debug log's): the frames a second, the CPU of
// the application and of its host over the same span (from /proc), the CPU per frame, the
// time to the first frame and the resident memory of both processes at the end. Target: CPU
// per frame and frame rate of the host within 1.05 of the in-process figures.
#include "AppSession.h"
#include "ProcessCost.h"
#include "SceneItem.h"
#include "SwaySession.h"
#include "testing/HeadlessSway.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorlith::bench::readAll;
using vorlith::bench::residentMiB;
using vorlith::testing::HeadlessSway;

double cpuSeconds(pid_t pid) { return vorlith::bench::cpuMilliseconds(pid) / 1000; }

struct Figures {
    double framesPerSecond = 0;
    double cpuMsPerFrame = 0;
    double applicationCpuPercent = 0;
    double hostCpuPercent = 0;
    double firstFrameMs = 0;
    double applicationMiB = 0;
    double hostMiB = 0;
};

// Starts `program` in the compositor's session, waits for its scene's first frame, measures
// until the renderer's first count of its frames, and ends it.
std::optional<Figures> playAndMeasure(const HeadlessSway& sway, const vorlith::bench::BenchSessionBus& bus,
                                      const fs::path& program, const fs::path& log, bool hosted, std::string& why) {
    std::vector<std::string> environment;
    for (const auto& [name, value] : sway.environment()) environment.push_back(name + "=" + value);
    environment.push_back("XDG_DATA_HOME=" + (sway.folder() / "data").string());
    environment.push_back("XDG_CONFIG_HOME=" + (sway.folder() / "config-home").string());
    environment.push_back("XDG_SESSION_TYPE=wayland");
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    environment.push_back("NO_AT_BRIDGE=1");
    environment.push_back("VORLITH_DEBUG_LOG=1");
    // The C library's own fatal messages in the log too, rather than on a terminal.
    environment.push_back("LIBC_FATAL_STDERR_=1");
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = sway.asUser({program.string()});
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
        why = "the application could not start";
        return std::nullopt;
    }
    // The program itself: the process started, where what ran it as the session's user
    // became the program, else below it. (Its scene host is a child named alike.)
    const auto application = [pid] {
        if (readAll("/proc/" + std::to_string(pid) + "/comm").starts_with("Vorlith")) return pid;
        return vorlith::bench::childNamed(pid, "Vorlith").value_or(pid_t{0});
    };
    // The groups of the first match of `pattern` in the log, once there.
    const auto waitFor = [&](const std::regex& pattern,
                             std::chrono::seconds limit) -> std::optional<std::vector<std::string>> {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const std::string text = readAll(log);
            std::smatch match;
            if (std::regex_search(text, match, pattern)) return std::vector<std::string>(match.begin(), match.end());
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    };
    std::optional<Figures> figures;
    const auto live = waitFor(std::regex(R"(plays live: .*its first frame ([0-9]+) ms after its load began)"), 120s);
    const pid_t app = application();
    const std::optional<pid_t> host = app ? vorlith::bench::sceneHostOf(app) : std::nullopt;
    if (!live || !app) {
        why = "the scene did not play live within two minutes";
    } else if (hosted != host.has_value()) {
        why = hosted ? "the scene played in no scene host" : "the scene played in a scene host";
    } else {
        const double firstFrameMs = std::stod((*live)[1]);
        const double appBefore = cpuSeconds(app), hostBefore = host ? cpuSeconds(*host) : 0;
        const auto from = std::chrono::steady_clock::now();
        // The count, or the scene's fall-back to its still (too slow on a loaded machine), whose
        // figures would not be a live scene's.
        const auto count = waitFor(std::regex(R"(drew ([0-9.]+) frames a second, .* over the last ([0-9]+) s)"
                                              R"(|can't play live, ([^\n]*); showing its still)"),
                                   120s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        if (!count) {
            why = "the scene renderer counted no frames";
        } else if (!(*count)[3].empty()) {
            why = "the scene fell back to its still: " + (*count)[3];
        } else {
            Figures measured;
            measured.framesPerSecond = std::stod((*count)[1]);
            const double appCpu = cpuSeconds(app) - appBefore;
            const double hostCpu = host ? cpuSeconds(*host) - hostBefore : 0;
            measured.applicationCpuPercent = appCpu / seconds * 100;
            measured.hostCpuPercent = hostCpu / seconds * 100;
            if (measured.framesPerSecond > 0)
                measured.cpuMsPerFrame = (appCpu + hostCpu) * 1000 / (measured.framesPerSecond * seconds);
            measured.firstFrameMs = firstFrameMs;
            measured.applicationMiB = residentMiB(app);
            measured.hostMiB = host ? residentMiB(*host) : 0;
            figures = measured;
        }
    }
    kill(app ? app : pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (!figures) std::fprintf(stderr, "--- %s ---\n%s\n", log.c_str(), readAll(log).c_str());
    return figures;
}

// A folder with everything beside the program but the scene host, and a copy of the program
// itself (which finds what it starts beside the file it runs from).
fs::path withoutHost(const fs::path& program, const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(program.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name == "VorlithSceneHost" || entry.path() == program) continue;
        std::error_code error;
        fs::create_symlink(entry.path(), folder / name, error);
    }
    fs::copy_file(program, folder / program.filename(), fs::copy_options::overwrite_existing);
    return folder / program.filename();
}

void sceneHostAgainstInProcessOnWayland(benchmark::State& state) {
    if (const auto reason = HeadlessSway::unavailableReason()) {
        state.SkipWithError(("no headless sway: " + *reason).c_str());
        return;
    }
    HeadlessSway sway({.outputs = {{1920, 1080}}});
    if (!sway.isRunning()) {
        state.SkipWithError("no headless sway");
        return;
    }
    const fs::path home = sway.folder();
    fs::create_directories(home / "config-home");
    if (!vorlith::bench::placeScene(home / "data" / "Vorlith", vorlith::bench::waylandDisplayKey(sway),
                                    vorlith::bench::manyLayersAsked())) {
        state.SkipWithError("could not make the scene's still with ffmpeg");
        return;
    }
    const fs::path inProcess = withoutHost(VORLITH_APP_EXECUTABLE, home / "in-process");
    sway.giveToUser(home);
    vorlith::bench::BenchSessionBus bus(sway.asUser({}));
    std::optional<Figures> hosted, own;
    std::string why;
    for (auto _ : state) {
        hosted = playAndMeasure(sway, bus, VORLITH_APP_EXECUTABLE, home / "hosted.log", true, why);
        if (hosted) own = playAndMeasure(sway, bus, inProcess, home / "in-process.log", false, why);
        if (!hosted || !own) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    if (!hosted || !own) return;
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["host_frames_per_s"] = hosted->framesPerSecond;
    state.counters["host_cpu_ms_per_frame"] = hosted->cpuMsPerFrame;
    state.counters["host_app_cpu_pct"] = hosted->applicationCpuPercent;
    state.counters["host_host_cpu_pct"] = hosted->hostCpuPercent;
    state.counters["host_first_frame_ms"] = hosted->firstFrameMs;
    state.counters["host_app_rss_MiB"] = hosted->applicationMiB;
    state.counters["host_host_rss_MiB"] = hosted->hostMiB;
    state.counters["own_frames_per_s"] = own->framesPerSecond;
    state.counters["own_cpu_ms_per_frame"] = own->cpuMsPerFrame;
    state.counters["own_app_cpu_pct"] = own->applicationCpuPercent;
    state.counters["own_first_frame_ms"] = own->firstFrameMs;
    state.counters["own_app_rss_MiB"] = own->applicationMiB;
    state.counters["many_layers"] = vorlith::bench::manyLayersAsked() ? 1 : 0;
    state.counters["cpu_per_frame_ratio"] = ratio(hosted->cpuMsPerFrame, own->cpuMsPerFrame);
    state.counters["frame_rate_ratio"] = ratio(hosted->framesPerSecond, own->framesPerSecond);
}

BENCHMARK(sceneHostAgainstInProcessOnWayland)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
