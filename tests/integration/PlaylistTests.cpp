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
#include <optional>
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
    ASSERT_TRUE(app.logShows("Displays read again"));
    std::size_t at = static_cast<std::size_t>(std::find(cycle.begin(), cycle.end(), first) - cycle.begin());

    // Locks and unlocks the session, and gives what the application decided for the playlist
    // at the unlock, as it logs it: whether it moved on (else it kept its picture).
    const auto unlock = [&]() -> std::optional<bool> {
        const std::size_t mark = app.logMark();
        services.setLocked(true);
        if (!app.logShows("paused: sessionInactive", mark)) return std::nullopt;
        const std::size_t locked = app.logMark();
        services.setLocked(false);
        std::optional<bool> movedOn;
        (void)eventually([&] {
            const std::string log = app.log();
            if (log.find("Playlist \"Colours\" keeps its picture on this unlock", locked) != std::string::npos)
                movedOn = false;
            else if (log.find("Playlist \"Colours\" moves on at this unlock", locked) != std::string::npos)
                movedOn = true;
            return movedOn.has_value();
        });
        return movedOn;
    };
    auto shows = [&](Rgb colour) { return screen.corner(0) == colour && screen.corner(1) == colour; };

    // Unlocked a moment after the start showed a picture: that picture stays.
    const auto atStart = unlock();
    ASSERT_TRUE(atStart) << "the application decided nothing at the unlock";
    EXPECT_FALSE(*atStart) << "a switch came right after the last one";
    EXPECT_TRUE(shows(cycle[at]));

    for (int step = 1; step <= 2; ++step) {
        // A person coming back later: unlocks inside the grace after the last switch keep the
        // picture, and the first one past it moves on (the pause between tries only spaces them).
        std::optional<bool> movedOn;
        const bool decided = eventually(
            [&] {
                movedOn = unlock();
                if (movedOn && !*movedOn) {
                    EXPECT_TRUE(shows(cycle[at])) << "step " << step << ": kept, yet the picture changed";
                    std::this_thread::sleep_for(1s);
                }
                return !movedOn || *movedOn;
            },
            60s);
        ASSERT_TRUE(decided && movedOn) << "step " << step << ": the playlist never moved on at an unlock";
        at = (at + 1) % cycle.size();
        EXPECT_TRUE(eventually([&] { return shows(cycle[at]); }))
            << "step " << step << ": the monitors show " << std::hex << screen.corner(0) << " and " << screen.corner(1);
        screen.screenshot("Step" + std::to_string(step));
    }
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace vorlith::integration
