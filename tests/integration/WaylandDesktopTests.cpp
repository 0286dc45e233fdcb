// The running application in a Wayland session of a compositor with layer-shell (headless
// sway, two outputs): its wallpapers are background-layer surfaces on every output, behind
// the person's windows, never focused, and the pointer over the desktop reaches them.
#include "harness/Eventually.h"
#include "harness/GeneratedScene.h"
#include "harness/ItemIDs.h"
#include "harness/SceneHosts.h"
#include "harness/UserLibrary.h"
#include "harness/VulkanDrivers.h"
#include "harness/WaylandUserSession.h"
#include "harness/WaylandVorlith.h"
#include "platform/image/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace vorlith::integration {
namespace wayland {

// Each test runs the program in a session of its own, whose two outputs' display IDs it
// learns first.
class WaylandDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        VORLITH_REQUIRE_WAYLAND_SESSION(session);
        ids = learnDisplayIDs(session);
        ASSERT_EQ(ids.size(), 2u);
    }

    WaylandUserSession session;
    std::map<std::string, std::string> ids;
};

TEST_F(WaylandDesktop, WallpapersFillEveryOutputBehindTheWindowsAndNeverTakeTheFocus) {
    ASSERT_NE(ids.at("HEADLESS-1"), ids.at("HEADLESS-2"));

    chooseRedAndBlue(session, ids, "HEADLESS-1", "HEADLESS-2");
    WaylandVorlith app(session, "Vorlith.log");
    ASSERT_TRUE(app.logShows("Windowing: Wayland with layer-shell"));
    // Every corner of each output: the layer surface covers it all, under no window of ours.
    const int rightOfFirst = 800, secondWidth = 640, secondHeight = 480;
    ASSERT_TRUE(session.shows(4, 4, 0xFF0000)) << "the first output shows its still";
    ASSERT_TRUE(session.shows(rightOfFirst + 4, 4, 0x0000FF)) << "the second output shows its still";
    session.screenshot("Stills");
    for (auto [x, y, colour] :
         std::vector<std::tuple<int, int, std::uint32_t>>{{4, 595, 0xFF0000},
                                                          {795, 4, 0xFF0000},
                                                          {795, 595, 0xFF0000},
                                                          {rightOfFirst + secondWidth - 4, 4, 0x0000FF},
                                                          {rightOfFirst + 4, secondHeight - 4, 0x0000FF},
                                                          {rightOfFirst + secondWidth - 4, secondHeight - 4, 0x0000FF}})
        EXPECT_EQ(session.pixel(x, y), colour) << x << "," << y;
    // The ids a second start read are the first start's.
    EXPECT_EQ(app.displayIDs(), ids);

    // A native Wayland window of the person's opens over the wallpaper and keeps the focus.
    auto terminal = session.start({"foot", "--app-id=person-terminal", "sh", "-c", "sleep 600"}, "foot.log");
    ASSERT_TRUE(eventually([&] { return session.focusedWindow() == "person-terminal"; }, 60s))
        << session.read("foot.log");
    session.screenshot("BehindATerminal");
    EXPECT_NE(session.pixel(400, 300), 0xFF0000u) << "the terminal covers the middle of the first output";
    EXPECT_EQ(session.pixel(4, 4), 0xFF0000u) << "the wallpaper stays around it";
    // No surface of the wallpaper is a window the compositor manages.
    for (const auto& window : session.windows()) EXPECT_EQ(window.find("vorlith-wallpaper"), std::string::npos);

    // A click on the desktop of the other output leaves the focus where it was.
    ASSERT_TRUE(session.compositor().click(rightOfFirst + 300, 200));
    EXPECT_EQ(session.focusedWindow(), "person-terminal");
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.quit(), 0);
}

