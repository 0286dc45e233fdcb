// The settings window a person opens from Vorlith's window, in English and in Chinese. Its
// screenshots are for a person to read (what each setting says, and where this system lacks
// what one needs); the test checks that the keyboard shortcut opens the window, that on a
// screen lower than the form the wheel scrolls it to its last sections, and that looking
// changes no setting.
#include "harness/Eventually.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::integration {
namespace {

struct Language {
    const char* name;
    const char* lang;
    const char* settingsTitle;
};

class SettingsWindowTest : public ::testing::TestWithParam<Language> {};

TEST_P(SettingsWindowTest, OpensFromItsShortcutAndChangesNothingByBeingLookedAt) {
    UserSession session({.screen = {.monitors = 2, .monitorWidth = 800, .height = 768}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    library.saveSettings({{"lockScreenLive", false}});
    VorlithProcess app(session, {{"LANG", GetParam().lang}});

    // Vorlith's own window (no tray on this desktop): clicked, then Ctrl+, as its menu shows.
    // Told from the library, whose title holds "Vorlith" too and which this first start opens
    // beside it: Ctrl+, typed into the library opens nothing.
    std::optional<XWindow> menu;
    ASSERT_TRUE(eventually([&] { return (menu = vorlithsWindow(screen)).has_value(); }, 60s))
        << "Vorlith's window is shown";
    const VirtualScreen::Box box = screen.frame(*menu);
    screen.click(box.x + box.width / 2, box.y - 8);  // its title bar
    std::optional<XWindow> settings;
    ASSERT_TRUE(eventually([&] {
        screen.key("comma", {"Control_L"});
        settings = screen.waitForWindow(GetParam().settingsTitle, 2s);
        return settings.has_value();
    })) << "the settings window opened";
    // Drawn: the window's background, not the black of a window that has not drawn yet.
    const VirtualScreen::Box shown = screen.frame(*settings);
    auto drawn = [&] {
        const auto colours = screen.region(shown.x, shown.y, shown.width, 200);
        return std::count(colours.begin(), colours.end(), Rgb{0}) < static_cast<long>(colours.size() / 2);
    };
    EXPECT_TRUE(eventually(drawn)) << "the window stays black";
    EXPECT_LE(shown.y + shown.height, screen.height()) << "the window fits the screen";
    screen.screenshot("Settings");

    // The wheel over the form brings up what lies below it (the lock screen, the scenes, the
    // version), which a window as tall as the form would leave off the screen.
    const auto top = screen.region(shown.x, shown.y, shown.width, shown.height);
    screen.moveTo(shown.x + shown.width / 2, shown.y + shown.height / 2);
    EXPECT_TRUE(eventually([&] {
        screen.click(shown.x + shown.width / 2, shown.y + shown.height / 2, 5);
        return screen.region(shown.x, shown.y, shown.width, shown.height) != top;
    })) << "the form scrolls";
    for (int turn = 0; turn < 40; ++turn) screen.click(shown.x + shown.width / 2, shown.y + shown.height / 2, 5);
    // Drawn at its end: two looks in a row see the same.
    std::vector<Rgb> last;
    EXPECT_TRUE(eventually([&] {
        auto now = screen.region(shown.x, shown.y, shown.width, shown.height);
        const bool settled = now == last;
        last = std::move(now);
        return settled;
    }));
    screen.screenshot("SettingsScrolledDown");
    EXPECT_EQ(app.quit(), 0);
    auto saved = library.settings();
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["lockScreenLive"], false);
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsWindowTest,
                         ::testing::Values(Language{"English", "en_US.UTF-8", "Settings"},
                                           Language{"Chinese", "zh_CN.UTF-8", "设置"}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

}  // namespace
}  // namespace vorlith::integration
