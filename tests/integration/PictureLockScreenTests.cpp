// Lock-screen mode where the session's own locker shows one picture: GNOME's lock screen
// (its picture setting in GSettings) and KDE Plasma's (its greeter's picture in
// kscreenlockerrc). The switch in
// Vorlith's settings makes that picture the still published for the primary display; off
// gives the person's own picture back, and a picture the person picks while it is on wins.
#include "harness/Eventually.h"
#include "harness/GnomeSettings.h"
#include "harness/LockScreenHome.h"
#include "harness/LockScreenSwitch.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageEncodingTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

// The colour in the middle of a picture file.
Rgb middleColour(const fs::path& picture) {
    std::ifstream stream(picture, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream), {}};
    const platform::RgbaImage image = platform::ImageDecoder::decode(bytes);
    const auto middle = static_cast<std::size_t>(image.height() / 2) * image.bytesPerRow() +
                        static_cast<std::size_t>(image.width() / 2) * 4;
    if (image.width() == 0) return 0;
    return (Rgb{image.pixels()[middle]} << 16) | (Rgb{image.pixels()[middle + 1]} << 8) | image.pixels()[middle + 2];
}

TEST(LockScreenThroughGnome, TheSwitchMakesTheLockPictureThePrimaryDisplaysStillAndOffGivesThePersonsBack) {
    UserSession session({.screen = {.monitors = 2, .monitorWidth = 800, .height = 768}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    const GnomeSettings gnome(session, {testing::GnomeSchema::screensaver});
    ASSERT_TRUE(gnome.ready()) << gnome.describe();
    const auto lockPicture = [&] { return gnome.get(testing::GnomeSchema::screensaver, "picture-uri"); };
    // The picture the person chose for their lock screen long ago.
    const fs::path hills = session.home() / "Pictures" / "hills.png";
    fs::create_directories(hills.parent_path());
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {0x40, 0x80, 0x40, 0xFF});
    UserLibrary::writeBytes(hills, platform::testing::encodePng(pixels, 16, 16));
    const std::string original = "'file://" + hills.string() + "'";
    ASSERT_TRUE(gnome.set(testing::GnomeSchema::screensaver, "picture-uri", original));
    ASSERT_EQ(lockPicture(), original) << gnome.describe();

    UserLibrary library(session.vorlithData());
    const LockScreenHome home(library, screen, false);
    VorlithProcess app(session, {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"LANG", "en_US.UTF-8"}});
    ASSERT_TRUE(eventually([&] { return home.desktopShowsWallpapers(); }));

    LockScreenSwitch settings(screen);
    ASSERT_TRUE(settings.open()) << app.log();
    ASSERT_TRUE(settings.clickLockScreenSwitch());
    ASSERT_TRUE(eventually([&] { return home.modeSaved(true); })) << "the switch turned the mode on";
    std::optional<fs::path> still;
    ASSERT_TRUE(eventually([&] { return (still = home.primaryStill()).has_value(); }, 60s))
        << "the application published the primary display's still";
    EXPECT_TRUE(eventually([&] { return lockPicture() == "'file://" + still->string() + "'"; }, 60s))
        << "GNOME's lock-screen picture is " << lockPicture() << ", the still " << *still << "\n"
        << gnome.describe() << "\n"
        << app.log();
    EXPECT_TRUE(app.logShows("GNOME's lock screen shows the primary display's still"));
    EXPECT_TRUE(eventually([&] { return settings.lockScreenSwitchShows(true); })) << settings.describe();
    screen.screenshot("SettingsOn");
    // The still shows the primary display's wallpaper (a JPEG: near its colour).
    EXPECT_TRUE(nearly(middleColour(*still), home.wallpaperColour(home.primaryDisplay()), 24))
        << std::hex << middleColour(*still);

    // Off, in the settings window: the person's own picture again.
    ASSERT_TRUE(settings.clickLockScreenSwitch());
    EXPECT_TRUE(eventually([&] { return lockPicture() == original; })) << lockPicture();
    EXPECT_TRUE(app.logShows("Gave GNOME its own lock-screen picture back"));
    EXPECT_TRUE(eventually([&] { return settings.lockScreenSwitchShows(false); })) << settings.describe();

    // On again; then the person picks another picture for their lock screen: the mode yields.
    const std::size_t beforeSecondTurn = app.logMark();
    ASSERT_TRUE(settings.clickLockScreenSwitch());
    ASSERT_TRUE(app.logShows("GNOME's lock screen shows the primary display's still", beforeSecondTurn)) << app.log();
    const std::string picked = "'file://" + (session.home() / "Pictures" / "forest.png").string() + "'";
    ASSERT_TRUE(gnome.set(testing::GnomeSchema::screensaver, "picture-uri", picked));
    EXPECT_TRUE(eventually([&] { return home.modeSaved(false); })) << "the mode yielded\n" << app.log();
    EXPECT_TRUE(app.logShows("lock-screen mode yields", beforeSecondTurn));
    EXPECT_TRUE(eventually([&] { return settings.lockScreenSwitchShows(false); })) << settings.describe();
    EXPECT_EQ(app.quit(), 0);
    EXPECT_EQ(lockPicture(), picked) << "the person's pick stands";
}

