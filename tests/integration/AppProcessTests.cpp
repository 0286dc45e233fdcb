// Starts the Vorlith executable with its own data folder and ends it with a signal.
#include "platform/image/ImageEncodingTestSupport.h"
#include "platform/x11/XvfbTestSupport.h"
#include "testing/GreyVideos.h"
#include "testing/PrivateSessionBus.h"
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

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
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

// One application runs per session bus, so every test process gets a bus of its own: tests
// running side by side never hand over to each other's application.
const testing::PrivateSessionBus sessionBus;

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

// A data folder whose library holds still pictures, each a PNG of one solid colour: a red
// one, and a blue one beside it on request.
class StillLibrary {
public:
    static constexpr const char* itemID = "5F0C2A47-93B1-4C5E-8E0A-2D7B9C4E1F30";
    static constexpr const char* blueItemID = "0B6E3D58-14C2-4F7A-9B1D-3E8C0A5F2D61";

    explicit StillLibrary(const fs::path& root, bool withBlue = false) : root_(root) {
        nlohmann::json library = nlohmann::json::array();
        addItem(library, itemID, "Red", {0xFF, 0x00, 0x00});
        if (withBlue) addItem(library, blueItemID, "Blue", {0x00, 0x00, 0xFF});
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
    void addItem(nlohmann::json& library, const char* id, const std::string& name, std::array<std::uint8_t, 3> colour) {
        const fs::path itemFolder = root_ / "Wallpapers" / id;
        fs::create_directories(itemFolder);
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < 64 * 64; ++i) pixels.insert(pixels.end(), {colour[0], colour[1], colour[2], 0xFF});
        write(itemFolder / "picture.png", platform::testing::encodePng(pixels, 64, 64));
        // As the library store writes it.
        library.push_back({
            {"addedAt", "2025-01-01T00:00:00Z"},
            {"entryPath", "picture.png"},
            {"hasThumbnail", false},
            {"id", id},
            {"kind", "image"},
            {"name", name},
        });
    }
    static void write(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

    fs::path root_;
};

// The colour the screen shows at a point, as 0xRRGGBB.
unsigned long screenPixel(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// Writes the whole screen as a PNG into the test's temporary folder, for a person to look at.
fs::path saveScreenshot(Display* display, const std::string& name) {
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    XImage* shot = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!shot) return {};
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long value = XGetPixel(shot, x, y);
            const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
            rgba[at] = static_cast<std::uint8_t>(value >> 16);
            rgba[at + 1] = static_cast<std::uint8_t>(value >> 8);
            rgba[at + 2] = static_cast<std::uint8_t>(value);
            rgba[at + 3] = 255;
        }
    XDestroyImage(shot);
    const fs::path path = fs::path(::testing::TempDir()) / ("Vorlith" + name + ".png");
    auto png = platform::testing::encodePng(rgba, width, height);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    ::testing::Test::RecordProperty(name, path.string());
    return path;
}