TEST_F(WaylandDesktop, ANativeWindowMadeFullScreenPausesTheOutputItCoversUntilItLeavesFullScreen) {
    UserLibrary library(session.vorlithData());
    chooseLightsBesideBlue(library, ids.at("HEADLESS-1"), ids.at("HEADLESS-2"));
    WaylandVorlith app(session, "Vorlith.log");
    ASSERT_TRUE(session.shows(4, 4, 0x00FF00)) << "the animation is on the first output";
    ASSERT_TRUE(app.logShows("Wallpaper on " + ids.at("HEADLESS-1") + " plays"));

    // A native Wayland program on the first output goes full screen, as a game or a film would.
    auto terminal = session.start({"foot", "--app-id=person-game", "sh", "-c", "sleep 600"}, "foot.log");
    ASSERT_TRUE(eventually([&] { return session.focusedWindow() == "person-game"; }, 60s)) << session.read("foot.log");
    std::size_t mark = app.log().size();
    ASSERT_TRUE(session.sway()->message({"[app_id=person-game]", "fullscreen", "enable"}));
    EXPECT_TRUE(app.logShows("Wallpaper on " + ids.at("HEADLESS-1") + " paused: fullscreen"));
    session.screenshot("FullScreenGame");
    EXPECT_EQ(app.log().find("Wallpaper on " + ids.at("HEADLESS-2") + " paused", mark), std::string::npos)
        << "the other output plays on";

    mark = app.log().size();
    ASSERT_TRUE(session.sway()->message({"[app_id=person-game]", "fullscreen", "disable"}));
    EXPECT_TRUE(eventually(
        [&] { return app.log().find("Wallpaper on " + ids.at("HEADLESS-1") + " plays", mark) != std::string::npos; },
        60s));
    EXPECT_EQ(app.quit(), 0);
}

