// What a running wallpaper costs as a person pays it: the real application on a private
// Xvfb of the wallpaper's size showing a full-screen video (1080p30 and 4K30 H.264) or an
// animated canvas page, against the program a person would run instead, in the same run:
// GStreamer's own player (`gst-launch-1.0 playbin … video-sink=ximagesink`) and a bare
// WebKitGTK window (BareWebKitWindow). Each program's whole process tree is measured for
// 20 s with the shared proc-stats tool (CPU as a share of one core, peak RSS, wake-ups a
// second), from 10 s after its picture is up: the application's start-up work (probes,
// thumbnails) is over by then and the figures are those of the wallpaper playing. The
// ratios are printed, and the X server's own CPU in each run beside them, since the two
// programs may leave it different work, with the ratio of the CPU of each program and
// the server together. The screen's updates a second are counted meanwhile, and that ratio
// is also given for each frame shown, since a program that draws more frames spends more.
// The page is shown by the application twice: as it starts by default, and with GDK's
// OpenGL left on where it would turn it off (no GPU), which lets WebKit composite the page.
//
// The proc-stats tool is found through VORLITH_PROC_STATS, else beside the source tree.
// VORLITH_BENCH_OTHER_APP may name another build of the application (the one before a
// change), whose cost on the canvas page is measured in the same run.
#include "AppSession.h"
#include "CanvasPage.h"
#include "PrivateScreen.h"
#include "ProcessCost.h"
#include "ProgramRuns.h"
#include "SwaySession.h"
#include "testing/HeadlessSway.h"

#include <X11/extensions/Xdamage.h>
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
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorlith::bench::PrivateScreen;
using vorlith::bench::runProgram;
using vorlith::bench::waylandDisplayKey;
using vorlith::testing::HeadlessSway;

constexpr const char* itemID = "0B7E6C52-1D2A-4F0B-9C3E-7A5D4E2F1B60";
constexpr int measuredSeconds = 20;
constexpr auto settling = 10s;

using vorlith::bench::canvasPage;

fs::path procStats() {
    if (const char* given = std::getenv("VORLITH_PROC_STATS")) return given;
    for (const char* candidate : {"/../shared/tools/proc-stats", "/../../shared/tools/proc-stats"}) {
        const fs::path path = fs::path(VORLITH_SOURCE_DIR + std::string(candidate)).lexically_normal();
        if (fs::exists(path)) return path;
    }
    return "proc-stats";
}

struct Cost {
    double cpu = 0;      // % of one core
    double rssMiB = 0;   // peak
    double wakeUps = 0;  // a second
};

Cost& operator+=(Cost& sum, const Cost& part) {
    sum.cpu += part.cpu;
    sum.rssMiB += part.rssMiB;
    sum.wakeUps += part.wakeUps;
    return sum;
}

// `root` and every process below it.
std::vector<pid_t> processTree(pid_t root) {
    std::set<pid_t> tree{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = std::stoi(name);
            if (!tree.contains(pid) && tree.contains(vorlith::bench::parentOf(pid)))
                grew = tree.insert(pid).second || grew;
        }
    }
    return {tree.begin(), tree.end()};
}

std::string commandOf(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Runs proc-stats on every process of `pids` at once for the measured time, and `meanwhile`
// beside them; what each cost.
std::vector<std::optional<Cost>> measure(const std::vector<pid_t>& pids, const fs::path& scratch,
                                         const std::function<void()>& meanwhile) {
    const std::string tool = procStats().string();
    std::vector<pid_t> runs;
    std::vector<fs::path> outputs;
    for (const pid_t pid : pids) {
        const fs::path output = scratch / ("stats-" + std::to_string(pid) + ".txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> arguments{tool, std::to_string(pid), std::to_string(measuredSeconds)};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t run = 0;
        if (posix_spawnp(&run, argv[0], &actions, nullptr, argv.data(), environ) != 0) run = 0;
        posix_spawn_file_actions_destroy(&actions);
        runs.push_back(run);
        outputs.push_back(output);
    }
    if (meanwhile) meanwhile();
    std::vector<std::optional<Cost>> costs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i] > 0) waitpid(runs[i], nullptr, 0);
        std::ifstream in(outputs[i]);
        std::string line;
        std::getline(in, line);
        Cost cost;
        double last = 0;
        int pid = 0;
        if (std::sscanf(line.c_str(), "pid %d: cpu %lf%% of one core, rss peak %lf MiB, last %lf MiB, wake-ups %lf/s",
                        &pid, &cost.cpu, &cost.rssMiB, &last, &cost.wakeUps) == 5)
            costs.push_back(cost);
        else
            costs.push_back(std::nullopt);
    }
    return costs;
}