// The person's kscreenlockerrc as KDE Plasma's settings write it (shortened), their own
// picture on the lock screen.
constexpr std::string_view kPersonsLocker =
    "[Daemon]\n"
    "LockGrace=30\n"
    "Timeout=10\n"
    "\n"
    "[Greeter][Wallpaper][org.kde.image][General]\n"
    "FillMode=2\n"
    "Image=file:///usr/share/wallpapers/Next/\n"
    "PreviewImage=file:///usr/share/wallpapers/Next/\n";

TEST(LockScreenThroughKdePlasma, TheSwitchMakesTheGreetersPictureThePrimaryDisplaysStillAndOffGivesTheFileBack) {
    UserSession session({.screen = {.monitors = 2, .monitorWidth = 800, .height = 768}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    const fs::path lockerFile = session.configHome() / "kscreenlockerrc";
    std::ofstream(lockerFile, std::ios::binary) << kPersonsLocker;
    fs::permissions(lockerFile, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const auto readLocker = [&] { return fileText(lockerFile); };

    UserLibrary library(session.vorlithData());
    const LockScreenHome home(library, screen, false);
    VorlithProcess app(session, {{"XDG_CURRENT_DESKTOP", "KDE"}, {"LANG", "en_US.UTF-8"}});
    ASSERT_TRUE(eventually([&] { return home.desktopShowsWallpapers(); }));

    LockScreenSwitch settings(screen);
    ASSERT_TRUE(settings.open()) << app.log();
    ASSERT_TRUE(settings.clickLockScreenSwitch());
    std::optional<fs::path> still;
    ASSERT_TRUE(eventually([&] { return (still = home.primaryStill()).has_value(); }, 60s))
        << "the application published the primary display's still";
    const std::string image = "Image=file://" + still->string() + "\n";
    EXPECT_TRUE(eventually([&] { return readLocker().find(image) != std::string::npos; }, 60s))
        << readLocker() << app.log();
    EXPECT_TRUE(app.logShows("KDE Plasma's lock screen shows the primary display's still"));
    // Only the picture's line changed, and the file is still the person's alone to read.
    std::string expected(kPersonsLocker);
    expected.replace(expected.find("Image=file:///usr/share/wallpapers/Next/\n"),
                     std::string("Image=file:///usr/share/wallpapers/Next/\n").size(), image);
    EXPECT_EQ(readLocker(), expected);
    EXPECT_EQ(fs::status(lockerFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(eventually([&] { return settings.lockScreenSwitchShows(true); })) << settings.describe();
    screen.screenshot("SettingsOn");

    // Off, in the settings window: the person's file again, byte for byte.
    ASSERT_TRUE(settings.clickLockScreenSwitch());
    EXPECT_TRUE(eventually([&] { return readLocker() == kPersonsLocker; })) << readLocker();
    EXPECT_TRUE(app.logShows("Gave KDE Plasma its own lock-screen picture back"));
    EXPECT_TRUE(eventually([&] { return settings.lockScreenSwitchShows(false); })) << settings.describe();
    EXPECT_EQ(app.quit(), 0);
    EXPECT_EQ(readLocker(), kPersonsLocker);
}

struct Language {
    const char* name;
    const char* lang;
    const char* settingsTitle;
};

class LockScreenStatusRow : public ::testing::TestWithParam<Language> {};

// The status row under the switch, in the running settings window: it takes its room between
// the switch and the next section once the mode is on (a screenshot for each language shows
// what it says).
TEST_P(LockScreenStatusRow, ShowsUnderTheSwitchOnceTheModeIsOn) {
    UserSession session({.screen = {.monitors = 2, .monitorWidth = 800, .height = 768}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    const fs::path lockerFile = session.configHome() / "kscreenlockerrc";
    std::ofstream(lockerFile, std::ios::binary) << kPersonsLocker;
    UserLibrary library(session.vorlithData());
    const LockScreenHome home(library, screen, false);
    VorlithProcess app(session, {{"XDG_CURRENT_DESKTOP", "KDE"}, {"LANG", GetParam().lang}});
    ASSERT_TRUE(eventually([&] { return home.desktopShowsWallpapers(); }));

    LockScreenSwitch settings(screen, GetParam().settingsTitle);
    ASSERT_TRUE(settings.open()) << app.log();
    const auto roomWhileOff = settings.roomBelowLockScreenSwitch();
    ASSERT_TRUE(roomWhileOff) << settings.describe();
    screen.screenshot("Off");
    ASSERT_TRUE(settings.clickLockScreenSwitch());
    ASSERT_TRUE(eventually(
        [&] {
            return fileText(lockerFile).find("Image=file://" + session.vorlithData().string()) != std::string::npos;
        },
        60s))
        << fileText(lockerFile) << app.log();
    std::optional<int> room;
    EXPECT_TRUE(eventually([&] {
        room = settings.roomBelowLockScreenSwitch();
        return settings.lockScreenSwitchShows(true) && room && *room >= *roomWhileOff + 24;
    })) << "the rows under the switch take "
        << room.value_or(-1) << " pixels, " << *roomWhileOff << " while the mode was off; " << settings.describe();
    screen.screenshot("On");
    EXPECT_EQ(app.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, LockScreenStatusRow,
                         ::testing::Values(Language{"English", "en_US.UTF-8", "Settings"},
                                           Language{"Chinese", "zh_CN.UTF-8", "设置"}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

}  // namespace
}  // namespace vorlith::integration