// The output's picture as grim takes it, for telling whether it changes.
std::string outputPicture(WaylandUserSession& session, const std::string& output) {
    const std::filesystem::path file = session.home() / "output-picture.png";
    if (!session.compositor().screenshot(file, output)) return {};
    std::ifstream stream(file, std::ios::binary);
    std::stringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

constexpr std::uint32_t liveStill = 0x2E7D32;

// What the application said of live scenes at its start; empty when it said nothing in a minute.
std::string liveScenesLine(const WaylandVorlith& app) {
    std::string line;
    eventually(
        [&] {
            const std::string log = app.log();
            for (const std::string start : {"Live scenes show their stills: ", "Live scenes draw on "}) {
                const auto at = log.find(start);
                if (at != std::string::npos) line = log.substr(at, log.find('\n', at) - at);
            }
            return !line.empty();
        },
        60s);
    return line;
}

// Waits until the application's scene plays in its scene host, whose id `host` then holds;
// fails where this machine has a Vulkan driver and scenes still cannot play live.
#define VORLITH_START_HOSTED_SCENE(app, host)                                    \
    VORLITH_REQUIRE_LIVE_SCENES(liveScenesLine(app));                            \
    ASSERT_TRUE((app).logShows(" plays in scene host process ")) << (app).log(); \
    ASSERT_TRUE((app).logShows(" plays live: ")) << (app).log();                 \
    const auto host = sceneHostOf((app).pid());                                  \
    ASSERT_TRUE(host) << "the scene plays in a scene host, the application's child"

void chooseSceneBesideBlue(WaylandUserSession& session, const std::map<std::string, std::string>& ids) {
    UserLibrary library(session.vorlithData());
    GeneratedScene::addToLibrary(library, sceneID, "Live", liveStill);
    library.addStill(blueID, "Blue", 0x0000FF);
    library.saveSettings(
        {{"playScenesLive", true},
         {"displays",
          {{ids.at("HEADLESS-1"), {{"wallpaperID", sceneID}}}, {ids.at("HEADLESS-2"), {{"wallpaperID", blueID}}}}}});
}

TEST_F(WaylandDesktop, ALiveSceneIsDrawnByItsSceneHostAndShownOnTheLayerSurface) {
    chooseSceneBesideBlue(session, ids);
    // Every Vulkan call of the host checked; the layer writes what it finds to the log.
    WaylandVorlith app(session, "Vorlith.log", {{"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"}});
    VORLITH_START_HOSTED_SCENE(app, host);
    // The driver is the host's; the application loads none.
    EXPECT_TRUE(mapsFile(*host, "libVkLayer_khronos_validation")) << "the validation layer is loaded in the host";
    EXPECT_TRUE(mapsFile(*host, "/libvulkan_"));
    EXPECT_FALSE(app.maps("/libvulkan_"));
    // The scene's grey backdrop, over the still, and its layers moving on it.
    ASSERT_TRUE(session.shows(20, 20, GeneratedScene::backdrop)) << "the scene's frame reached the screen";
    session.screenshot("LiveScene-1");
    const std::string before = outputPicture(session, "HEADLESS-1");
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(eventually([&] { return outputPicture(session, "HEADLESS-1") != before; }, 60s)) << "the scene moves";
    session.screenshot("LiveScene-2");
    EXPECT_EQ(session.pixel(800 + 20, 20), 0x0000FFu) << "the still beside it stays";
    // Its frames are written in the application's shared buffers; it holds no connection to
    // the compositor, nor any socket but its channel to the application.
    EXPECT_TRUE(mapsFile(*host, "memfd:vorlith-scene-frames"));
    int sockets = 0;
    for (const std::string& file : openFiles(*host)) sockets += file.starts_with("socket:") ? 1 : 0;
    EXPECT_EQ(sockets, 1) << "the host's sockets";

    EXPECT_EQ(app.quit(), 0);
    const std::string log = app.log();
    EXPECT_EQ(log.find("through main memory"), std::string::npos) << "the frames went through the host's view";
    // Drawn straight into the shared memory the compositor reads, where the device can lay
    // its images over it (lavapipe can); else read back into it.
    if (liveScenesLine(app).find("llvmpipe") != std::string::npos)
        EXPECT_NE(log.find("frames are drawn straight into the application's shared buffers"), std::string::npos);
    else
        EXPECT_NE(log.find("the application's shared buffers"), std::string::npos);
    EXPECT_EQ(log.find("Validation"), std::string::npos) << "the validation layer found nothing";
}

// The outputs change while a live scene plays on the first: the displays are read again, and
// the one that keeps its scene keeps its scene host, whose frames go on reaching the screen.
TEST_F(WaylandDesktop, ALiveSceneKeepsItsSceneHostWhenTheDisplaysAreReadAgain) {
    chooseSceneBesideBlue(session, ids);
    WaylandVorlith app(session, "Vorlith.log", {{"LANG", "en_US.UTF-8"}});
    VORLITH_START_HOSTED_SCENE(app, host);
    ASSERT_TRUE(session.shows(20, 20, GeneratedScene::backdrop)) << "the scene's frame reached the screen";
    const auto moves = [&] {
        const std::string before = outputPicture(session, "HEADLESS-1");
        return !before.empty() && eventually([&] { return outputPicture(session, "HEADLESS-1") != before; }, 60s);
    };
    const auto hostsSeen = [&] {
        std::string seen;
        for (pid_t pid : sceneHostsOf(app.pid())) seen += std::to_string(pid) + " ";
        return seen;
    };

    // The second output moves down; the first, with the scene, stays as it was.
    std::size_t mark = app.log().size();
    ASSERT_TRUE(session.sway()->message({"output", "HEADLESS-2", "position", "800", "100"}));
    ASSERT_TRUE(eventually([&] { return app.log().find("Displays: ", mark) != std::string::npos; }, 60s))
        << app.log().substr(mark);
    EXPECT_EQ(sceneHostsOf(app.pid()), std::vector<pid_t>{*host}) << hostsSeen();
    EXPECT_TRUE(session.shows(20, 20, GeneratedScene::backdrop));
    EXPECT_TRUE(moves()) << "the scene moves on";
    session.screenshot("AfterTheOtherMoved");

    // The first output grows, the second steps aside: the scene's display keeps its scene.
    mark = app.log().size();
    ASSERT_TRUE(session.sway()->message({"output", "HEADLESS-2", "position", "1024", "0"}));
    ASSERT_TRUE(session.sway()->message({"output", "HEADLESS-1", "resolution", "1024x768"}));
    ASSERT_TRUE(eventually([&] { return app.log().find("1024×768", mark) != std::string::npos; }, 60s))
        << app.log().substr(mark);
    EXPECT_EQ(sceneHostsOf(app.pid()), std::vector<pid_t>{*host}) << hostsSeen();
    EXPECT_TRUE(session.shows(1000, 20, GeneratedScene::backdrop)) << "the scene fills the larger output";
    EXPECT_TRUE(moves()) << "the scene moves on";
    session.screenshot("AfterItGrew");
    EXPECT_EQ(app.log().find(" plays in scene host process ", mark), std::string::npos) << app.log().substr(mark);
    EXPECT_EQ(app.log().find("can't play live", mark), std::string::npos) << app.log().substr(mark);
    EXPECT_EQ(app.quit(), 0);
}

// Each row: the signal sent to the host once its scene plays (0 for none), what the host is
// asked to do wrong itself, and what the log then says.
struct HostEnd {
    const char* name;
    int signal;
    Environment environment;
    const char* logged;
};

class WaylandSceneHostEnds : public WaylandDesktop, public ::testing::WithParamInterface<HostEnd> {};

TEST_P(WaylandSceneHostEnds, TheSceneShowsItsStillWithWhyAndVorlithQuitsAtOnce) {
    chooseSceneBesideBlue(session, ids);
    Environment environment = GetParam().environment;
    environment["LANG"] = "en_US.UTF-8";
    WaylandVorlith app(session, "Vorlith.log", environment);
    VORLITH_START_HOSTED_SCENE(app, host);
    // A fault the host brings about itself may come before the test looks.
    if (GetParam().signal != 0)
        ASSERT_TRUE(session.shows(20, 20, GeneratedScene::backdrop)) << "the scene's frame reached the screen";

    const std::size_t mark = GetParam().signal != 0 ? app.log().size() : 0;
    if (GetParam().signal != 0) kill(*host, GetParam().signal);
    const auto said = [&](const std::string& text) {
        return eventually([&] { return app.log().find(text, mark) != std::string::npos; }, 20s);
    };
    EXPECT_TRUE(said(std::string("can't play live, ") + GetParam().logged)) << app.log().substr(mark);
    EXPECT_TRUE(said("Scene \"Live\": Showing its still: live playback was stopped this time"));
    EXPECT_TRUE(session.shows(20, 20, liveStill, 10s)) << "the scene's still is on the output";
    session.screenshot(std::string("HostEnded-") + GetParam().name);
    EXPECT_TRUE(eventually([&] { return !sceneHostOf(app.pid()); }, 10s)) << "the host is gone and reaped";
    EXPECT_EQ(session.pixel(800 + 20, 20), 0x0000FFu) << "the still beside it stays";

    // The next start holds the scene on its still, as one whose run crashed.
    ASSERT_TRUE(app.isRunning());
    EXPECT_EQ(app.quit(), 0);
    {
        WaylandVorlith held(session, "Vorlith-held.log");
        EXPECT_TRUE(held.logShows("Scene \"Live\": Showing its still: live playback ended unexpectedly last time"))
            << held.log();
        EXPECT_FALSE(sceneHostOf(held.pid()));
        EXPECT_EQ(held.quit(), 0);
    }
    // Another start of the scene once the person has let it play again (the guard's record
    // gone), stopped as a stuck one is: the quit does not wait for it.
    std::filesystem::remove(session.vorlithData() / "live-scenes.json");
    WaylandVorlith again(session, "Vorlith-again.log");
    VORLITH_START_HOSTED_SCENE(again, stuck);
    kill(*stuck, SIGSTOP);
    const auto quitAt = std::chrono::steady_clock::now();
    EXPECT_EQ(again.quit(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitAt);
    RecordProperty("quitMilliseconds", static_cast<int>(took.count()));
    EXPECT_TRUE(again.log().find("Vorlith stopped") != std::string::npos) << again.log();
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(*stuck)); }))
        << "the stopped host does not outlive the application";
}

