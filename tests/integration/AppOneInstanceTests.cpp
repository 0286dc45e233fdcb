// The application as a person meets it on a bare X server (no window manager): one running
// application per data folder, with or without a session bus, and the windows it shows
// staying above its wallpaper.
#include "harness/ChildProcess.h"
#include "harness/Eventually.h"
#include "harness/VorlithProcess.h"
#include "platform/image/ImageEncodingTestSupport.h"
#include "platform/x11/XvfbTestSupport.h"
#include "testing/PrivateSessionBus.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// A namespace of its own: the integration tests compile as one unit.
namespace vorlith::one_instance_tests {
namespace {

namespace fs = std::filesystem;
using integration::Environment;
using integration::eventually;
using namespace std::chrono_literals;

std::string readText(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The Vorlith executable started with a data folder, a configuration folder and a runtime
// folder of the test's, its output kept in a file; without a session bus when asked.
class Vorlith {
public:
    struct Options {
        fs::path home;  // holds data/, config/ and runtime/
        bool withSessionBus = true;
    };

    explicit Vorlith(const Options& options)
        : errors_(options.home / ("stderr-" + std::to_string(++count_))),
          process_({integration::VorlithProcess::executable().string()}, environmentFor(options), errors_) {
        EXPECT_TRUE(process_.started());
    }

    pid_t pid() const { return process_.pid(); }
    std::string errors() const { return readText(errors_); }
    void signal(int number) { process_.signal(number); }
    bool isRunning() { return process_.isRunning(); }
    // The exit status, or -1 when it did not exit normally within `limit`.
    int waitForExit(std::chrono::milliseconds limit = 30s) { return process_.waitForExit(limit); }

private:
    static Environment environmentFor(const Options& options) {
        Environment environment = integration::inheritedEnvironment();
        // No bus socket in the runtime folder: with the variable gone, nothing names a bus.
        if (!options.withSessionBus) environment.erase("DBUS_SESSION_BUS_ADDRESS");
        fs::create_directories(options.home / "runtime");
        fs::permissions(options.home / "runtime", fs::perms::owner_all);
        environment["XDG_DATA_HOME"] = (options.home / "data").string();
        environment["XDG_CONFIG_HOME"] = (options.home / "config").string();
        environment["XDG_RUNTIME_DIR"] = (options.home / "runtime").string();
        return environment;
    }

    static inline int count_ = 0;
    fs::path errors_;
    integration::ChildProcess process_;
};

// A data folder whose library holds one red still, chosen for the screen's display.
void writeRedStillChosen(const fs::path& root, const std::string& displayKey, const char* language) {
    constexpr const char* itemID = "5F0C2A47-93B1-4C5E-8E0A-2D7B9C4E1F30";
    const fs::path itemFolder = root / "Wallpapers" / itemID;
    fs::create_directories(itemFolder);
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 64 * 64; ++i) pixels.insert(pixels.end(), {0xFF, 0x00, 0x00, 0xFF});
    const auto png = platform::testing::encodePng(pixels, 64, 64);
    std::ofstream(itemFolder / "picture.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::ofstream(root / "library.json") << nlohmann::json::array({{
                                                                      {"addedAt", "2025-01-01T00:00:00Z"},
                                                                      {"entryPath", "picture.png"},
                                                                      {"hasThumbnail", false},
                                                                      {"id", itemID},
                                                                      {"kind", "image"},
                                                                      {"name", "Red"},
                                                                  }})
                                                .dump(2);
    // Starting at login, with no autostart entry: the application turns it off and saves.
    std::ofstream(root / "settings.json")
        << nlohmann::json{{"launchAtLogin", true}, {"displays", {{displayKey, {{"wallpaperID", itemID}}}}}}.dump(2);
    std::ofstream(root / "defaults.json") << nlohmann::json{{"AppleLanguages", {language}}}.dump(2);
}

std::string displayKey(Display* display) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!monitors) return {};
    std::string key;
    if (count > 0 && monitors[0].noutput > 0) key = "display-" + std::to_string(monitors[0].outputs[0]);
    XRRFreeMonitors(monitors);
    return key;
}

unsigned long screenPixel(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

unsigned long centrePixel(Display* display) {
    return screenPixel(display, DisplayWidth(display, DefaultScreen(display)) / 2,
                       DisplayHeight(display, DefaultScreen(display)) / 2);
}

// Writes the whole screen as a PNG into the test's temporary folder, for a person to look at.
void saveScreenshot(Display* display, const std::string& name) {
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    XImage* shot = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!shot) return;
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
    const auto png = platform::testing::encodePng(rgba, width, height);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    ::testing::Test::RecordProperty(name, path.string());
}

struct ShownWindow {
    Window id;
    XWindowAttributes attributes;
    std::string title;
};

