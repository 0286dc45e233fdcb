// What the application keeps resident at rest on one 1920 × 1080 screen: showing a still,
// a GIF small enough to be decoded whole (cached) and a 1920 × 1080 GIF decoded as it plays
// (streamed). The reference is a bare GTK window covering the same screen, the least any
// GTK program keeps (without GDK's OpenGL, as the application runs). Each runs on a private Xvfb of that size and a
// private session bus; the resident size is read from /proc a few seconds after the picture is up.
#include "AppSession.h"
#include "PrivateScreen.h"
#include "ProcessCost.h"
#include "ProgramRuns.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorlith::bench::residentMiB;
using vorlith::bench::runProgram;

constexpr const char* itemID = "5F0C2A47-93B1-4C5E-8E0A-2D7B9C4E1F30";

unsigned long centrePixel(Display* display) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), 960, 540, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// A data folder whose library holds `file` (made by ffmpeg from `filter`) as the screen's item.
bool prepare(const fs::path& root, const std::string& key, const std::string& kind, const std::string& file,
             std::vector<std::string> ffmpegOutput) {
    fs::remove_all(root);
    fs::create_directories(root / "Wallpapers" / itemID);
    std::vector<std::string> arguments{"ffmpeg", "-v", "error", "-y", "-f", "lavfi"};
    arguments.insert(arguments.end(), ffmpegOutput.begin(), ffmpegOutput.end());
    arguments.push_back((root / "Wallpapers" / itemID / file).string());
    if (!runProgram(arguments)) return false;
    std::ofstream(root / "library.json") << R"([{"addedAt":"2025-01-01T00:00:00Z","entryPath":")" << file
                                         << R"(","hasThumbnail":false,"id":")" << itemID << R"(","kind":")" << kind
                                         << R"(","name":"Item"}])";
    std::ofstream(root / "settings.json")
        << R"({"displays":{")" << key << R"(":{"wallpaperID":")" << itemID << R"("}}})";
    return true;
}

// Starts `program` on the screen, waits until its picture is up and then a while at rest,
// and returns its resident size; nothing when it showed nothing within 30 s.
std::optional<double> residentAtRest(const char* program, const vorlith::bench::PrivateScreen& screen,
                                     const fs::path& home, const vorlith::bench::BenchSessionBus& bus,
                                     const std::string& label, const std::string& extra = {}) {
    std::vector<std::string> entries = vorlith::bench::appEnvironment(screen.name(), home.string(), bus);
    if (!extra.empty()) entries.push_back(extra);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    while (!(shown = centrePixel(screen.display()) != 0) && std::chrono::steady_clock::now() - start < 30s)
        std::this_thread::sleep_for(10ms);
    std::optional<double> resident;
    if (shown) {
        std::this_thread::sleep_for(5s);
        resident = residentMiB(pid);
        // For finding where the memory goes: the mappings of each program at rest.
        if (const char* folder = std::getenv("APP_MEMORY_BENCH_SMAPS")) {
            std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
            std::ofstream(fs::path(folder) / (fs::path(program).filename().string() + "-" + label + ".smaps"))
                << smaps.rdbuf();
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    while (centrePixel(screen.display()) != 0) std::this_thread::sleep_for(10ms);
    return resident;
}

void residentSize(benchmark::State& state, const std::string& kind, const std::string& file,
                  const std::vector<std::string>& ffmpegOutput) {
    vorlith::bench::PrivateScreen screen(1920, 1080);
    if (!screen.display()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    vorlith::bench::BenchSessionBus bus;
    const fs::path home = fs::temp_directory_path() / ("vorlith-memory-bench-" + std::to_string(getpid()));
    fs::create_directories(home / "config");
    if (!prepare(home / "data" / "Vorlith", vorlith::bench::displayKey(screen.display()), kind, file, ffmpegOutput)) {
        state.SkipWithError("could not make the item with ffmpeg");
        return;
    }
    double ours = 0;
    double bare = 0;
    for (auto _ : state) {
        const auto application = residentAtRest(VORLITH_APP_EXECUTABLE, screen, home, bus, kind + "-" + file);
        // Without GDK's OpenGL, as the application runs.
        const auto reference = residentAtRest(BARE_GTK_WINDOW, screen, home, bus, kind + "-" + file, "GDK_GL=disable");
        if (!application || !reference) {
            state.SkipWithError("a program showed no picture within 30 s");
            break;
        }
        ours = *application;
        bare = *reference;
    }
    fs::remove_all(home);
    state.counters["app_MiB"] = ours;
    state.counters["bare_gtk_MiB"] = bare;
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}

void still(benchmark::State& state) {
    residentSize(state, "image", "still.png", {"-i", "testsrc2=size=1920x1080", "-frames:v", "1"});
}
void cachedGif(benchmark::State& state) {
    residentSize(state, "gif", "cached.gif",
                 {"-i", "testsrc2=size=640x360:rate=10:duration=3", "-vf",
                  "split[a][b];[a]palettegen[p];[b][p]paletteuse", "-loop", "0"});
}
void streamedGif(benchmark::State& state) {
    residentSize(state, "gif", "streamed.gif",
                 {"-i", "testsrc2=size=1920x1080:rate=10:duration=3", "-vf",
                  "split[a][b];[a]palettegen[p];[b][p]paletteuse", "-loop", "0"});
}

BENCHMARK(still)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(cachedGif)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(streamedGif)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
