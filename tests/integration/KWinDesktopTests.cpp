// The running application in a KDE Plasma session on Wayland (headless KWin, two outputs):
// its wallpapers are background-layer surfaces on every output, and KWin's window list,
// which KWin shows to the programs whose menu entry asks for it, tells it when a native
// Wayland window goes full screen.
#include "harness/Eventually.h"
#include "harness/InstalledMenuEntry.h"
#include "harness/ItemIDs.h"
#include "harness/UserLibrary.h"
#include "harness/WaylandUserSession.h"
#include "harness/WaylandVorlith.h"
#include "platform/image/ImageTestSupport.h"
#include "testing/HeadlessCompositor.h"

#include <gtest/gtest.h>

namespace vorlith::integration {
namespace kwin {

constexpr int outputWidth = 640, outputHeight = 480;

testing::HeadlessKWin::Options kwinWithOurMenuEntry() {
    return {.outputCount = 2,
            .outputSize = {outputWidth, outputHeight},
            .menuEntries = {{"vorlith.desktop", installedMenuEntry()}}};
}

// A window of the person's, an ordinary native Wayland one, until the object goes.
std::unique_ptr<ChildProcess> startPersonWindow(WaylandUserSession& session, const std::string& appID) {
    return session.start({VORLITH_PERSON_WINDOW, appID}, appID + ".log", {{"GDK_BACKEND", "wayland"}});
}

// A KWin script that does `statement` to the window of the application `appID` as `window`.
std::string forWindow(const std::string& appID, const std::string& statement) {
    return "workspace.clientList().forEach(function (window) {\n"
           "    if (window.resourceClass == \"" +
           appID + "\") { " + statement + "; }\n});\n";
}

TEST(KWinDesktop, WallpapersFillBothOutputsAndTheMenuEntryOpensKWinsWindowList) {
    WaylandUserSession session(kwinWithOurMenuEntry());
    VORLITH_REQUIRE_WAYLAND_SESSION(session);
    const auto ids = learnDisplayIDs(session);
    ASSERT_EQ(ids.size(), 2u) << session.read("Vorlith-first.log");
    ASSERT_NE(ids.at("Virtual-0"), ids.at("Virtual-1"));

    chooseRedAndBlue(session, ids, "Virtual-0", "Virtual-1");
    WaylandVorlith app(session, "Vorlith.log");
    ASSERT_TRUE(app.logShows("Windowing: Wayland with layer-shell"));
    EXPECT_TRUE(app.logShows("Window list: KWin's")) << "KWin let the program its menu entry names read the list";
    ASSERT_TRUE(session.shows(4, 4, 0xFF0000)) << "the first output shows its still";
    ASSERT_TRUE(session.shows(outputWidth + 4, 4, 0x0000FF)) << "the second output shows its still";
    session.screenshot("Stills");
    for (auto [x, y, colour] :
         std::vector<std::tuple<int, int, std::uint32_t>>{{4, outputHeight - 4, 0xFF0000},
                                                          {outputWidth - 4, 4, 0xFF0000},
                                                          {outputWidth - 4, outputHeight - 4, 0xFF0000},
                                                          {2 * outputWidth - 4, 4, 0x0000FF},
                                                          {outputWidth + 4, outputHeight - 4, 0x0000FF},
                                                          {2 * outputWidth - 4, outputHeight - 4, 0x0000FF}})
        EXPECT_EQ(session.pixel(x, y), colour) << x << "," << y;

    // A window of the person's opens over the wallpaper of the second output, which stays
    // around it.
    auto window = startPersonWindow(session, "person-editor");
    const int middleX = outputWidth + outputWidth / 2, middleY = outputHeight / 2;
    ASSERT_TRUE(eventually([&] {
        session.kwin()->runScript(
            forWindow("person-editor", "window.frameGeometry = {x: " + std::to_string(middleX - 160) +
                                           ", y: " + std::to_string(middleY - 120) + ", width: 320, height: 240}"));
        session.screenshot("BehindAWindow");
        return session.pixel(middleX, middleY) == 0x303030u;
    })) << session.read("person-editor.log");
    EXPECT_EQ(session.pixel(outputWidth + 4, 4), 0x0000FFu);
    EXPECT_EQ(session.pixel(2 * outputWidth - 4, outputHeight - 4), 0x0000FFu);
    EXPECT_EQ(session.pixel(4, 4), 0xFF0000u);
    EXPECT_EQ(app.quit(), 0);
}

TEST(KWinDesktop, WithoutItsMenuEntryKWinHidesTheListAndTheProgramSaysWhatItMisses) {
    WaylandUserSession session(
        testing::HeadlessKWin::Options{.outputCount = 2, .outputSize = {outputWidth, outputHeight}});
    VORLITH_REQUIRE_WAYLAND_SESSION(session);
    WaylandVorlith app(session, "Vorlith.log");
    ASSERT_TRUE(app.logShows("Windowing: Wayland with layer-shell"));
    EXPECT_TRUE(app.logShows("Window list: Xwayland's only")) << "no entry asks KWin for its list";
    EXPECT_NE(app.log().find("X-KDE-Wayland-Interfaces"), std::string::npos) << "the log says what would open it";
    EXPECT_EQ(app.quit(), 0);
}

TEST(KWinDesktop, ANativeWindowMadeFullScreenPausesTheOutputItCoversUntilItLeavesFullScreenOrCloses) {
    WaylandUserSession session(kwinWithOurMenuEntry());
    VORLITH_REQUIRE_WAYLAND_SESSION(session);
    const auto ids = learnDisplayIDs(session);
    ASSERT_EQ(ids.size(), 2u) << session.read("Vorlith-first.log");
    UserLibrary library(session.vorlithData());
    chooseLightsBesideBlue(library, ids.at("Virtual-0"), ids.at("Virtual-1"));
    WaylandVorlith app(session, "Vorlith.log");
    const std::string first = "Wallpaper on " + ids.at("Virtual-0"), second = "Wallpaper on " + ids.at("Virtual-1");
    ASSERT_TRUE(app.logShows(first + " plays"));

    // A native Wayland program on the first output goes full screen, as a game or a film would.
    auto game = startPersonWindow(session, "person-game");
    auto& kwin = *session.kwin();
    ASSERT_TRUE(app.logShows("Window list: KWin's"));
    // On the first output, whichever KWin placed it on.
    auto fullScreen = [&](bool on) {
        return kwin.runScript(forWindow("person-game", std::string("workspace.sendClientToScreen(window, 0); ") +
                                                           "window.fullScreen = " + (on ? "true" : "false")));
    };
    // KWin runs a script a while after it took it, once it has read its file in the
    // background, and a loaded KWin may run scripts taken one after another out of order.
    // Asked again and again without a pause, the change to full screen could leave scripts
    // waiting that then undo the change back. So a change is asked for again only once the
    // program has had a while to see the last request, and until it sees it: a script left
    // waiting from before cannot have the last word.
    const auto changeUntilSeen = [&](bool on, const std::string& seen) {
        const std::size_t mark = app.log().size();
        return eventually(
            [&] {
                fullScreen(on);
                return eventually([&] { return app.log().find(seen, mark) != std::string::npos; }, 5s);
            },
            90s);
    };
    std::size_t mark = app.log().size();
    // Again until the window has come.
    ASSERT_TRUE(changeUntilSeen(true, first + " paused: fullscreen")) << session.read("person-game.log");
    // KWin draws the game full screen a frame or more after it told its clients. Vorlith's small
    // window, shown for want of a tray, may keep the focus and stay over the middle of it: the
    // game is looked for at a corner of the output.
    EXPECT_TRUE(session.shows(20, outputHeight - 20, 0x303030u, 20s)) << "the game covers the first output";
    session.screenshot("FullScreenGame");
    EXPECT_EQ(app.log().find(second + " paused", mark), std::string::npos) << "the other output plays on";

    EXPECT_TRUE(changeUntilSeen(false, first + " plays"))
        << "back in its window, the game leaves the wallpaper playing";

    ASSERT_TRUE(changeUntilSeen(true, first + " paused: fullscreen"));
    mark = app.log().size();
    game->stop();
    EXPECT_TRUE(eventually([&] { return app.log().find(first + " plays", mark) != std::string::npos; }, 60s))
        << "the game closed full screen, the wallpaper plays";
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace kwin
}  // namespace vorlith::integration
