// A live scene with a script, chosen while a web page shows on another display: the web view
// has started the script engine in the application's process by then, so the scene's script
// host must not need to change the engine's options. The person chooses the scene as they
// would, from its card in the library window on X11; the scene plays and
// Vorlith lives on.
#include "harness/Eventually.h"
#include "harness/GeneratedScene.h"
#include "harness/ItemIDs.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "harness/VulkanDrivers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlith::integration {
// Named: the test files of this folder share translation units.
namespace scene_after_web_page {

namespace fs = std::filesystem;

constexpr Rgb kSceneStill = 0x2E7D32;
constexpr Rgb kBlue = 0x0000C0;

// A page that draws on and on, its corner blue then red: the web view runs its scripts.
constexpr const char* busyPage = R"(<!DOCTYPE html>
<html><body style="margin:0;height:100vh;background:#000080">
<script>
var frames = 0;
function tick() {
  frames++;
  document.body.style.background = frames % 2 ? '#000080' : '#800000';
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
</script></body></html>)";

void addPage(UserLibrary& library) {
    const fs::path folder = library.addItem(pageID, "Page", "web", "index.html");
    UserLibrary::writeText(folder / "index.html", busyPage);
}

bool showsPage(Rgb colour) { return colour == 0x000080 || colour == 0x800000; }

// The start-up line about live scenes; empty until it comes.
std::string liveScenesLine(const std::string& log) {
    for (const std::string start : {"Live scenes show their stills: ", "Live scenes draw on "}) {
        const auto at = log.find(start);
        if (at != std::string::npos) return log.substr(at, log.find('\n', at) - at);
    }
    return {};
}

TEST(SceneAfterWebPage, OnX11AScriptedSceneChosenWhileAPageShowsPlaysAndVorlithLivesOn) {
    UserSession session({.screen = {.monitors = 2, .monitorWidth = 1024, .height = 768}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    GeneratedScene::addToLibrary(library, sceneID, "Live", kSceneStill);
    library.addStill(blueID, "Lake", kBlue);
    addPage(library);
    library.saveSettings(
        {{"playScenesLive", true},
         {"displays",
          {{screen.monitor(0).key, {{"wallpaperID", blueID}}}, {screen.monitor(1).key, {{"wallpaperID", pageID}}}}}});

    VorlithProcess app(session);
    std::string line;
    ASSERT_TRUE(eventually([&] { return !(line = liveScenesLine(app.log())).empty(); }, 60s)) << app.log();
    VORLITH_REQUIRE_LIVE_SCENES(line);
    ASSERT_TRUE(eventually([&] { return showsPage(screen.corner(1)); }, 90s))
        << "the page is drawn on the second monitor; it shows " << std::hex << screen.corner(1);
    ASSERT_TRUE(eventually([&] { return screen.corner(0) == kBlue; })) << "the lake is on the first monitor";

    // The library window, opened by starting Vorlith again; the scene's card, by its still.
    VorlithProcess again(session);
    EXPECT_EQ(again.waitForExit(), 0);
    auto window = screen.waitForWindow("Library");
    if (!window) window = screen.waitForWindow("壁纸库", 1s);
    ASSERT_TRUE(window) << "the library window is shown";
    std::optional<std::pair<int, int>> card;
    ASSERT_TRUE(eventually([&] { return (card = patchOf(screen, screen.frame(*window), kSceneStill)).has_value(); }))
        << "the library shows the scene's card";
    // Its menu's first entry: "Show on" the first monitor.
    const std::size_t mark = app.logMark();
    ASSERT_TRUE(eventually(
        [&] {
            screen.click(card->first, card->second, 3);
            return eventually([&] { return screen.shownMenus().size() == 1; }, 5s);
        },
        30s))
        << "a menu opens at the card";
    screen.key("Down");
    screen.key("Return");

    // A scene takes its time to load on a machine without a GPU.
    EXPECT_TRUE(app.logShows(" plays live: ", mark, 240s)) << app.log().substr(mark);
    // The scene's grey backdrop on the first monitor, where the library window leaves it
    // uncovered, and the page going on beside it.
    const auto& first = screen.monitor(0);
    const VirtualScreen::Box covered = screen.frame(*window);
    const int x = covered.x > first.x + 40 ? first.x + 12 : first.x + first.width - 12;
    EXPECT_TRUE(eventually([&] { return nearly(screen.pixel(x, first.height - 12), GeneratedScene::backdrop); }, 120s))
        << "the scene's frames reach the first monitor; it shows " << std::hex << screen.pixel(x, first.height - 12);
    screen.screenshot("SceneBesideThePage");
    EXPECT_TRUE(eventually([&] { return showsPage(screen.corner(1)); })) << "the page shows on";
    EXPECT_TRUE(app.isRunning()) << "Vorlith died: " << app.log().substr(mark);
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace scene_after_web_page
}  // namespace vorlith::integration
