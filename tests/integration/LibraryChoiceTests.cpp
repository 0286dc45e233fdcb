// Choosing a wallpaper as a person does, in the library window: from the menu a picture's
// card opens on a right click, for one monitor and then for all of them.
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vorlith::integration {
namespace {

constexpr Rgb kGreen = 0x00C000;
constexpr Rgb kBlue = 0x0000C0;

bool inside(const VirtualScreen::Box& box, int x, int y) {
    return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

class LibraryChoice : public ::testing::Test {
protected:
    void SetUp() override {
        VORLITH_REQUIRE_SESSION_SCREEN(session);
        library.addStill(greenID, "Meadow", kGreen);
        library.addStill(blueID, "Lake", kBlue);
        library.saveSettings({{"displays",
                               {{screen().monitor(0).key, {{"wallpaperID", blueID}}},
                                {screen().monitor(1).key, {{"wallpaperID", blueID}}}}}});
        app = std::make_unique<VorlithProcess>(session);
        ASSERT_TRUE(eventually([&] { return screen().corner(0) == kBlue && screen().corner(1) == kBlue; }))
            << "the lake is on both monitors";
        // The library window, opened as a person opens it: by starting Vorlith again.
        VorlithProcess again(session);
        EXPECT_EQ(again.waitForExit(), 0);
        window = screen().waitForWindow("Library");
        if (!window) window = screen().waitForWindow("壁纸库", 1s);
        ASSERT_TRUE(window) << "the library window is shown";
    }

    VirtualScreen& screen() const { return *session.screen(); }

    // What a monitor shows at a corner the library window leaves uncovered.
    Rgb wallpaperShown(std::size_t monitor) const {
        const auto& shown = screen().monitor(monitor);
        const VirtualScreen::Box covered = screen().frame(*window);
        for (const auto& [x, y] : {std::pair{shown.cornerX(), shown.cornerY()}, std::pair{shown.cornerX(), 12},
                                   std::pair{shown.x + 12, shown.cornerY()}, std::pair{shown.x + 12, 12}})
            if (!inside(covered, x, y)) return screen().pixel(x, y);
        ADD_FAILURE() << "the library window covers the whole of monitor " << monitor;
        return 0;
    }

    // The wallpaper the settings file keeps for a monitor.
    std::optional<std::string> wallpaperKept(std::size_t monitor) const {
        const auto settings = library.settings();
        if (!settings || !settings->contains("displays")) return std::nullopt;
        const auto& displays = (*settings)["displays"];
        const auto found = displays.find(screen().monitor(monitor).key);
        if (found == displays.end() || !found->contains("wallpaperID") || !(*found)["wallpaperID"].is_string())
            return std::nullopt;
        return (*found)["wallpaperID"].get<std::string>();
    }

    // Right-clicks the middle of the card whose picture is `colour`, and picks the menu's
    // entry `steps` down from its top with the keyboard, as a person may.
    void pickFromTheCardsMenu(Rgb colour, int steps, const std::string& label) {
        std::optional<std::pair<int, int>> card;
        ASSERT_TRUE(eventually([&] { return (card = patchOf(screen(), screen().frame(*window), colour)).has_value(); }))
            << "the library shows the card";
        // A click the window takes before it is ready to answer is lost, as a person's would be:
        // they click again.
        ASSERT_TRUE(eventually(
            [&] {
                screen().click(card->first, card->second, 3);
                return eventually([&] { return screen().shownMenus().size() == 1; }, 5s);
            },
            30s))
            << "a menu opens at the card";
        screen().screenshot(label);
        for (int step = 0; step < steps; ++step) screen().key("Down");
        screen().key("Return");
        EXPECT_TRUE(eventually([&] { return screen().shownMenus().empty(); })) << "the menu closes";
    }

    UserSession session{{.screen = {.monitors = 2, .monitorWidth = 1280, .height = 900}, .windowManager = true}};
    UserLibrary library{session.vorlithData()};
    std::unique_ptr<VorlithProcess> app;
    std::optional<XWindow> window;
};

TEST_F(LibraryChoice, ACardsMenuSetsThePictureOnOneMonitorAndThenOnAll) {
    // The menu's first entries: one per monitor ("Show on …"), then "Apply to all displays".
    pickFromTheCardsMenu(kGreen, 1, "MenuOfTheMeadow");
    EXPECT_TRUE(eventually([&] { return wallpaperShown(0) == kGreen; })) << "the meadow is on the first monitor";
    EXPECT_TRUE(eventually([&] { return wallpaperKept(0) == greenID; })) << "and the settings keep it";
    EXPECT_EQ(wallpaperShown(1), kBlue) << "the other monitor keeps its picture";
    EXPECT_EQ(wallpaperKept(1), blueID);
    screen().screenshot("OnTheFirstMonitor");

    pickFromTheCardsMenu(kGreen, 3, "MenuOfTheMeadowAgain");
    EXPECT_TRUE(eventually([&] { return wallpaperShown(1) == kGreen; })) << "the meadow is on both monitors";
    EXPECT_EQ(wallpaperShown(0), kGreen);
    EXPECT_TRUE(eventually([&] { return wallpaperKept(1) == greenID; }));
    EXPECT_EQ(wallpaperKept(0), greenID);
    screen().screenshot("OnBothMonitors");
    EXPECT_EQ(app->quit(), 0);
}

}  // namespace
}  // namespace vorlith::integration
