// The pause rules as a person meets them: the wallpaper stops while the machine runs on
// battery, while the session is locked, on a monitor a full-screen window covers, and while
// the person has paused it from Vorlith's menu.
#include "harness/Eventually.h"
#include "harness/FullScreenWindow.h"
#include "harness/ItemIDs.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "testing/FakeBusServices.h"
#include "testing/FakeSystemServices.h"
#include "testing/GreyVideos.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

// A session showing the grey video on every monitor.
class PauseRulesTest : public ::testing::Test {
protected:
    void start(bool windowManager) {
        if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
        if (!testing::PrivateTestBus::isAvailable()) GTEST_SKIP() << "no dbus-daemon";
        session_ =
            std::make_unique<UserSession>(UserSession::Options{.windowManager = windowManager, .systemBus = true});
        ASSERT_TRUE(session_->screen() && session_->screen()->isRunning());
        services_ = std::make_unique<testing::FakeSystemServices>(*session_->systemBus());
        UserLibrary library(session_->vorlithData());
        const fs::path folder = library.addItem(videoID, "Greys", "video", "grey.mp4");
        ASSERT_TRUE(testing::makeGreyVideo(folder / "grey.mp4", testing::GreyVideo{2}));
        nlohmann::json displays;
        for (const auto& monitor : screen().monitors()) displays[monitor.key] = {{"wallpaperID", videoID}};
        library.saveSettings({{"displays", displays}});
        app_ = std::make_unique<VorlithProcess>(*session_);
        for (std::size_t monitor = 0; monitor < screen().monitors().size(); ++monitor) {
            const bool playing = moves(monitor);
            if (!playing) screen().screenshot("NotPlaying");
            ASSERT_TRUE(playing) << "the video plays on monitor " << monitor << "; its centre shows " << std::hex
                                 << screen().corner(monitor);
        }
    }
    void TearDown() override {
        if (app_) EXPECT_EQ(app_->quit(), 0);
        app_.reset();
        services_.reset();
        session_.reset();
    }

    VirtualScreen& screen() { return *session_->screen(); }
    // Whether the monitor's video shows another frame within 20 s (a busy machine
    // can hold a frame back for seconds; nothing checks standing still with this).
    bool moves(std::size_t monitor) {
        int first = -1;
        if (!eventually([&] { return (first = greyFrameShown(screen(), monitor)) > 0; }, 60s)) return false;
        return eventually([&] { return greyFrameShown(screen(), monitor) != first; }, 20s);
    }
    // How many pictures the video on `monitor` had shown when its pause took effect (as its
    // renderer logs past `mark`), or nothing when the pause never reached it.
    std::optional<long long> pausedAfter(std::size_t monitor, std::size_t mark) {
        return app_->numberAfter("Video on " + screen().monitor(monitor).key + " is paused after ", mark);
    }
    // Checks that the video on `monitor`, paused after `paused` pictures, plays again (logged
    // past `mark`) and gave the window no picture in between but one already on its way.
    void expectHeldUntilItPlays(std::size_t monitor, long long paused, std::size_t mark) {
        const auto plays = app_->numberAfter("Video on " + screen().monitor(monitor).key + " plays after ", mark);
        ASSERT_TRUE(plays) << "the video on monitor " << monitor << " is told to play again";
        EXPECT_LE(*plays - paused, 1) << "pictures reached monitor " << monitor << " while it was paused";
    }
    std::string stateLine(std::size_t monitor, const std::string& state) {
        return "Wallpaper on " + screen().monitor(monitor).key + " " + state;
    }

    std::unique_ptr<UserSession> session_;
    std::unique_ptr<testing::FakeSystemServices> services_;
    std::unique_ptr<VorlithProcess> app_;
};

TEST_F(PauseRulesTest, OnBatteryEveryMonitorStopsAndOnMainsItPlaysAgain) {
    start(false);
    if (HasFatalFailure() || IsSkipped()) return;
    const std::size_t mark = app_->logMark();
    services_->setOnBattery(true);
    const auto paused0 = pausedAfter(0, mark), paused1 = pausedAfter(1, mark);
    ASSERT_TRUE(paused0 && paused1) << "the videos are paused";
    screen().screenshot("OnBattery");

    const std::size_t pausedMark = app_->logMark();
    services_->setOnBattery(false);
    expectHeldUntilItPlays(0, *paused0, pausedMark);
    expectHeldUntilItPlays(1, *paused1, pausedMark);
    EXPECT_TRUE(moves(0));
    EXPECT_TRUE(moves(1));
}