struct Run {
    Cost tree;
    Cost main;                   // the program's own process
    Cost helpers;                // its children (WebKit's processes)
    Cost webProcesses;           // those of them that draw pages
    Cost server;                 // the X server meanwhile
    double framesPerSecond = 0;  // updates of the screen, where counted
};

// Counts the updates of an X screen: each time something is drawn after the count last
// looked, however much (a frame of a page or a video is one).
double screenUpdatesPerSecond(const std::string& displayName, std::chrono::seconds span) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return 0;
    int event = 0, error = 0;
    if (!XDamageQueryExtension(display, &event, &error)) {
        XCloseDisplay(display);
        return 0;
    }
    const Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
    const auto start = std::chrono::steady_clock::now();
    long updates = 0;
    while (std::chrono::steady_clock::now() - start < span) {
        while (XPending(display)) {
            XEvent next;
            XNextEvent(display, &next);
            if (next.type == event + XDamageNotify) {
                ++updates;
                XDamageSubtract(display, damage, None, None);
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return static_cast<double>(updates) / static_cast<double>(span.count());
}

// Where a program is measured: what it is started with and under, when its picture is up,
// and the display server (X server or compositor) whose work is counted beside.
struct Stage {
    std::vector<std::string> environment;
    std::function<bool()> shows;
    pid_t server = 0;
    // Counts the screen's updates a second over the span given, where the stage can.
    std::function<double(std::chrono::seconds)> framesPerSecond;
    // Wraps the command, to run it as the session's user.
    std::function<std::vector<std::string>(std::vector<std::string>)> wrap = [](auto arguments) { return arguments; };
};

// The private X screen: the far corner, clear of the window the application shows at the top
// left when it has no tray, is black until a picture is up.
Stage xvfbStage(const PrivateScreen& screen, const fs::path& home, const vorlith::bench::BenchSessionBus& bus) {
    Stage stage;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        if (!text.starts_with("XDG_DATA_HOME=") && !text.starts_with("XDG_CONFIG_HOME=") &&
            !text.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !text.starts_with("DISPLAY="))
            stage.environment.push_back(text);
    }
    stage.environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
    stage.environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    stage.environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    stage.environment.push_back("DISPLAY=" + screen.name());
    stage.environment.push_back("NO_AT_BRIDGE=1");
    const int x = DisplayWidth(screen.display(), 0) - 8;
    const int y = DisplayHeight(screen.display(), 0) - 8;
    stage.shows = [&screen, x, y] { return screen.pixel(x, y) != 0; };
    stage.server = screen.serverPid();
    stage.framesPerSecond = [name = screen.name()](std::chrono::seconds span) {
        return screenUpdatesPerSecond(name, span);
    };
    return stage;
}

// A headless sway of one output, the program started as the compositor's user (see
// HeadlessSway) in its session with `home` as its folders; the output's far corner keeps the
// compositor's empty background until a picture is up.
Stage swayStage(const HeadlessSway& sway, const fs::path& home, const vorlith::bench::BenchSessionBus& bus) {
    Stage stage;
    for (const auto& [name, value] : sway.environment()) stage.environment.push_back(name + "=" + value);
    stage.environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
    // Beside the compositor's own file named "config".
    stage.environment.push_back("XDG_CONFIG_HOME=" + (home / "config-home").string());
    stage.environment.push_back("XDG_SESSION_TYPE=wayland");
    stage.environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    stage.environment.push_back("NO_AT_BRIDGE=1");
    const fs::path shot = home / "corner.png";
    const auto corner = [&sway, shot] {
        const auto& output = sway.outputs().front();
        return sway.screenshot(shot, HeadlessSway::outputName(0))
                   ? vorlith::testing::pngPixel(shot, output.width - 8, output.height - 8)
                   : std::nullopt;
    };
    const auto empty = corner();
    stage.shows = [corner, empty] {
        const auto shown = corner();
        return shown && shown != empty;
    };
    stage.server = sway.compositorPid();
    stage.wrap = [&sway](std::vector<std::string> arguments) { return sway.asUser(std::move(arguments)); };
    return stage;
}

// Starts `arguments` on the stage, waits for its picture and a settling time, measures its
// process tree and the display server, and ends it; nothing when no picture came within a
// minute. `scratch` takes the measurements and the program's output.
std::optional<Run> runAndMeasure(std::vector<std::string> arguments, const Stage& stage, const fs::path& scratch) {
    arguments = stage.wrap(std::move(arguments));
    auto entries = stage.environment;
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (scratch / "output.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    while (!(shown = stage.shows()) && std::chrono::steady_clock::now() - start < 60s)
        std::this_thread::sleep_for(20ms);
    std::optional<Run> run;
    if (shown) {
        std::this_thread::sleep_for(settling);
        const auto tree = processTree(pid);
        std::vector<pid_t> measured = tree;
        measured.push_back(stage.server);
        double framesPerSecond = 0;
        const auto costs = measure(measured, scratch, [&] {
            if (stage.framesPerSecond) framesPerSecond = stage.framesPerSecond(std::chrono::seconds(measuredSeconds));
        });
        run = Run{};
        run->framesPerSecond = framesPerSecond;
        for (std::size_t i = 0; i < tree.size(); ++i) {
            if (!costs[i]) continue;  // a helper that ended meanwhile
            run->tree += *costs[i];
            if (tree[i] == pid) {
                run->main = *costs[i];
            } else {
                run->helpers += *costs[i];
                if (commandOf(tree[i]).starts_with("WebKitWebProces")) run->webProcesses += *costs[i];
            }
        }
        if (costs.back()) run->server = *costs.back();
        if (!costs[static_cast<std::size_t>(std::find(tree.begin(), tree.end(), pid) - tree.begin())]) run.reset();
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    for (const pid_t helper : processTree(pid))
        if (helper != pid) kill(helper, SIGTERM);
    while (stage.shows() && std::chrono::steady_clock::now() - start < 120s) std::this_thread::sleep_for(20ms);
    return run;
}

// A folder of generated media kept between runs: encoding 4K takes a while.
fs::path mediaFolder() {
    const fs::path folder = fs::temp_directory_path() / "vorlith-app-cost-bench-media";
    fs::create_directories(folder);
    return folder;
}

// A moving test picture of `width` × `height` at 30 frames a second, long enough to outlast
// the reference player's measurement (it does not loop).
std::optional<fs::path> testVideo(int width, int height) {
    const fs::path file = mediaFolder() / ("testsrc-" + std::to_string(height) + "p30.mp4");
    if (fs::exists(file)) return file;
    const fs::path partial = file.string() + ".partial.mp4";
    const std::string source =
        "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30:duration=40";
    if (!runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset",
                     "veryfast", "-pix_fmt", "yuv420p", partial.string()}))
        return std::nullopt;
    fs::rename(partial, file);
    return file;
}

// A data folder whose library holds `entry` (copied or written in) as the screen's item.
// An empty home of this run's own, with its config folder; `other` for the other build's.
fs::path freshHome(const std::string& other = {}) {
    const fs::path home = fs::temp_directory_path() /
                          ("vorlith-cost-bench-" + std::to_string(getpid()) + (other.empty() ? "" : "-") + other);
    fs::remove_all(home);
    fs::create_directories(home / "config");
    return home;
}

void prepareLibrary(const fs::path& root, const std::string& key, const std::string& kind, const std::string& entry) {
    fs::create_directories(root / "Wallpapers" / itemID);
    std::ofstream(root / "library.json") << R"([{"addedAt":"2025-01-01T00:00:00Z","entryPath":")" << entry
                                         << R"(","hasThumbnail":false,"id":")" << itemID << R"(","kind":")" << kind
                                         << R"(","name":"Item"}])";
    std::ofstream(root / "settings.json")
        << R"({"displays":{")" << key << R"(":{"wallpaperID":")" << itemID << R"("}}})";
}

