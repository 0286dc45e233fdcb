// How long the application takes from its start (the program `make run` starts, on a
// screen) to its first picture on the desktop: a still chosen for the screen, read from a
// prepared data folder. The reference is a bare GTK window painted the same colour, the
// least any GTK program takes to show something. Each runs on a private Xvfb and a private
// session bus; the time ends when the screen's centre shows the colour.
#include "platform/x11/XvfbServer.h"

#include "AppSession.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vorlith::bench::BenchSessionBus;
using vorlith::bench::displayKey;
using vorlith::platform::testing::XvfbServer;

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 1×1 red PNG; the renderer scales it to the screen.
std::vector<std::uint8_t> redPng() {
    return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
            0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
            0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xC9,
            0xFE, 0x92, 0xEF, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
}

// A data folder whose library holds the red still, chosen for the screen.
void prepareDataFolder(const fs::path& root, const std::string& key) {
    const char* id = "5F0C2A47-93B1-4C5E-8E0A-2D7B9C4E1F30";
    fs::create_directories(root / "Wallpapers" / id);
    writeFile(root / "Wallpapers" / id / "red.png", redPng());
    std::ofstream(root / "library.json")
        << R"([{"addedAt":"2025-01-01T00:00:00Z","entryPath":"red.png","hasThumbnail":false,"id":")" << id
        << R"(","kind":"image","name":"Red"}])";
    std::ofstream(root / "settings.json") << R"({"displays":{")" << key << R"(":{"wallpaperID":")" << id << R"("}}})";
}

unsigned long centrePixel(Display* display) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), DisplayWidth(display, 0) / 2,
                              DisplayHeight(display, 0) / 2, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

struct Screen {
    Display* display = nullptr;
    fs::path home;
    BenchSessionBus bus;

    Screen() {
        if (!XvfbServer::shared()) throw std::runtime_error("no Xvfb");
        display = XOpenDisplay(nullptr);
        if (!display) throw std::runtime_error("cannot open the Xvfb display");
        home = fs::temp_directory_path() / ("vorlith-start-bench-" + std::to_string(getpid()));
        fs::create_directories(home / "config");
        prepareDataFolder(home / "data" / "Vorlith", displayKey(display));
    }
    ~Screen() {
        XCloseDisplay(display);
        fs::remove_all(home);
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            std::string text(*entry);
            if (!text.starts_with("XDG_DATA_HOME=") && !text.starts_with("XDG_CONFIG_HOME=") &&
                !text.starts_with("DBUS_SESSION_BUS_ADDRESS="))
                entries.push_back(text);
        }
        entries.push_back("XDG_DATA_HOME=" + (home / "data").string());
        entries.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
        entries.push_back("NO_AT_BRIDGE=1");
        return entries;
    }

    static Screen& shared() {
        static Screen screen;
        return screen;
    }
};

// Starts `program`, and returns how long it took to a red screen centre (none when it
// failed to start or showed nothing within 30 s); then ends it and waits until its picture
// is gone.
std::optional<std::chrono::duration<double>> timeToFirstPicture(const char* program) {
    Screen& screen = Screen::shared();
    auto entries = screen.environment();
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) != 0) return std::nullopt;
    std::optional<std::chrono::duration<double>> elapsed;
    while (!elapsed) {
        if (centrePixel(screen.display) == 0xFF0000) {
            elapsed = std::chrono::steady_clock::now() - start;
        } else if (std::chrono::steady_clock::now() - start > 30s) {
            break;
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    while (centrePixel(screen.display) == 0xFF0000) std::this_thread::sleep_for(5ms);
    return elapsed;
}

// Each iteration starts the application, then the reference, on the same screen.
void BM_ApplicationToFirstPicture(benchmark::State& state) {
    double application = 0, reference = 0;
    for (auto _ : state) {
        auto ours = timeToFirstPicture(VORLITH_APP_EXECUTABLE);
        auto bare = timeToFirstPicture(BARE_GTK_WINDOW);
        if (!ours || !bare) {
            state.SkipWithError("a program showed no picture within 30 s");
            return;
        }
        state.SetIterationTime(ours->count());
        application += ours->count();
        reference += bare->count();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["app_ms"] = 1000 * application / iterations;
    state.counters["bare_gtk_ms"] = 1000 * reference / iterations;
    state.counters["ratio"] = reference > 0 ? application / reference : 0;
}

BENCHMARK(BM_ApplicationToFirstPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