TEST_F(PauseRulesTest, ALockedSessionStopsEveryMonitorAndTheUnlockPlaysAgain) {
    start(false);
    if (HasFatalFailure() || IsSkipped()) return;
    const std::size_t mark = app_->logMark();
    services_->setLocked(true);
    const auto paused0 = pausedAfter(0, mark), paused1 = pausedAfter(1, mark);
    ASSERT_TRUE(paused0 && paused1) << "the videos are paused";
    screen().screenshot("Locked");

    const std::size_t pausedMark = app_->logMark();
    services_->setLocked(false);
    expectHeldUntilItPlays(0, *paused0, pausedMark);
    expectHeldUntilItPlays(1, *paused1, pausedMark);
    EXPECT_TRUE(moves(0));
    EXPECT_TRUE(moves(1));
}

// Vorlith's menu, in its own window where no tray takes it: "Pause" stops every monitor and
// says why, the settings keep it, and "Resume" plays again.
TEST_F(PauseRulesTest, ThePauseInVorlithsMenuStopsEveryMonitorUntilResumed) {
    start(true);
    if (HasFatalFailure() || IsSkipped()) return;
    UserLibrary library(session_->vorlithData());
    std::optional<XWindow> menu;
    ASSERT_TRUE(eventually([&] { return (menu = vorlithsWindow(screen())).has_value(); })) << "Vorlith's window";
    // Its rows, each a band of drawing; from its end: "Quit Vorlith", "Check for Updates…",
    // "Settings…", "Mute All", then "Pause", which reads "Resume" while paused.
    const auto clickPauseRow = [&] {
        VirtualScreen::Box box;
        std::vector<std::pair<int, int>> bands;
        ASSERT_TRUE(eventually([&] {
            box = screen().frame(*menu);
            bands = drawnBands(screen(), box);
            return bands.size() >= 6;
        }));
        const auto& row = bands[bands.size() - 5];
        screen().click(box.x + box.width / 2, box.y + (row.first + row.second) / 2);
    };
    const std::size_t mark = app_->logMark();
    clickPauseRow();
    const auto paused0 = pausedAfter(0, mark), paused1 = pausedAfter(1, mark);
    ASSERT_TRUE(paused0 && paused1) << "the videos are paused";
    EXPECT_TRUE(eventually([&] {
        const auto settings = library.settings();
        return settings && settings->value("userPaused", false);
    })) << "the settings keep the pause";
    EXPECT_TRUE(app_->logShows(stateLine(0, "paused: user"), mark));
    EXPECT_TRUE(app_->logShows(stateLine(1, "paused: user"), mark));
    screen().screenshot("PausedFromTheMenu");

    const std::size_t pausedMark = app_->logMark();
    clickPauseRow();
    expectHeldUntilItPlays(0, *paused0, pausedMark);
    expectHeldUntilItPlays(1, *paused1, pausedMark);
    EXPECT_TRUE(moves(0)) << "the video plays again";
    EXPECT_TRUE(moves(1));
    EXPECT_TRUE(eventually([&] {
        const auto settings = library.settings();
        return settings && !settings->value("userPaused", true);
    }));
    screen().screenshot("ResumedFromTheMenu");
}

TEST_F(PauseRulesTest, AFullScreenWindowStopsOnlyTheMonitorItCovers) {
    // What is covered cannot be seen: the application's log says what it does there.
    start(true);
    if (HasFatalFailure() || IsSkipped()) return;
    const std::size_t coverMark = app_->logMark();
    auto game = std::make_unique<FullScreenWindow>(screen(), screen().monitor(0));
    ASSERT_TRUE(eventually([&] { return screen().corner(0) == 0x303030 && screen().centre(0) == 0x303030; }))
        << "the window fills the left monitor";
    EXPECT_TRUE(app_->logShows(stateLine(0, "paused: fullscreen"), coverMark));
    const auto paused = pausedAfter(0, coverMark);
    ASSERT_TRUE(paused) << "the covered video is paused";
    EXPECT_TRUE(moves(1)) << "the other monitor plays on";
    screen().screenshot("LeftCovered");
    EXPECT_EQ(app_->log().find(stateLine(1, "paused")), std::string::npos);

    const std::size_t mark = app_->logMark();
    game->close();
    EXPECT_TRUE(app_->logShows(stateLine(0, "plays"), mark));
    expectHeldUntilItPlays(0, *paused, mark);
    EXPECT_TRUE(moves(0)) << "the uncovered monitor plays again";
    EXPECT_EQ(app_->log().find("Video on " + screen().monitor(1).key + " is paused"), std::string::npos);
}

}  // namespace
}  // namespace vorlith::integration