void report(benchmark::State& state, const Run& ours, const Run& reference) {
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["app_cpu_pct"] = ours.tree.cpu;
    state.counters["app_rss_MiB"] = ours.tree.rssMiB;
    state.counters["app_wakeups"] = ours.tree.wakeUps;
    state.counters["ref_cpu_pct"] = reference.tree.cpu;
    state.counters["ref_rss_MiB"] = reference.tree.rssMiB;
    state.counters["ref_wakeups"] = reference.tree.wakeUps;
    state.counters["cpu_ratio"] = ratio(ours.tree.cpu, reference.tree.cpu);
    state.counters["rss_ratio"] = ratio(ours.tree.rssMiB, reference.tree.rssMiB);
    state.counters["wakeup_ratio"] = ratio(ours.tree.wakeUps, reference.tree.wakeUps);
    state.counters["app_xserver_cpu_pct"] = ours.server.cpu;
    state.counters["ref_xserver_cpu_pct"] = reference.server.cpu;
    // What the person's machine pays in all: a program that hands its drawing to the X
    // server (a page composited on a software GL) moves its cost there.
    state.counters["cpu_with_xserver_ratio"] =
        ratio(ours.tree.cpu + ours.server.cpu, reference.tree.cpu + reference.server.cpu);
    // A program that draws more frames spends more: the CPU of the program and the server
    // for each frame on the screen, ours over the reference's.
    state.counters["app_frames_per_s"] = ours.framesPerSecond;
    state.counters["ref_frames_per_s"] = reference.framesPerSecond;
    state.counters["cpu_with_xserver_per_frame_ratio"] =
        ratio(ratio(ours.tree.cpu + ours.server.cpu, ours.framesPerSecond),
              ratio(reference.tree.cpu + reference.server.cpu, reference.framesPerSecond));
}

