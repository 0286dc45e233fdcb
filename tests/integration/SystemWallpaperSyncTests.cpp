// The system-wallpaper sync on the desktops that keep their picture in GSettings (GNOME,
// Cinnamon, MATE; through dconf on the session's private bus): the desktop's own picture
// setting follows the wallpaper shown, and is given back at quit.
#include "harness/Eventually.h"
#include "harness/ItemIDs.h"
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

// A desktop that keeps its picture in GSettings, as its session names itself.
struct SettingsDesktop {
    const char* name;
    const char* currentDesktop;
    const char* schema;
    const char* pictureKey;
    // Whether the key holds a file URI (else a plain path).
    bool holdsURI;
};

const SettingsDesktop kSettingsDesktops[] = {
    {"Gnome", "GNOME", "org.gnome.desktop.background", "picture-uri", true},
    {"Cinnamon", "X-Cinnamon", "org.cinnamon.desktop.background", "picture-uri", true},
    {"Mate", "MATE", "org.mate.background", "picture-filename", false},
};

// The schema (gsettings-desktop-schemas, cinnamon-desktop-data, mate-desktop-common) and
// dconf's service, which scripts/install-deps installs.
bool hasSettings(const SettingsDesktop& desktop) {
    return std::system(("command -v gsettings >/dev/null 2>&1 && gsettings list-keys " + std::string(desktop.schema) +
                        " >/dev/null 2>&1")
                           .c_str()) == 0 &&
           fs::exists("/usr/share/dbus-1/services/ca.desrt.dconf.service");
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class SystemWallpaperSyncOnSettingsDesktop : public ::testing::TestWithParam<SettingsDesktop> {};

// Before, on Cinnamon and MATE: the sync set the X root window's picture, which those
// desktops draw over, and their own setting kept the person's picture.
TEST_P(SystemWallpaperSyncOnSettingsDesktop, TheDesktopPictureFollowsTheWallpaperAndIsGivenBackAtQuit) {
    const SettingsDesktop& desktop = GetParam();
    if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(hasSettings(desktop)) << desktop.schema
                                      << " or dconf is not installed: scripts/install-deps installs them";
    UserSession session;
    ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    VirtualScreen& screen = *session.screen();
    auto picture = [&] { return trimmed(session.output({"gsettings", "get", desktop.schema, desktop.pictureKey})); };
    auto named = [&](const fs::path& file) {
        return "'" + (desktop.holdsURI ? "file://" + file.string() : file.string()) + "'";
    };
    // The picture the person chose in the desktop's settings long ago.
    const fs::path hills = session.home() / "Pictures" / "hills.png";
    fs::create_directories(hills.parent_path());
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {0x40, 0x80, 0x40, 0xFF});
    UserLibrary::writeBytes(hills, platform::testing::encodePng(pixels, 16, 16));
    const std::string original = named(hills);
    ASSERT_EQ(session.run({"gsettings", "set", desktop.schema, desktop.pictureKey, original}), 0);
    ASSERT_EQ(picture(), original);

    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    library.saveSettings({{"displays", {{screen.monitor(0).key, {{"wallpaperID", redID}}}}}});
    VorlithProcess app(session, {{"XDG_CURRENT_DESKTOP", desktop.currentDesktop}});
    ASSERT_TRUE(eventually([&] { return screen.corner(0) == 0xFF0000; })) << "the still is on screen";

    const std::string prefix = named(session.vorlithData() / "SystemWallpaper");
    const std::string opening = prefix.substr(0, prefix.size() - 1);
    std::string shown;
    ASSERT_TRUE(eventually([&] { return (shown = picture()).starts_with(opening); }, 60s))
        << "the desktop's picture is still " << shown << "\n"
        << app.log();
    // The picture it points at is the wallpaper's: red.
    const std::string quotedOpening = desktop.holdsURI ? "'file://" : "'";
    const fs::path still = shown.substr(quotedOpening.size(), shown.size() - quotedOpening.size() - 1);
    std::ifstream stream(still, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream), {}};
    ASSERT_FALSE(bytes.empty()) << still;
    const platform::RgbaImage image = platform::ImageDecoder::decode(bytes);
    ASSERT_GT(image.width(), 0);
    const auto middle = static_cast<std::size_t>(image.height() / 2) * image.bytesPerRow() +
                        static_cast<std::size_t>(image.width() / 2) * 4;
    EXPECT_GT(image.pixels()[middle], 0xF0);
    EXPECT_LT(image.pixels()[middle + 1], 0x10);
    EXPECT_LT(image.pixels()[middle + 2], 0x10);
    screen.screenshot("Synced");

    EXPECT_EQ(app.quit(), 0);
    EXPECT_TRUE(eventually([&] { return picture() == original; }))
        << "the person's own picture is back after the quit; it is " << picture();
}

INSTANTIATE_TEST_SUITE_P(Desktops, SystemWallpaperSyncOnSettingsDesktop, ::testing::ValuesIn(kSettingsDesktops),
                         [](const ::testing::TestParamInfo<SettingsDesktop>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vorlith::integration
