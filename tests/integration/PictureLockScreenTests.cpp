// Lock-screen mode where the session's own locker shows one picture: GNOME's lock screen
// (its picture setting in GSettings, through dconf on the session bus). The switch in
// Vorlith's settings makes that picture the still published for the primary display; off
// gives the person's own picture back, and a picture the person picks while it is on wins.
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
#include "harness/LockScreenSwitch.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageEncodingTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

bool hasGnomeLockSettings() {
    return std::system(
               "command -v gsettings >/dev/null 2>&1 && gsettings list-keys org.gnome.desktop.screensaver "
               ">/dev/null 2>&1") == 0 &&
           fs::exists("/usr/share/dbus-1/services/ca.desrt.dconf.service");
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The primary display's published still, once the manifest names one that exists.
std::optional<fs::path> primaryStill(const UserLibrary& library) {
    auto manifest = library.readJson("WallpaperExtension/manifest.json");
    if (!manifest || !(*manifest).value("enabled", false) || !manifest->contains("primaryDisplay") ||
        !(*manifest)["primaryDisplay"].is_string())
        return std::nullopt;
    const auto& displays = (*manifest)["displays"];
    const std::string primary = (*manifest)["primaryDisplay"].get<std::string>();
    if (!displays.contains(primary) || !displays[primary].contains("still")) return std::nullopt;
    const fs::path still = displays[primary]["still"].get<std::string>();
    if (!fs::exists(still)) return std::nullopt;
    return still;
}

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
    if (!hasGnomeLockSettings()) GTEST_SKIP() << "GNOME's lock-screen settings or dconf are not installed";
    UserSession session({.screen = {.monitors = 2, .monitorWidth = 800, .height = 768}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    auto lockPicture = [&] {
        return trimmed(session.output({"gsettings", "get", "org.gnome.desktop.screensaver", "picture-uri"}));
    };
    // The picture the person chose for their lock screen long ago.
    const fs::path hills = session.home() / "Pictures" / "hills.png";
    fs::create_directories(hills.parent_path());
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {0x40, 0x80, 0x40, 0xFF});
    UserLibrary::writeBytes(hills, platform::testing::encodePng(pixels, 16, 16));
    const std::string original = "'file://" + hills.string() + "'";
    ASSERT_EQ(session.run({"gsettings", "set", "org.gnome.desktop.screensaver", "picture-uri", original}), 0);
    ASSERT_EQ(lockPicture(), original);

    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    library.addStill(blueID, "Blue", 0x0000FF);
    library.saveSettings(
        {{"lockScreenLive", false},
         {"displays",
          {{screen.monitor(0).key, {{"wallpaperID", redID}}}, {screen.monitor(1).key, {{"wallpaperID", blueID}}}}}});
    const std::map<std::string, Rgb> colours{{screen.monitor(0).key, 0xFF0000}, {screen.monitor(1).key, 0x0000FF}};

    VorlithProcess app(session, {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"LANG", "en_US.UTF-8"}});
    ASSERT_TRUE(eventually([&] { return screen.corner(0) == 0xFF0000 && screen.corner(1) == 0x0000FF; }));

    LockScreenSwitch settings(screen);
    ASSERT_TRUE(settings.open()) << app.log();
    ASSERT_TRUE(settings.clickLockScreenSwitch());
    ASSERT_TRUE(eventually([&] {
        auto saved = library.settings();
        return saved && (*saved).value("lockScreenLive", false);
    })) << "the switch turned the mode on";
    std::optional<fs::path> still;
    ASSERT_TRUE(eventually([&] { return (still = primaryStill(library)).has_value(); }, 60s))
        << "the application published the primary display's still";
    EXPECT_TRUE(eventually([&] { return lockPicture() == "'file://" + still->string() + "'"; }, 60s))
        << "GNOME's lock-screen picture is " << lockPicture() << ", the still " << *still << "\n"
        << app.log();
    EXPECT_TRUE(app.logShows("GNOME's lock screen shows the primary display's still"));
    EXPECT_TRUE(eventually([&] { return settings.lockScreenSwitchShows(true); })) << settings.describe();
    screen.screenshot("SettingsOn");
    // The still shows the primary display's wallpaper (a JPEG: near its colour).
    const auto manifest = library.readJson("WallpaperExtension/manifest.json");
    ASSERT_TRUE(manifest);
    const Rgb expected = colours.at((*manifest)["primaryDisplay"].get<std::string>());
    EXPECT_TRUE(nearly(middleColour(*still), expected, 24)) << std::hex << middleColour(*still);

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
    ASSERT_EQ(session.run({"gsettings", "set", "org.gnome.desktop.screensaver", "picture-uri", picked}), 0);
    EXPECT_TRUE(eventually([&] {
        auto saved = library.settings();
        return saved && !(*saved).value("lockScreenLive", true);
    })) << "the mode yielded\n"
        << app.log();
    EXPECT_TRUE(app.logShows("lock-screen mode yields", beforeSecondTurn));
    EXPECT_TRUE(eventually([&] { return settings.lockScreenSwitchShows(false); })) << settings.describe();
    EXPECT_EQ(app.quit(), 0);
    EXPECT_EQ(lockPicture(), picked) << "the person's pick stands";
}

}  // namespace
}  // namespace vorlith::integration

namespace vorlith::integration {
namespace {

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
    const auto readLocker = [&] {
        std::ifstream in(lockerFile, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };

    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    library.addStill(blueID, "Blue", 0x0000FF);
    library.saveSettings(
        {{"lockScreenLive", false},
         {"displays",
          {{screen.monitor(0).key, {{"wallpaperID", redID}}}, {screen.monitor(1).key, {{"wallpaperID", blueID}}}}}});
    VorlithProcess app(session, {{"XDG_CURRENT_DESKTOP", "KDE"}, {"LANG", "en_US.UTF-8"}});
    ASSERT_TRUE(eventually([&] { return screen.corner(0) == 0xFF0000 && screen.corner(1) == 0x0000FF; }));

    LockScreenSwitch settings(screen);
    ASSERT_TRUE(settings.open()) << app.log();
    ASSERT_TRUE(settings.clickLockScreenSwitch());
    std::optional<fs::path> still;
    ASSERT_TRUE(eventually([&] { return (still = primaryStill(library)).has_value(); }, 60s))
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

}  // namespace
}  // namespace vorlith::integration
