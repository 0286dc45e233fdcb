// What a person may drop besides wallpapers: things that are no files at all must not stop
// the imports that follow them.
#include "harness/Eventually.h"
#include "harness/FileDrop.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "platform/image/ImageEncodingTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

// A FIFO named like a video (opening it waits for a writer for ever) dropped together with a
// picture: the FIFO's job fails, the picture joins the library after it.
TEST(ImportRefusalsThroughTheLibraryWindow, AFifoNamedLikeAVideoDoesNotStallTheQueue) {
    if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
    UserSession session({.screen = {.monitors = 1, .monitorWidth = 800, .height = 600}, .windowManager = true});
    ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    VirtualScreen& screen = *session.screen();
    const fs::path downloads = session.home() / "Downloads";
    fs::create_directories(downloads);
    ASSERT_EQ(::mkfifo((downloads / "clip.mp4").c_str(), 0644), 0);
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 32 * 32; ++i) pixels.insert(pixels.end(), {0x00, 0x00, 0xC0, 0xFF});
    UserLibrary::writeBytes(downloads / "Lake.png", platform::testing::encodePng(pixels, 32, 32));

    VorlithProcess app(session);
    ASSERT_TRUE(eventually([&] { return fs::is_directory(session.vorlithData() / "SystemWallpaper"); }));
    VorlithProcess again(session);
    EXPECT_EQ(again.waitForExit(), 0);
    auto window = screen.waitForWindow("Library");
    if (!window) window = screen.waitForWindow("壁纸库", 1s);
    ASSERT_TRUE(window) << "the library window is shown";
    const VirtualScreen::Box box = screen.frame(*window);

    ASSERT_TRUE(dropFiles(screen, *window, box.x + box.width / 2, box.y + box.height / 2,
                          {downloads / "clip.mp4", downloads / "Lake.png"}))
        << "the library window refused the drop";
    UserLibrary library(session.vorlithData());
    std::optional<nlohmann::json> items;
    ASSERT_TRUE(eventually(
        [&] {
            items = library.readJson("library.json");
            return items && items->size() == 1;
        },
        60s))
        << "the picture after the FIFO joined the library";
    EXPECT_EQ((*items)[0]["name"], "Lake");
    screen.screenshot("LibraryAfterAFifoAndAPicture");
    EXPECT_EQ(app.quit(), 0) << "the quit is not held by an import stuck on the FIFO";
}

}  // namespace
}  // namespace vorlith::integration
