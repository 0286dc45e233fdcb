// Starts the Vorlith executable with its own data folder and ends it with a signal.
#include "platform/image/ImageEncodingTestSupport.h"
#include "platform/x11/XvfbTestSupport.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `condition` until it holds or `limit` passes. Only a guard against hanging: the
// tests assert what happened, never how long it took.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class AppProcess {
public:
    explicit AppProcess(const fs::path& dataHome) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            if (!text.starts_with("XDG_DATA_HOME=")) environment.emplace_back(text);
        }
        environment.push_back("XDG_DATA_HOME=" + dataHome.string());
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(VORLITH_APP_EXECUTABLE), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, VORLITH_APP_EXECUTABLE, nullptr, nullptr, argv, envp.data()), 0);
    }
    ~AppProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void signal(int number) { kill(pid_, number); }

    // Whether the process is still there (it has not exited, nor been killed).
    bool isRunning() {
        if (exited_) return false;
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

    // The exit status, or -1 when it did not exit normally in time.
    int waitForExit() {
        int status = 0;
        bool done = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!done) return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

class AppProcessTest : public ::testing::TestWithParam<int> {};

TEST_P(AppProcessTest, CreatesTheDataFoldersAndQuitsCleanlyOnSignal) {
    testing::TemporaryFolder dataHome;
    const fs::path root = dataHome / "Vorlith";
    AppProcess app(dataHome.path());

    ASSERT_TRUE(eventually([&] { return fs::is_directory(root / "SystemWallpaper"); }));
    for (const char* folder : {"Wallpapers", "Staging", "SystemWallpaper"})
        EXPECT_TRUE(fs::is_directory(root / folder)) << folder;

    app.signal(GetParam());
    EXPECT_EQ(app.waitForExit(), 0);
}

// A data folder whose library holds one still picture: a PNG of one solid colour.
class StillLibrary {
public:
    static constexpr const char* itemID = "5F0C2A47-93B1-4C5E-8E0A-2D7B9C4E1F30";

    explicit StillLibrary(const fs::path& root) : root_(root) {
        const fs::path itemFolder = root / "Wallpapers" / itemID;
        fs::create_directories(itemFolder);
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < 64 * 64; ++i) pixels.insert(pixels.end(), {0xFF, 0x00, 0x00, 0xFF});
        write(itemFolder / "red.png", platform::testing::encodePng(pixels, 64, 64));
        // As the library store writes it.
        nlohmann::json library = nlohmann::json::array({{
            {"addedAt", "2025-01-01T00:00:00Z"},
            {"entryPath", "red.png"},
            {"hasThumbnail", false},
            {"id", itemID},
            {"kind", "image"},
            {"name", "Red"},
        }});
        writeText(root / "library.json", library.dump(2));
    }

    fs::path settingsFile() const { return root_ / "settings.json"; }

    // The settings as last written, or nothing while there is no readable file.
    std::optional<nlohmann::json> settings() const {
        std::ifstream stream(settingsFile());
        if (!stream) return std::nullopt;
        std::stringstream text;
        text << stream.rdbuf();
        nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
        if (parsed.is_discarded()) return std::nullopt;
        return parsed;
    }
    void saveSettings(const nlohmann::json& settings) const { writeText(settingsFile(), settings.dump(2)); }

private:
    static void write(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

    fs::path root_;
};

// The colour the screen shows at its centre, as 0xRRGGBB.
unsigned long centrePixel(Display* display) {
    Window root = DefaultRootWindow(display);
    int width = DisplayWidth(display, DefaultScreen(display));
    int height = DisplayHeight(display, DefaultScreen(display));
    XImage* image = XGetImage(display, root, width / 2, height / 2, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// The settings key of the screen's display: a display without an EDID (Xvfb's) is keyed
// by "display-" and the number of its monitor's first output.
std::string displayKey(Display* display) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!monitors) return {};
    std::string key;
    if (count > 0 && monitors[0].noutput > 0) key = "display-" + std::to_string(monitors[0].outputs[0]);
    XRRFreeMonitors(monitors);
    return key;
}

TEST(AppProcessOnAScreen, ShowsTheStillChosenForTheScreenUntilSIGTERMAndLeavesItsSettingsWritten) {
    VORLITH_REQUIRE_XVFB();
    testing::TemporaryFolder dataHome;
    testing::TemporaryFolder configHome;
    // No autostart entry, so the application turns the login setting off and saves.
    testing::ScopedEnvironment config("XDG_CONFIG_HOME", configHome.path().c_str());
    const fs::path root = dataHome / "Vorlith";
    StillLibrary library(root);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::string key = displayKey(display);
    ASSERT_FALSE(key.empty());
    // What the user chose earlier: the still on this screen, and to start at login.
    library.saveSettings({{"launchAtLogin", true}, {"displays", {{key, {{"wallpaperID", StillLibrary::itemID}}}}}});

    AppProcess app(dataHome.path());
    EXPECT_TRUE(eventually([&] { return centrePixel(display) == 0xFF0000; })) << "the still is on screen";
    EXPECT_TRUE(app.isRunning());
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
    XCloseDisplay(display);

    auto settings = library.settings();
    ASSERT_TRUE(settings) << "settings.json is whole after the quit";
    EXPECT_EQ((*settings)["launchAtLogin"], false);
    const auto& saved = (*settings)["displays"][key];
    EXPECT_EQ(saved["wallpaperID"], StillLibrary::itemID);
    EXPECT_TRUE(saved.contains("scaleMode")) << "written by the application, not the file the test wrote";
}

TEST(AppProcessWithoutAScreen, RunsHeadlessWithALibraryAndQuitsCleanly) {
    testing::ScopedEnvironment noDisplay("DISPLAY", nullptr);
    testing::TemporaryFolder dataHome;
    const fs::path root = dataHome / "Vorlith";
    StillLibrary library(root);
    AppProcess app(dataHome.path());
    ASSERT_TRUE(eventually([&] { return fs::is_directory(root / "SystemWallpaper"); }));
    EXPECT_TRUE(app.isRunning());
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
    EXPECT_TRUE(fs::exists(root / "library.json")) << "the library is left as it was";
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, AppProcessTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& parameter) { return std::string(sigabbrev_np(parameter.param)); });

}  // namespace
}  // namespace vorlith