INSTANTIATE_TEST_SUITE_P(Signals, WaylandSceneHostEnds,
                         ::testing::Values(HostEnd{"Crash", SIGSEGV, {}, "its scene host"},
                                           HostEnd{"Stop", SIGSTOP, {}, "its scene host stopped answering"},
                                           HostEnd{
                                               "FrameInABufferShownAlready",
                                               0,
                                               {{"VORLITH_TEST_SCENE_HOST_FAULT", "frame-twice"}},
                                               "its scene host sent a frame in a buffer that was not its to write"}),
                         [](const ::testing::TestParamInfo<HostEnd>& info) { return std::string(info.param.name); });

TEST_F(WaylandDesktop, AClickOnTheDesktopReachesTheLiveScenesPressRegion) {
    UserLibrary library(session.vorlithData());
    GeneratedScene::addButtonToLibrary(library, sceneID, "Button", 0x2E7D32);
    library.saveSettings(
        {{"playScenesLive", true}, {"displays", {{ids.at("HEADLESS-1"), {{"wallpaperID", sceneID}}}}}});
    WaylandVorlith app(session, "Vorlith.log");
    ASSERT_TRUE(app.logShows("Live scenes draw on ")) << "scenes play live here";
    // The 320 by 180 canvas covers the 800 by 600 output: 10/3 of a point a canvas point, its
    // sides cut by 133 points. The button, at (80, 90) of the canvas, is at (133, 300).
    ASSERT_TRUE(session.shows(133, 300, GeneratedScene::buttonColour)) << "the scene shows its button";
    ASSERT_TRUE(session.shows(667, 300, GeneratedScene::backdrop));
    session.screenshot("Button");

    // The person clicks it, on the desktop under no window: the scene's script hears of it
    // and moves the button to (240, 90) of the canvas.
    ASSERT_TRUE(eventually(
        [&] {
            EXPECT_TRUE(session.compositor().click(133, 300));
            return session.shows(667, 300, GeneratedScene::buttonColour, 2s);
        },
        60s))
        << "the click reached the button's press region";
    session.screenshot("ButtonPressed");
    EXPECT_EQ(session.pixel(110, 300), GeneratedScene::backdrop) << "the button left, left of the pointer's arrow";
    EXPECT_EQ(app.quit(), 0);
}

