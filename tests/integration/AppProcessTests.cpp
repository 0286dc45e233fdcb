// Starts the Vorlith executable in a session of its own and ends it with a signal.
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "testing/GreyVideos.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

class AppProcessTest : public ::testing::TestWithParam<int> {};

TEST_P(AppProcessTest, CreatesTheDataFoldersAndQuitsCleanlyOnSignal) {
    UserSession session({.screenShown = false});
    const fs::path root = session.vorlithData();
    VorlithProcess app(session);

    ASSERT_TRUE(eventually([&] { return fs::is_directory(root / "SystemWallpaper"); }));
    for (const char* folder : {"Wallpapers", "Staging", "SystemWallpaper"})
        EXPECT_TRUE(fs::is_directory(root / folder)) << folder;

    // No thread of the program, its libraries' own included, takes the signal itself: one
    // that did would end the program without its quit.
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(app.pid()) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        std::string name;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:")) name = line.substr(5);
            if (!line.starts_with("SigBlk:")) continue;
            const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
            EXPECT_TRUE(blocked & (1ULL << (GetParam() - 1))) << "thread " << task.path().filename() << name;
        }
    }
    app.signal(GetParam());
    EXPECT_EQ(app.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, AppProcessTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& parameter) { return std::string(sigabbrev_np(parameter.param)); });

TEST(AppProcessOnAScreen, ShowsTheStillChosenForTheScreenUntilSIGTERMAndLeavesItsSettingsWritten) {
    UserSession session;
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    // What the user chose earlier: the still on the first monitor, and to start at login
    // (though no autostart entry exists, so the application turns the setting off and saves).
    library.saveSettings({{"launchAtLogin", true}, {"displays", {{screen.monitor(0).key, {{"wallpaperID", redID}}}}}});

    VorlithProcess app(session);
    EXPECT_TRUE(eventually([&] { return screen.corner(0) == 0xFF0000; })) << "the still is on screen";
    screen.screenshot("Still");
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.quit(), 0);

    auto settings = library.settings();
    ASSERT_TRUE(settings) << "settings.json is whole after the quit";
    EXPECT_EQ((*settings)["launchAtLogin"], false);
    const auto& saved = (*settings)["displays"][screen.monitor(0).key];
    EXPECT_EQ(saved["wallpaperID"], redID);
    EXPECT_TRUE(saved.contains("scaleMode")) << "written by the application, not the file the test wrote";
}

TEST(AppProcessWithoutAScreen, RunsHeadlessWithALibraryAndQuitsCleanly) {
    UserSession session({.screenShown = false});
    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    VorlithProcess app(session);
    ASSERT_TRUE(eventually([&] { return fs::is_directory(session.vorlithData() / "SystemWallpaper"); }));
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.quit(), 0);
    EXPECT_TRUE(fs::exists(session.vorlithData() / "library.json")) << "the library is left as it was";
}

// The login item the desktop's own settings made meanwhile: an autostart entry for Vorlith.
void enableLoginItemBehindTheApplicationsBack(const fs::path& configHome) {
    fs::create_directories(configHome / "autostart");
    std::ofstream(configHome / "autostart" / "com.vorlith.Vorlith.desktop")
        << "[Desktop Entry]\nType=Application\nName=Vorlith\nExec=Vorlith\n";
}

TEST(AppProcessOnAScreen, ASecondStartHandsOverToTheRunningOneAndExitsWithZero) {
    UserSession session;
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    library.saveSettings({{"displays", {{screen.monitor(1).key, {{"wallpaperID", redID}}}}}});

    VorlithProcess first(session);
    ASSERT_TRUE(eventually([&] { return screen.centre(1) == 0xFF0000; })) << "the first start shows its still";
    auto before = library.settings();
    ASSERT_TRUE(before);
    EXPECT_NE((*before)["launchAtLogin"], true);

    // Only the running application can notice this, when it is opened again.
    enableLoginItemBehindTheApplicationsBack(session.configHome());
    VorlithProcess second(session);
    EXPECT_EQ(second.waitForExit(), 0) << "the second start ends by itself";
    EXPECT_TRUE(eventually([&] {
        auto settings = library.settings();
        return settings && (*settings)["launchAtLogin"] == true;
    })) << "the running application was opened again and followed the login item";
    EXPECT_TRUE(first.isRunning());
    screen.screenshot("Reopened");
    // The library window it opens on being started again may cover much of the screen:
    // look at the bottom right corner of the second monitor.
    EXPECT_EQ(screen.pixel(screen.width() - 3, screen.height() - 3), 0xFF0000U)
        << "the running application's picture stays";
    EXPECT_EQ(first.quit(), 0);
}

TEST(AppProcessOnTwoScreens, EachShowsItsOwnItem) {
    UserSession session;
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    library.addStill(blueID, "Blue", 0x0000FF);
    const std::string leftKey = screen.monitor(0).key, rightKey = screen.monitor(1).key;
    library.saveSettings({{"displays", {{leftKey, {{"wallpaperID", redID}}}, {rightKey, {{"wallpaperID", blueID}}}}}});

    VorlithProcess app(session);
    // The small Vorlith window stands in for the tray icon at the top left, above the wallpaper.
    EXPECT_TRUE(eventually([&] { return screen.corner(0) == 0xFF0000 && screen.corner(1) == 0x0000FF; }))
        << "red on the left monitor, blue on the right";
    screen.screenshot("TwoMonitors");

    // Unplugging the right monitor closes its window; the left one keeps its picture.
    screen.unplug(1);
    EXPECT_TRUE(eventually([&] { return screen.centre(1) != 0x0000FF; })) << "the unplugged monitor's window stayed";
    EXPECT_EQ(screen.corner(0), 0xFF0000U);
    screen.screenshot("OneUnplugged");

    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.quit(), 0);
    auto settings = library.settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["displays"][rightKey]["wallpaperID"], blueID) << "an unplugged display keeps its choice";
    EXPECT_EQ((*settings)["displays"][leftKey]["wallpaperID"], redID);
}

}  // namespace
}  // namespace vorlith::integration
