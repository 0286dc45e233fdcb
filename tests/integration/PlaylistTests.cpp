// A playlist as a person meets it: the monitor it is chosen for shows its pictures in turn.
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "testing/FakeSystemServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace vorlith::integration {
namespace {

// Sequential, fifteen minutes an item (longer than the test), and a step at every unlock:
// what a person who wants a new picture each time they come back sets up.
nlohmann::json unlockPlaylist() {
    return {{"id", playlistID},
            {"name", "Colours"},
            {"itemIDs", {redID, greenID, blueID}},
            {"mode", "interval"},
            {"interval", 900},
            {"order", "sequential"},
            {"waitForVideoEnd", false},
            {"advanceOnUnlock", true},
            {"syncDisplays", true},
            {"timeSlots", nlohmann::json::array()}};
}

TEST(PlaylistOnTwoScreens, AnUnlockShowsTheNextPictureOnBothMonitorsButNotRightAfterASwitch) {
    if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
    if (!testing::PrivateTestBus::isAvailable()) GTEST_SKIP() << "no dbus-daemon";
    UserSession session({.systemBus = true});
    ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    VirtualScreen& screen = *session.screen();
    testing::FakeSystemServices services(*session.systemBus());
    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    library.addStill(greenID, "Green", 0x00FF00);
    library.addStill(blueID, "Blue", 0x0000FF);
    library.addPlaylist(unlockPlaylist());
    library.saveSettings({{"displays",
                           {{screen.monitor(0).key, {{"playlistID", playlistID}}},
                            {screen.monitor(1).key, {{"playlistID", playlistID}}}}}});

    VorlithProcess app(session);
    const std::vector<Rgb> cycle{0xFF0000, 0x00FF00, 0x0000FF};
    Rgb first = 0;
    ASSERT_TRUE(eventually([&] {
        first = screen.corner(0);
        return std::find(cycle.begin(), cycle.end(), first) != cycle.end() && screen.corner(1) == first;
    })) << "a picture of the playlist is on both monitors";
    screen.screenshot("Start");
    // Xvfb's displays have no EDID, so the application reads them again a second after the
    // start; a person locks the screen later than that.
    if (VorlithProcess::logsToFile()) ASSERT_TRUE(app.logShows("Displays read again"));
    std::size_t at = static_cast<std::size_t>(std::find(cycle.begin(), cycle.end(), first) - cycle.begin());

    auto lockAndUnlock = [&] {
        const std::size_t mark = app.logMark();
        services.setLocked(true);
        if (VorlithProcess::logsToFile())
            ASSERT_TRUE(app.logShows("paused: sessionInactive", mark)) << "the lock was seen";
        services.setLocked(false);
    };
    auto shows = [&](Rgb colour) { return screen.corner(0) == colour && screen.corner(1) == colour; };

    // Unlocked a moment after the start showed a picture: that picture stays.
    auto switched = std::chrono::steady_clock::now();
    lockAndUnlock();
    EXPECT_TRUE(distinctCount(samplesOver(1500ms, [&] { return screen.corner(0); })) == 1 && shows(cycle[at]))
        << "a switch came right after the last one";

    for (int step = 1; step <= 2; ++step) {
        // Past the grace after a switch, as a person coming back later is.
        std::this_thread::sleep_until(switched + 11s);
        lockAndUnlock();
        at = (at + 1) % cycle.size();
        EXPECT_TRUE(eventually([&] { return shows(cycle[at]); }))
            << "step " << step << ": the monitors show " << std::hex << screen.corner(0) << " and " << screen.corner(1);
        switched = std::chrono::steady_clock::now();
        screen.screenshot("Step" + std::to_string(step));
    }
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace vorlith::integration