// The viewable top-level windows of process `pid`, bottom to top (with no window manager
// they are the root window's children, in stacking order).
std::vector<ShownWindow> windowsOf(Display* display, pid_t pid) {
    std::vector<ShownWindow> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (unsigned int index = 0; index < count; ++index) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool ours = false;
        if (XGetWindowProperty(display, children[index], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success &&
            data && items == 1)
            ours = static_cast<pid_t>(reinterpret_cast<unsigned long*>(data)[0]) == pid;
        if (data) XFree(data);
        XWindowAttributes attributes;
        if (!ours || !XGetWindowAttributes(display, children[index], &attributes) || attributes.map_state != IsViewable)
            continue;
        std::string title;
        data = nullptr;
        if (XGetWindowProperty(display, children[index], nameAtom, 0, 256, False, utf8, &type, &format, &items, &after,
                               &data) == Success &&
            data)
            title.assign(reinterpret_cast<char*>(data), items);
        if (data) XFree(data);
        found.push_back(ShownWindow{children[index], attributes, title});
    }
    if (children) XFree(children);
    return found;
}

// Whether a window shows more than two colours: its text is drawn, not only its background.
bool showsText(Display* display, const ShownWindow& window) {
    XImage* image =
        XGetImage(display, window.id, 0, 0, window.attributes.width, window.attributes.height, AllPlanes, ZPixmap);
    if (!image) return false;
    std::vector<unsigned long> colours;
    for (int y = 0; y < image->height && colours.size() <= 2; y += 2)
        for (int x = 0; x < image->width && colours.size() <= 2; x += 2) {
            const unsigned long colour = XGetPixel(image, x, y) & 0xFFFFFF;
            if (std::find(colours.begin(), colours.end(), colour) == colours.end()) colours.push_back(colour);
        }
    XDestroyImage(image);
    return colours.size() > 2;
}

// What a window manager sends when the title bar's close button is clicked.
void askToClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

class OneApplicationPerDataFolder : public ::testing::TestWithParam<const char*> {};

// Without a session bus nothing can hand a second start over to the first: the data
// folder's lock turns it away with a message, and the first goes on alone.
TEST_P(OneApplicationPerDataFolder, ASecondStartWithoutABusSaysSoAndLeavesTheFirstsStoresAlone) {
    VORLITH_REQUIRE_XVFB();
    const bool chinese = std::string(GetParam()) == "zh-Hans";  // of the panel's text, in the screenshot
    testing::TemporaryFolder home;
    const fs::path root = home / "data" / "Vorlith";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    writeRedStillChosen(root, displayKey(display), GetParam());

    Vorlith first({.home = home.path(), .withSessionBus = false});
    ASSERT_TRUE(eventually([&] { return centrePixel(display) == 0xFF0000; })) << "the first shows its still";
    // Settled once it has saved its first edit (the login setting, with every default) and
    // made the thumbnail the library lacks (as an import cut off by a crash leaves it).
    ASSERT_TRUE(eventually([&] { return readText(root / "settings.json").find("scaleMode") != std::string::npos; }));
    ASSERT_TRUE(eventually([&] {
        return readText(root / "library.json").find(R"("hasThumbnail" : true)") != std::string::npos;
    })) << "the lost thumbnail is made again";
    EXPECT_TRUE(fs::is_regular_file(root / "Wallpapers" / "5F0C2A47-93B1-4C5E-8E0A-2D7B9C4E1F30" / "thumb.jpg"));
    const std::string settingsBefore = readText(root / "settings.json");
    const std::string libraryBefore = readText(root / "library.json");

    Vorlith second({.home = home.path(), .withSessionBus = false});
    std::vector<ShownWindow> panel;
    ASSERT_TRUE(eventually([&] { return !(panel = windowsOf(display, second.pid())).empty(); }))
        << "the second start shows why it ends";
    EXPECT_EQ(panel.size(), 1U) << "a panel, and no wallpaper of its own";
    EXPECT_EQ(panel[0].title, "Vorlith");
    EXPECT_TRUE(eventually([&] { return showsText(display, panel[0]); })) << "the panel's text is drawn";
    saveScreenshot(display, chinese ? "SecondStartRefused.zh" : "SecondStartRefused.en");
    EXPECT_NE(second.errors().find("Vorlith is already running with the data folder " + root.string()),
              std::string::npos)
        << second.errors();
    askToClose(display, panel[0].id);
    EXPECT_EQ(second.waitForExit(), 1);

    EXPECT_TRUE(first.isRunning());
    EXPECT_EQ(readText(root / "settings.json"), settingsBefore) << "the second start wrote nothing";
    EXPECT_EQ(readText(root / "library.json"), libraryBefore);
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
    EXPECT_EQ(readText(root / "settings.json"), settingsBefore) << "what the first saved stands";
    XCloseDisplay(display);
    // Without a bus: said once, and GTK's settings kept in memory instead of warning on
    // every write dconf could not make.
    const std::string told = first.errors();
    std::size_t said = 0;
    for (auto at = told.find("The session bus cannot be reached"); at != std::string::npos;
         at = told.find("The session bus cannot be reached", at + 1))
        ++said;
    EXPECT_EQ(said, 1U) << told;
    EXPECT_EQ(told.find("dconf"), std::string::npos) << told;
    EXPECT_EQ(told.find("CRITICAL"), std::string::npos) << told;

    // With the first gone the folder is free again.
    Vorlith third({.home = home.path(), .withSessionBus = false});
    Display* again = XOpenDisplay(nullptr);
    EXPECT_TRUE(eventually([&] { return centrePixel(again) == 0xFF0000; }));
    third.signal(SIGTERM);
    EXPECT_EQ(third.waitForExit(), 0);
    XCloseDisplay(again);
}

