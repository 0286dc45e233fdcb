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
#include "ProgramRuns.h"
#include "app/desktop/SceneRendererTestScene.h"
#include "app/desktop/ScreenIdentity.h"
#include "platform/wayland/WaylandMonitorSource.h"
#include "testing/ByteWriter.h"
#include "testing/HeadlessSway.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorlith::testing::HeadlessSway;

constexpr const char* itemID = "5A1E0000-0000-4000-8000-00000000BE11";

std::string readAll(const fs::path& path) {
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// CPU seconds the process has used (user and system), from /proc; 0 once it is gone.
double cpuSeconds(pid_t pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int at = 3; at <= 15 && rest >> field; ++at) {
        if (at == 14) user = std::stod(field);
        if (at == 15) system = std::stod(field);
    }
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double residentMiB(pid_t pid) {
    std::istringstream status(readAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    return 0;
}

std::optional<pid_t> sceneHostOf(pid_t app) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(app) + "/task", error)) {
        std::istringstream list(readAll(task.path() / "children"));
        for (pid_t child = 0; list >> child;)
            if (readAll("/proc/" + std::to_string(child) + "/comm").starts_with("VorlithSceneHos")) return child;
    }
    return std::nullopt;
}

// The settings key the application gives the compositor's first output.
std::string waylandDisplayKey(const HeadlessSway& sway) {
    const char* before = std::getenv("WAYLAND_DISPLAY");
    const std::string kept = before ? before : "";
    setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);
    vorlith::platform::WaylandMonitorSource source;
    const auto displays = vorlith::ScreenIdentity::currentDisplays(source);
    if (before)
        setenv("WAYLAND_DISPLAY", kept.c_str(), 1);
    else
        unsetenv("WAYLAND_DISPLAY");
    return displays.empty() ? std::string() : displays.front().id;
}

// Packs every file of `folder` but project.json into `folder`/scene.pkg, as scenes are
// shipped (and as the library keeps those that play live): magic, entry count, one row per
// file (path, offset in the data area, length), then the files' bytes in order.
void pack(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        if (name != "project.json") files[name] = readAll(entry.path());
    }
    vorlith::testing::ByteWriter package;
    package.sizedString("PKGV0001").i32(static_cast<std::int32_t>(files.size()));
    std::int32_t offset = 0;
    for (const auto& [name, bytes] : files) {
        package.sizedString(name).i32(offset).i32(static_cast<std::int32_t>(bytes.size()));
        offset += static_cast<std::int32_t>(bytes.size());
    }
    for (const auto& [name, bytes] : files) package.raw(bytes);
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "project.json") fs::remove_all(entry.path());
    const auto& bytes = package.bytes();
    std::ofstream(folder / "scene.pkg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The scene as the library keeps an imported one: a still as its entry, the project beside.
bool placeScene(const fs::path& data, const std::string& key) {
    const fs::path item = data / "Wallpapers" / itemID;
    fs::create_directories(item);
    if (!vorlith::bench::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=64x64",
                                     "-frames:v", "1", (item / "picture.png").string()}))
        return false;
    vorlith::testing::SceneRendererTestScene::write(item / "scene", data / "WallpaperEngineAssets");
    pack(item / "scene");
    std::ofstream(data / "library.json")
        << R"([{"addedAt":"2025-01-01T00:00:00Z","entryPath":"picture.png","hasThumbnail":false,"id":")" << itemID
        << R"(","kind":"image","name":"Scene","staticScene":true}])";
    std::ofstream(data / "settings.json")
        << R"({"playScenesLive":true,"displays":{")" << key << R"(":{"wallpaperID":")" << itemID << R"("}}})";
    return true;
}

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
    // The program itself, below whatever runs it as the session's user.
    const auto application = [pid] {
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::istringstream list(readAll(task.path() / "children"));
            for (pid_t child = 0; list >> child;)
                if (readAll("/proc/" + std::to_string(child) + "/comm").starts_with("Vorlith")) return child;
        }
        return readAll("/proc/" + std::to_string(pid) + "/comm").starts_with("Vorlith") ? pid : pid_t{0};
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
    const std::optional<pid_t> host = app ? sceneHostOf(app) : std::nullopt;
    if (!live || !app) {
        why = "the scene did not play live within two minutes";
    } else if (hosted != host.has_value()) {
        why = hosted ? "the scene played in no scene host" : "the scene played in a scene host";
    } else {
        const double firstFrameMs = std::stod((*live)[1]);
        const double appBefore = cpuSeconds(app), hostBefore = host ? cpuSeconds(*host) : 0;
        const auto from = std::chrono::steady_clock::now();
        const auto count = waitFor(std::regex(R"(drew ([0-9.]+) frames a second, .* over the last ([0-9]+) s)"), 120s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        if (!count) {
            why = "the scene renderer counted no frames";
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
    if (!placeScene(home / "data" / "Vorlith", waylandDisplayKey(sway))) {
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
    state.counters["cpu_per_frame_ratio"] = ratio(hosted->cpuMsPerFrame, own->cpuMsPerFrame);
    state.counters["frame_rate_ratio"] = ratio(hosted->framesPerSecond, own->framesPerSecond);
}

BENCHMARK(sceneHostAgainstInProcessOnWayland)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