void videoCost(benchmark::State& state, int width, int height) {
    const auto video = testVideo(width, height);
    if (!video) {
        state.SkipWithError("could not make the video with ffmpeg");
        return;
    }
    PrivateScreen screen(width, height);
    if (!screen.display()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    vorlith::bench::BenchSessionBus bus;
    const fs::path home = freshHome();
    const fs::path data = home / "data" / "Vorlith";
    prepareLibrary(data, vorlith::bench::displayKey(screen.display()), "video", "video.mp4");
    // A link that leads out of the item's folder would be refused: a second name of the same file.
    std::error_code linked;
    fs::create_hard_link(*video, data / "Wallpapers" / itemID / "video.mp4", linked);
    if (linked) fs::copy_file(*video, data / "Wallpapers" / itemID / "video.mp4");
    std::optional<Run> ours;
    std::optional<Run> reference;
    for (auto _ : state) {
        const Stage stage = xvfbStage(screen, home, bus);
        ours = runAndMeasure({VORLITH_APP_EXECUTABLE}, stage, home);
        reference = runAndMeasure(
            {"gst-launch-1.0", "-q", "playbin", "uri=file://" + video->string(), "video-sink=ximagesink"}, stage, home);
        if (!ours || !reference) {
            state.SkipWithError("a program showed no picture within a minute (is gst-launch-1.0 installed?)");
            break;
        }
    }
    fs::remove_all(home);
    if (ours && reference) report(state, *ours, *reference);
}

void video1080p30(benchmark::State& state) { videoCost(state, 1920, 1080); }
void video4K30(benchmark::State& state) { videoCost(state, 3840, 2160); }

// Another build of the application, to compare a change with what came before it in the same
// run: the program VORLITH_BENCH_OTHER_APP names, if any, shows the canvas page too, from a
// home of its own.
std::optional<fs::path> otherApplication() {
    const char* other = std::getenv("VORLITH_BENCH_OTHER_APP");
    if (!other || !*other) return std::nullopt;
    return fs::path(other);
}

void canvasPageCost(benchmark::State& state) {
    PrivateScreen screen(1920, 1080);
    if (!screen.display()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    vorlith::bench::BenchSessionBus bus;
    const auto canvasHome = [&](const std::string& other) {
        const fs::path home = freshHome(other);
        const fs::path data = home / "data" / "Vorlith";
        prepareLibrary(data, vorlith::bench::displayKey(screen.display()), "web", "index.html");
        std::ofstream(data / "Wallpapers" / itemID / "index.html") << canvasPage;
        return home;
    };
    const fs::path home = canvasHome({});
    const fs::path page = home / "data" / "Vorlith" / "Wallpapers" / itemID / "index.html";
    const auto other = otherApplication();
    const fs::path otherHome = other ? canvasHome("other") : fs::path();
    std::optional<Run> ours;
    std::optional<Run> oursWithGL;
    std::optional<Run> reference;
    std::optional<Run> theOther;
    for (auto _ : state) {
        const Stage stage = xvfbStage(screen, home, bus);
        if (other) theOther = runAndMeasure({other->string()}, xvfbStage(screen, otherHome, bus), otherHome);
        ours = runAndMeasure({VORLITH_APP_EXECUTABLE}, stage, home);
        // Where there is no GPU the application turns GDK's OpenGL off, and WebKit's compositing
        // with it, unless the user's environment names GDK's OpenGL flags (none, here).
        Stage withGL = stage;
        withGL.environment.push_back("GDK_GL=");
        oursWithGL = runAndMeasure({VORLITH_APP_EXECUTABLE}, withGL, home);
        reference = runAndMeasure({BARE_WEBKIT_WINDOW, "file://" + page.string()}, stage, home);
        if (!ours || !oursWithGL || !reference) {
            state.SkipWithError("a program showed no picture within a minute");
            break;
        }
    }
    fs::remove_all(home);
    if (other) fs::remove_all(otherHome);
    if (!ours || !oursWithGL || !reference) return;
    report(state, *ours, *reference);
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    if (theOther) {
        state.counters["other_app_cpu_pct"] = theOther->tree.cpu;
        state.counters["other_app_rss_MiB"] = theOther->tree.rssMiB;
        state.counters["other_app_wakeups"] = theOther->tree.wakeUps;
        state.counters["other_app_frames_per_s"] = theOther->framesPerSecond;
        state.counters["other_app_xserver_cpu_pct"] = theOther->server.cpu;
        state.counters["app_over_other_cpu_ratio"] = ratio(ours->tree.cpu, theOther->tree.cpu);
        state.counters["app_over_other_rss_ratio"] = ratio(ours->tree.rssMiB, theOther->tree.rssMiB);
    } else if (other) {
        state.SkipWithError("the other application showed no picture within a minute");
    }
    // What our own process does beside the web process that draws the page.
    state.counters["app_own_cpu_pct"] = ours->main.cpu;
    state.counters["app_web_process_cpu_pct"] = ours->webProcesses.cpu;
    state.counters["app_own_share_of_web"] = ratio(ours->main.cpu, ours->webProcesses.cpu);
    state.counters["ref_own_cpu_pct"] = reference->main.cpu;
    state.counters["ref_web_process_cpu_pct"] = reference->webProcesses.cpu;
    // The same with GDK's OpenGL on: the page composited and drawn straight to the screen.
    state.counters["gl_app_cpu_pct"] = oursWithGL->tree.cpu;
    state.counters["gl_app_rss_MiB"] = oursWithGL->tree.rssMiB;
    state.counters["gl_app_wakeups"] = oursWithGL->tree.wakeUps;
    state.counters["gl_app_own_cpu_pct"] = oursWithGL->main.cpu;
    state.counters["gl_app_web_process_cpu_pct"] = oursWithGL->webProcesses.cpu;
    state.counters["gl_app_own_share_of_web"] = ratio(oursWithGL->main.cpu, oursWithGL->webProcesses.cpu);
    state.counters["gl_app_xserver_cpu_pct"] = oursWithGL->server.cpu;
    state.counters["gl_app_frames_per_s"] = oursWithGL->framesPerSecond;
    state.counters["gl_cpu_with_xserver_per_frame_ratio"] =
        ratio(ratio(oursWithGL->tree.cpu + oursWithGL->server.cpu, oursWithGL->framesPerSecond),
              ratio(reference->tree.cpu + reference->server.cpu, reference->framesPerSecond));
}

// A still picture and an animated GIF behind the desktop, each of the screen's size: the
// application on a Wayland compositor with layer-shell (headless sway on its pixman
// renderer, as a background-layer surface) against itself on X11 (Xvfb, as a desktop-type
// window), in the same run. Our own process is measured (it starts no helpers for these), the
// display server's CPU beside it; the ratios are Wayland's over X11's.
std::optional<fs::path> desktopMedia(const std::string& kind) {
    const fs::path file = mediaFolder() / (kind == "gif" ? "testsrc2-640x360.gif" : "testsrc2-1920x1080.png");
    if (fs::exists(file)) return file;
    const fs::path partial = file.parent_path() / ("partial-" + file.filename().string());
    const bool made = kind == "gif" ? runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                  "testsrc2=size=640x360:rate=15:duration=4", "-vf",
                                                  "split[a][b];[a]palettegen[p];[b][p]paletteuse", partial.string()})
                                    : runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                  "testsrc2=size=1920x1080", "-frames:v", "1", partial.string()});
    if (!made) return std::nullopt;
    fs::rename(partial, file);
    return file;
}