// The session ending, or a person's kill, while the refusal waits for its OK: each of the
// termination signals ends the second start as the panel's close button would.
TEST(OneApplicationPerDataFolderSignals, ASignalEndsASecondStartWhoseRefusalIsOpen) {
    VORLITH_REQUIRE_XVFB();
    testing::TemporaryFolder home;
    const fs::path root = home / "data" / "Vorlith";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    writeRedStillChosen(root, displayKey(display), "en");
    Vorlith first({.home = home.path(), .withSessionBus = false});
    ASSERT_TRUE(eventually([&] { return centrePixel(display) == 0xFF0000; })) << "the first shows its still";

    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signalNumber));
        Vorlith second({.home = home.path(), .withSessionBus = false});
        std::vector<ShownWindow> panel;
        ASSERT_TRUE(eventually([&] { return !(panel = windowsOf(display, second.pid())).empty(); }))
            << "the refusal is open";
        EXPECT_TRUE(eventually([&] { return showsText(display, panel[0]); })) << "and drawn";
        second.signal(signalNumber);
        EXPECT_EQ(second.waitForExit(10s), 1) << "ended as the refusal ends, by itself\n" << second.errors();
    }
    EXPECT_TRUE(first.isRunning()) << "the running one is left alone";
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Languages, OneApplicationPerDataFolder, ::testing::Values("en", "zh-Hans"),
                         [](const auto& parameter) {
                             return std::string(parameter.param) == "en" ? "English" : "Chinese";
                         });

// No window manager keeps the desktop windows below the others here: the application does.
TEST(AppWindowsWithoutAWindowManager, StayAboveTheWallpaper) {
    VORLITH_REQUIRE_XVFB();
    // The second start below hands over to the running one through a bus of this test's own.
    const testing::PrivateSessionBus sessionBus;
    testing::TemporaryFolder home;
    const fs::path root = home / "data" / "Vorlith";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(XGetSelectionOwner(display, XInternAtom(display, "WM_S0", False)), None) << "no window manager runs";
    writeRedStillChosen(root, displayKey(display), "en");
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));

    // Without a tray on the bus the application shows its small window at launch, before
    // the wallpaper's window exists.
    Vorlith app({.home = home.path()});
    ASSERT_TRUE(eventually([&] { return screenPixel(display, width - 3, height - 3) == 0xFF0000; }))
        << "the still is on screen";
    // Its windows other than the wallpaper's, once the wallpaper's is mapped and they are
    // stacked above it (the list runs bottom to top): the wallpaper may be mapped a moment
    // after the still is drawn.
    const auto visibleWindows = [&] {
        std::vector<ShownWindow> shown;
        bool wallpaperBelow = false;
        for (auto& window : windowsOf(display, app.pid())) {
            if (window.attributes.width < width || window.attributes.height < height) {
                if (wallpaperBelow) shown.push_back(window);
            } else {
                wallpaperBelow = true;
                shown.clear();
            }
        }
        return shown;
    };
    std::vector<ShownWindow> small;
    ASSERT_TRUE(eventually([&] { return !(small = visibleWindows()).empty(); }));
    const auto& window = small.front();
    // Drawn: a window shows what lay below it until it has drawn itself.
    EXPECT_TRUE(eventually([&] { return showsText(display, window); })) << "'" << window.title << "' is drawn";
    EXPECT_NE(screenPixel(display, window.attributes.x + window.attributes.width / 2,
                          window.attributes.y + window.attributes.height / 2),
              0xFF0000U)
        << "the wallpaper covers the window '" << window.title << "'";

    // Opened again, the application shows its library window, which stays in view too.
    Vorlith again({.home = home.path()});
    EXPECT_EQ(again.waitForExit(), 0);
    std::optional<ShownWindow> library;
    ASSERT_TRUE(eventually([&] {
        for (auto& shown : visibleWindows())
            if (shown.title == "Vorlith Library") library = shown;
        return library.has_value();
    }));
    EXPECT_TRUE(eventually([&] { return showsText(display, *library); })) << "the library is drawn";
    // Stacked above the wallpaper, as found: once drawn, its own pixels show. (A window not
    // drawn yet shows what lies below it, and the text found may be the small window's below.)
    // Near its corner: its middle may hold the red still's own card.
    EXPECT_TRUE(eventually([&] {
        return screenPixel(display, library->attributes.x + 4, library->attributes.y + 4) != 0xFF0000U;
    })) << "the wallpaper covers the library";
    EXPECT_EQ(screenPixel(display, width - 3, height - 3), 0xFF0000U) << "the wallpaper stays behind";
    saveScreenshot(display, "WindowsAboveTheWallpaperWithoutAWindowManager");

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
    XCloseDisplay(display);
}

}  // namespace
}  // namespace vorlith::one_instance_tests