TEST_F(WaylandDesktop, AnAnimatedPictureAnimatesScaledByTheCompositor) {
    UserLibrary library(session.vorlithData());
    // 40 × 10 pixels, red all over, then its left half green, again and again; fitted to the
    // 800 × 600 output it is 800 × 200 points across the middle, black above and below.
    const auto folder = library.addItem(gifID, "Blink", "gif", "blink.gif");
    UserLibrary::writeBytes(folder / "blink.gif",
                            platform::testing::makeGif(40, 10, {{0, 0, 40, 10, 1, 30}, {0, 0, 20, 10, 2, 30}}));
    library.addStill(blueID, "Blue", 0x0000FF);
    library.saveSettings({{"displays",
                           {{ids.at("HEADLESS-1"), {{"wallpaperID", gifID}, {"scaleMode", "fit"}}},
                            {ids.at("HEADLESS-2"), {{"wallpaperID", blueID}}}}}});
    WaylandVorlith app(session, "Vorlith.log");
    ASSERT_TRUE(app.logShows("hands its frames to the compositor at their own size"));
    ASSERT_TRUE(session.shows(600, 300, 0xFF0000)) << "the animation is on the first output";
    // Its frames come in turn, each where the fit puts it.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(session.shows(200, 300, 0x00FF00)) << "the second frame, round " << round;
        // In the same picture: the right half stays red.
        EXPECT_EQ(session.pixel(600, 300), 0xFF0000u);
        EXPECT_EQ(session.pixel(100, 250), 0x00FF00u);
        session.screenshot("Blink-green-" + std::to_string(round));
        ASSERT_TRUE(session.shows(200, 300, 0xFF0000)) << "the first frame again, round " << round;
    }
    session.screenshot("Blink-later");
    for (auto [x, y] : std::vector<std::pair<int, int>>{{100, 150}, {700, 450}, {20, 20}, {780, 580}})
        EXPECT_EQ(session.pixel(x, y), 0x000000u) << "the fit leaves black at " << x << "," << y;
    EXPECT_EQ(session.pixel(800 + 20, 20), 0x0000FFu) << "the still beside it stays";
    EXPECT_EQ(app.quit(), 0);
}

// A page that turns green once the pointer moves over it.
constexpr const char* pointerPage = R"(<!DOCTYPE html>
<html><body style="margin:0;height:100vh;background:#0000ff">
<script>
document.addEventListener('mousemove', function () { document.body.style.background = '#00ff00'; });
</script></body></html>)";

TEST_F(WaylandDesktop, ThePointerOverTheDesktopReachesTheWallpaperUnderIt) {
    UserLibrary library(session.vorlithData());
    const auto folder = library.addItem(pageID, "Page", "web", "index.html");
    UserLibrary::writeText(folder / "index.html", pointerPage);
    library.saveSettings({{"displays", {{ids.at("HEADLESS-2"), {{"wallpaperID", pageID}}}}}});
    WaylandVorlith app(session, "Vorlith.log");
    const int rightOfFirst = 800;
    ASSERT_TRUE(session.shows(rightOfFirst + 20, 20, 0x0000FF)) << "the page is drawn on the second output";

    // The person moves the mouse about on the desktop of the second output, as one does while
    // the page comes up.
    int step = 0;
    EXPECT_TRUE(eventually(
        [&] {
            ++step;
            if (!session.compositor().moveTo(rightOfFirst + 300 + 20 * (step % 2), 200 + 20 * (step % 2))) return false;
            return session.shows(rightOfFirst + 20, 20, 0x00FF00, 500ms);
        },
        60s))
        << "the page saw the pointer";
    session.screenshot("PageSawThePointer");
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace wayland
}  // namespace vorlith::integration