void placeMedia(const fs::path& data, const std::string& key, const std::string& kind, const fs::path& media) {
    const std::string entry = "item" + media.extension().string();
    prepareLibrary(data, key, kind, entry);
    fs::copy_file(media, data / "Wallpapers" / itemID / entry, fs::copy_options::overwrite_existing);
}

void waylandAgainstX11(benchmark::State& state, const std::string& kind) {
    const auto media = desktopMedia(kind);
    if (!media) {
        state.SkipWithError("could not make the picture with ffmpeg");
        return;
    }
    if (const auto reason = HeadlessSway::unavailableReason()) {
        state.SkipWithError(("no headless sway: " + *reason).c_str());
        return;
    }
    constexpr int width = 1920, height = 1080;
    PrivateScreen screen(width, height);
    HeadlessSway sway({.outputs = {{width, height}}});
    if (!screen.display() || !sway.isRunning()) {
        state.SkipWithError("no Xvfb or no headless sway");
        return;
    }
    const fs::path home = freshHome();
    placeMedia(home / "data" / "Vorlith", vorlith::bench::displayKey(screen.display()), kind, *media);
    const fs::path waylandHome = sway.folder();
    fs::create_directories(waylandHome / "config-home");
    placeMedia(waylandHome / "data" / "Vorlith", waylandDisplayKey(sway), kind, *media);
    sway.giveToUser(waylandHome);
    vorlith::bench::BenchSessionBus bus;
    vorlith::bench::BenchSessionBus waylandBus(sway.asUser({}));
    std::optional<Run> x11;
    std::optional<Run> wayland;
    for (auto _ : state) {
        x11 = runAndMeasure({VORLITH_APP_EXECUTABLE}, xvfbStage(screen, home, bus), home);
        wayland = runAndMeasure({VORLITH_APP_EXECUTABLE}, swayStage(sway, waylandHome, waylandBus), home);
        if (!x11 || !wayland) {
            state.SkipWithError(x11 ? "nothing was shown on sway within a minute"
                                    : "nothing was shown on X11 within a minute");
            break;
        }
    }
    fs::remove_all(home);
    if (!x11 || !wayland) return;
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["wayland_cpu_pct"] = wayland->main.cpu;
    state.counters["wayland_rss_MiB"] = wayland->main.rssMiB;
    state.counters["wayland_wakeups"] = wayland->main.wakeUps;
    state.counters["x11_cpu_pct"] = x11->main.cpu;
    state.counters["x11_rss_MiB"] = x11->main.rssMiB;
    state.counters["x11_wakeups"] = x11->main.wakeUps;
    state.counters["cpu_ratio"] = ratio(wayland->main.cpu, x11->main.cpu);
    state.counters["rss_ratio"] = ratio(wayland->main.rssMiB, x11->main.rssMiB);
    state.counters["wakeup_ratio"] = ratio(wayland->main.wakeUps, x11->main.wakeUps);
    state.counters["compositor_cpu_pct"] = wayland->server.cpu;
    state.counters["xserver_cpu_pct"] = x11->server.cpu;
}

void stillWaylandAgainstX11(benchmark::State& state) { waylandAgainstX11(state, "image"); }
void gifWaylandAgainstX11(benchmark::State& state) { waylandAgainstX11(state, "gif"); }

BENCHMARK(video1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(video4K30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(canvasPageCost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(stillWaylandAgainstX11)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(gifWaylandAgainstX11)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
