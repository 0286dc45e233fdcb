// Importing as a person does: files dragged from the file manager onto the library window.
#include "harness/Eventually.h"
#include "harness/FileDrop.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "platform/image/ImageEncodingTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

TEST(ImportThroughTheLibraryWindow, APictureDroppedOnTheWindowJoinsTheLibraryWithItsFile) {
    if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
    UserSession session({.screen = {.monitors = 2, .monitorWidth = 640, .height = 480}, .windowManager = true});
    ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    VirtualScreen& screen = *session.screen();
    // A picture in the person's own folder, green all over.
    const fs::path pictures = session.home() / "Pictures";
    fs::create_directories(pictures);
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 32 * 32; ++i) pixels.insert(pixels.end(), {0x00, 0xC0, 0x00, 0xFF});
    UserLibrary::writeBytes(pictures / "Meadow.png", platform::testing::encodePng(pixels, 32, 32));

    VorlithProcess app(session);
    ASSERT_TRUE(eventually([&] { return fs::is_directory(session.vorlithData() / "SystemWallpaper"); }));
    // Opened again, the running application shows its library.
    VorlithProcess again(session);
    EXPECT_EQ(again.waitForExit(), 0);
    auto window = screen.waitForWindow("Library");
    if (!window) window = screen.waitForWindow("壁纸库", 1s);
    ASSERT_TRUE(window) << "the library window is shown";
    const VirtualScreen::Box box = screen.frame(*window);
    screen.screenshot("LibraryEmpty");

    ASSERT_TRUE(dropFiles(screen, *window, box.x + box.width / 2, box.y + box.height / 2, {pictures / "Meadow.png"}))
        << "the library window refused the drop";
    UserLibrary library(session.vorlithData());
    std::optional<nlohmann::json> items;
    ASSERT_TRUE(eventually(
        [&] {
            items = library.readJson("library.json");
            return items && items->size() == 1;
        },
        60s))
        << "the picture joined the library";
    const auto& item = (*items)[0];
    EXPECT_EQ(item["kind"], "image");
    EXPECT_EQ(item["name"], "Meadow");
    const fs::path copied = library.itemFolder(item["id"].get<std::string>()) / item["entryPath"].get<std::string>();
    EXPECT_TRUE(fs::exists(copied)) << copied;
    EXPECT_EQ(fs::file_size(copied), fs::file_size(pictures / "Meadow.png")) << "the file is the picture's copy";
    EXPECT_TRUE(fs::exists(pictures / "Meadow.png")) << "the person's own file stays";
    // The library shows it: green in the window.
    EXPECT_TRUE(eventually([&] {
        for (Rgb colour : screen.region(box.x, box.y, box.width, box.height))
            if (nearly(colour, 0x00C000)) return true;
        return false;
    })) << "the library window shows the new picture";
    screen.screenshot("LibraryWithTheImport");
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
}  // namespace vorlith::integration