// The colour the screen shows at its centre, as 0xRRGGBB.
unsigned long centrePixel(Display* display) {
    return screenPixel(display, DisplayWidth(display, DefaultScreen(display)) / 2,
                       DisplayHeight(display, DefaultScreen(display)) / 2);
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

// The login item the desktop's own settings made meanwhile: an autostart entry for Vorlith.
void enableLoginItemBehindTheApplicationsBack(const fs::path& configHome) {
    fs::create_directories(configHome / "autostart");
    std::ofstream(configHome / "autostart" / "com.vorlith.Vorlith.desktop")
        << "[Desktop Entry]\nType=Application\nName=Vorlith\nExec=Vorlith\n";
}

TEST(AppProcessOnAScreen, ASecondStartHandsOverToTheRunningOneAndExitsWithZero) {
    VORLITH_REQUIRE_XVFB();
    testing::TemporaryFolder dataHome;
    testing::TemporaryFolder configHome;
    testing::ScopedEnvironment config("XDG_CONFIG_HOME", configHome.path().c_str());
    const fs::path root = dataHome / "Vorlith";
    StillLibrary library(root);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::string key = displayKey(display);
    library.saveSettings({{"displays", {{key, {{"wallpaperID", StillLibrary::itemID}}}}}});

    AppProcess first(dataHome.path());
    ASSERT_TRUE(eventually([&] { return centrePixel(display) == 0xFF0000; })) << "the first start shows its still";
    auto before = library.settings();
    ASSERT_TRUE(before);
    EXPECT_NE((*before)["launchAtLogin"], true);

    // Only the running application can notice this, when it is opened again.
    enableLoginItemBehindTheApplicationsBack(configHome.path());
    AppProcess second(dataHome.path());
    EXPECT_EQ(second.waitForExit(), 0) << "the second start ends by itself";
    EXPECT_TRUE(eventually([&] {
        auto settings = library.settings();
        return settings && (*settings)["launchAtLogin"] == true;
    })) << "the running application was opened again and followed the login item";
    EXPECT_TRUE(first.isRunning());
    // The library window it opens on being started again covers the centre, and its own
    // window the top left: look at the bottom right.
    EXPECT_EQ(screenPixel(display, DisplayWidth(display, DefaultScreen(display)) - 3,
                          DisplayHeight(display, DefaultScreen(display)) - 3),
              0xFF0000U)
        << "the running application's picture stays";

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
    XCloseDisplay(display);
}

// Two monitors side by side on the virtual screen, named as RandR 1.5 lets a client set
// them: the left one takes the screen's output (so the output's own monitor goes), the
// right one has none. The test process's Xvfb is its own, so what is changed here stays
// with it.
class TwoMonitors {
public:
    static constexpr int width = 640;

    explicit TwoMonitors(Display* display) : display_(display) {
        XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
        if (resources && resources->noutput > 0) output_ = resources->outputs[0];
        if (resources) XRRFreeScreenResources(resources);
        set("VORLITH-LEFT", 0, true, output_);
        set("VORLITH-RIGHT", width, false, 0);
    }
    ~TwoMonitors() {
        for (const auto& name : std::vector<std::string>(plugged_)) unplug(name.c_str());
    }

    std::string leftKey() const { return "display-" + std::to_string(output_); }
    std::string rightKey() const { return "display-" + std::to_string(XInternAtom(display_, "VORLITH-RIGHT", False)); }
    void unplug(const char* name) {
        XRRDeleteMonitor(display_, DefaultRootWindow(display_), XInternAtom(display_, name, False));
        XSync(display_, False);
        std::erase(plugged_, name);
    }

private:
    void set(const char* name, int x, bool primary, RROutput output) {
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, output ? 1 : 0);
        monitor->name = XInternAtom(display_, name, False);
        monitor->primary = primary;
        monitor->x = x;
        monitor->width = width;
        monitor->height = DisplayHeight(display_, DefaultScreen(display_));
        monitor->mwidth = 160;
        monitor->mheight = 256;
        if (output) monitor->outputs[0] = output;
        XRRSetMonitor(display_, DefaultRootWindow(display_), monitor);
        XRRFreeMonitors(monitor);
        XSync(display_, False);
        plugged_.push_back(name);
    }

    Display* display_;
    RROutput output_ = 0;
    std::vector<std::string> plugged_;
};

