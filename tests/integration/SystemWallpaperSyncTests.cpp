// The system-wallpaper sync on a GNOME session: the desktop's own picture setting (GSettings)
// follows the wallpaper shown, and is given back at quit.
#include "harness/Eventually.h"
#include "harness/GnomeSettings.h"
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

TEST(SystemWallpaperSyncOnGnome, TheDesktopPictureFollowsTheWallpaperAndIsGivenBackAtQuit) {
    if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
    UserSession session;
    ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    VirtualScreen& screen = *session.screen();
    const GnomeSettings gnome(session, {testing::GnomeSchema::background});
    ASSERT_TRUE(gnome.ready()) << gnome.describe();
    const auto background = [&](const char* key) { return gnome.get(testing::GnomeSchema::background, key); };
    // The picture the person chose in GNOME's settings long ago.
    const fs::path hills = session.home() / "Pictures" / "hills.png";
    fs::create_directories(hills.parent_path());
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), {0x40, 0x80, 0x40, 0xFF});
    UserLibrary::writeBytes(hills, platform::testing::encodePng(pixels, 16, 16));
    const std::string original = "'file://" + hills.string() + "'";
    ASSERT_TRUE(gnome.set(testing::GnomeSchema::background, "picture-uri", original));
    ASSERT_EQ(background("picture-uri"), original);

    UserLibrary library(session.vorlithData());
    library.addStill(redID, "Red", 0xFF0000);
    library.saveSettings({{"displays", {{screen.monitor(0).key, {{"wallpaperID", redID}}}}}});
    VorlithProcess app(session, {{"XDG_CURRENT_DESKTOP", "GNOME"}});
    ASSERT_TRUE(eventually([&] { return screen.corner(0) == 0xFF0000; })) << "the still is on screen";

    const std::string prefix = "'file://" + (session.vorlithData() / "SystemWallpaper").string();
    std::string uri;
    ASSERT_TRUE(eventually([&] { return (uri = background("picture-uri")).starts_with(prefix); }, 60s))
        << "the desktop's picture is still " << uri << "\n"
        << gnome.describe();
    // The picture it points at is the wallpaper's: red.
    const fs::path picture =
        uri.substr(std::string("'file://").size(), uri.size() - std::string("'file://").size() - 1);
    std::ifstream stream(picture, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream), {}};
    ASSERT_FALSE(bytes.empty()) << picture;
    const platform::RgbaImage image = platform::ImageDecoder::decode(bytes);
    ASSERT_GT(image.width(), 0);
    const auto middle = static_cast<std::size_t>(image.height() / 2) * image.bytesPerRow() +
                        static_cast<std::size_t>(image.width() / 2) * 4;
    EXPECT_GT(image.pixels()[middle], 0xF0);
    EXPECT_LT(image.pixels()[middle + 1], 0x10);
    EXPECT_LT(image.pixels()[middle + 2], 0x10);
    screen.screenshot("Synced");

    EXPECT_EQ(app.quit(), 0);
    EXPECT_TRUE(eventually([&] { return background("picture-uri") == original; }))
        << "the person's own picture is back after the quit; it is " << background("picture-uri");
}

}  // namespace
}  // namespace vorlith::integration
