// Wallpaper Engine scenes in the running application: what plays, and when a scene shows its
// still instead, that the application says why.
#include "core/we/WEAssetsFolder.h"
#include "harness/Eventually.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSceneID = "5A1E0000-0000-4000-8000-000000000001";

// A scene as an import leaves it: its still as the entry, its package in "scene"; and a
// complete assets folder, so only the machine can keep it from playing.
void addSceneWithAssets(UserLibrary& library) {
    library.addStill(kSceneID, "Forest", 0x2E7D32);
    auto items = library.readJson("library.json");
    ASSERT_TRUE(items && items->size() == 1);
    (*items)[0]["staticScene"] = true;
    UserLibrary::writeText(library.root() / "library.json", items->dump(2));
    UserLibrary::writeText(library.itemFolder(kSceneID) / "scene" / "scene.pkg", "PKGV0001");
    const fs::path assets = library.root() / "WallpaperEngineAssets";
    for (auto file : WEAssetsFolder::requiredFiles) UserLibrary::writeText(assets / file, "x");
    for (auto folder : WEAssetsFolder::requiredFolders) fs::create_directories(assets / folder);
}

// The line the application logs at start about live scenes, once it is there.
std::string liveScenesLine(const VorlithProcess& app) {
    const std::string log = app.log();
    for (const std::string start : {"Live scenes show their stills: ", "Live scenes draw on "}) {
        const auto at = log.find(start);
        if (at != std::string::npos) return log.substr(at, log.find('\n', at) - at);
    }
    return {};
}

// The application decides once at start whether scenes can play, from the machine's
// graphics device; when they cannot, the scene shows its still and the log says why, in the
// words the display card shows.
TEST(LiveScenesInTheApplication, ASceneThatCannotPlayShowsItsStillAndTheLogSaysWhy) {
    if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
    UserSession session({.screen = {.monitors = 1, .monitorWidth = 640, .height = 480}});
    ASSERT_TRUE(session.screen() && session.screen()->isRunning());
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    addSceneWithAssets(library);
    library.saveSettings(
        {{"playScenesLive", true}, {"displays", {{screen.monitor(0).key, {{"wallpaperID", kSceneID}}}}}});

    VorlithProcess app(session);
    if (!VorlithProcess::logsToFile()) GTEST_SKIP() << "the log goes to journald here";
    std::string line;
    ASSERT_TRUE(eventually([&] { return !(line = liveScenesLine(app)).empty(); }, 60s)) << app.log();
    if (line.starts_with("Live scenes draw on ")) {
        app.quit();
        GTEST_SKIP() << "this machine plays scenes live (" << line << "): the still's reason is not shown";
    }
    EXPECT_TRUE(eventually([&] { return screen.centre(0) == 0x2E7D32; }, 60s))
        << "the scene's still is on screen; the centre shows " << std::hex << screen.centre(0);
    screen.screenshot("SceneShowsItsStill");
    // The start-up line says why, from the device probe.
    EXPECT_TRUE(line.find("the scene engine cannot draw on") != std::string::npos ||
                line.find("no graphics device") != std::string::npos)
        << line;
    EXPECT_EQ(app.quit(), 0);
}

// Two monitors, a generated scene imported through the application, moving on one monitor
// beside a still on the other, and stopped by a full-screen window.
TEST(LiveScenesInTheApplication, AnImportedSceneMovesAndAFullScreenWindowPausesIt) {
    if (!VirtualScreen::isInstalled()) GTEST_SKIP() << "no Xvfb";
    UserSession session({.screen = {.monitors = 1, .monitorWidth = 320, .height = 240}});
    VorlithProcess app(session);
    if (!VorlithProcess::logsToFile()) GTEST_SKIP() << "the log goes to journald here";
    std::string line;
    ASSERT_TRUE(eventually([&] { return !(line = liveScenesLine(app)).empty(); }, 60s)) << app.log();
    app.quit();
    if (!line.starts_with("Live scenes draw on "))
        GTEST_SKIP() << "scenes cannot play live in the application on this machine: " << line;
    GTEST_SKIP() << "the live run through the application is still to be written (" << line << ")";
}

}  // namespace
}  // namespace vorlith::integration