TEST(AppProcessOnTwoScreens, EachShowsItsOwnItem) {
    VORLITH_REQUIRE_XVFB();
    testing::TemporaryFolder dataHome;
    testing::TemporaryFolder configHome;
    testing::ScopedEnvironment config("XDG_CONFIG_HOME", configHome.path().c_str());
    const fs::path root = dataHome / "Vorlith";
    StillLibrary library(root, true);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    auto monitors = std::make_unique<TwoMonitors>(display);
    const std::string leftKey = monitors->leftKey(), rightKey = monitors->rightKey();
    library.saveSettings({{"displays",
                           {{leftKey, {{"wallpaperID", StillLibrary::itemID}}},
                            {rightKey, {{"wallpaperID", StillLibrary::blueItemID}}}}}});
    const int middle = DisplayHeight(display, DefaultScreen(display)) / 2;
    const int left = TwoMonitors::width / 2, right = TwoMonitors::width + TwoMonitors::width / 2;

    AppProcess app(dataHome.path());
    EXPECT_TRUE(eventually([&] {
        return screenPixel(display, left, middle) == 0xFF0000 && screenPixel(display, right, middle) == 0x0000FF;
    })) << "red on the left monitor, blue on the right";
    saveScreenshot(display, "TwoMonitors");

    // Unplugging the right monitor closes its window; the left one keeps its picture.
    monitors->unplug("VORLITH-RIGHT");
    EXPECT_TRUE(eventually([&] { return screenPixel(display, right, middle) != 0x0000FF; }))
        << "the unplugged monitor's window stayed";
    EXPECT_EQ(screenPixel(display, left, middle), 0xFF0000UL);
    saveScreenshot(display, "TwoMonitorsOneUnplugged");

    EXPECT_TRUE(app.isRunning());

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
    monitors.reset();
    XCloseDisplay(display);
    auto settings = library.settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["displays"][rightKey]["wallpaperID"], StillLibrary::blueItemID);
    EXPECT_EQ((*settings)["displays"][leftKey]["wallpaperID"], StillLibrary::itemID);
}

// The grey frame index the screen shows at its centre, or -1 for anything but one of the
// fixture's greys.
int centreGreyIndex(Display* display) {
    const unsigned long pixel = centrePixel(display);
    const auto red = static_cast<std::uint8_t>(pixel >> 16);
    if (static_cast<std::uint8_t>(pixel >> 8) != red || static_cast<std::uint8_t>(pixel) != red) return -1;
    return testing::greyIndex(red);
}

TEST(AppProcessOnAScreen, PlaysTheVideoChosenForTheScreenBehindTheDesktop) {
    VORLITH_REQUIRE_XVFB();
    testing::TemporaryFolder dataHome;
    testing::TemporaryFolder configHome;
    testing::ScopedEnvironment config("XDG_CONFIG_HOME", configHome.path().c_str());
    const fs::path root = dataHome / "Vorlith";
    constexpr const char* videoID = "7A1D4C92-5E3B-4F08-A6C7-1B2E9D0F3A84";
    fs::create_directories(root / "Wallpapers" / videoID);
    // Two seconds whose every frame is a grey of its own.
    ASSERT_TRUE(testing::makeGreyVideo(root / "Wallpapers" / videoID / "grey.mp4", testing::GreyVideo{2}));
    const nlohmann::json library = nlohmann::json::array({{
        {"addedAt", "2025-01-01T00:00:00Z"},
        {"entryPath", "grey.mp4"},
        {"hasThumbnail", false},
        {"id", videoID},
        {"kind", "video"},
        {"name", "Greys"},
    }});
    std::ofstream(root / "library.json") << library.dump(2);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::string key = displayKey(display);
    ASSERT_FALSE(key.empty());
    std::ofstream(root / "settings.json") << nlohmann::json{{"displays", {{key, {{"wallpaperID", videoID}}}}}}.dump(2);

    AppProcess app(dataHome.path());
    // Frame 0 is black, like a screen that shows nothing: only a lighter grey is the video.
    int first = -1;
    ASSERT_TRUE(eventually([&] { return (first = centreGreyIndex(display)) > 0; }, 60s))
        << "a grey of the video fills the screen; the centre shows " << std::hex << centrePixel(display);
    saveScreenshot(display, "VideoFirstFrame");
    int later = -1;
    EXPECT_TRUE(eventually([&] {
        later = centreGreyIndex(display);
        return later > 0 && later != first;
    })) << "the video moves on from frame "
        << first;
    saveScreenshot(display, "VideoLaterFrame");
    ::testing::Test::RecordProperty("frames", std::to_string(first) + " then " + std::to_string(later));
    EXPECT_TRUE(app.isRunning());
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, AppProcessTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& parameter) { return std::string(sigabbrev_np(parameter.param)); });

}  // namespace
}  // namespace vorlith
