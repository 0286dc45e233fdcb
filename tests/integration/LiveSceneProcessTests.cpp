// Wallpaper Engine scenes in the running application: a scene a person imports plays on
// the desktop and stops under a full-screen window; the crash guard holds a scene the last
// run died on; and when a scene shows its still instead, the application says why.
#include "core/we/WEAssetsFolder.h"
#include "harness/Eventually.h"
#include "harness/FileDrop.h"
#include "harness/FullScreenWindow.h"
#include "harness/GeneratedScene.h"
#include "harness/Observations.h"
#include "harness/UserLibrary.h"
#include "harness/UserSession.h"
#include "harness/VorlithProcess.h"
#include "harness/VulkanDrivers.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vorlith::integration {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSceneItemID = "5A1E0000-0000-4000-8000-000000000001";
constexpr const char* kStillItemID = "5A1E0000-0000-4000-8000-000000000002";
constexpr Rgb kStillGreen = 0x2E7D32;

// A scene as an import leaves it: its still as the entry, its package in "scene"; and a
// complete assets folder, so only the machine can keep it from playing.
void addSceneWithAssets(UserLibrary& library) {
    library.addStill(kSceneItemID, "Forest", kStillGreen);
    library.setEntryField(kSceneItemID, "staticScene", true);
    UserLibrary::writeText(library.itemFolder(kSceneItemID) / "scene" / "scene.pkg", "PKGV0001");
    const fs::path assets = GeneratedScene::installedAssets(library);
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

// Waits for the start-up line; empty when it never came.
std::string awaitLiveScenesLine(const VorlithProcess& app) {
    std::string line;
    (void)eventually([&] { return !(line = liveScenesLine(app)).empty(); }, 60s);
    return line;
}

// Whether the process has a Vulkan driver (an ICD, not the loader) mapped.
bool hasGraphicsDriver(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libvulkan_") != std::string::npos) return true;
    return false;
}

// The lower half of a monitor: clear of the small Vorlith window at the screen's top left.
std::vector<Rgb> lowerHalf(const VirtualScreen& screen, std::size_t monitor) {
    const auto& shown = screen.monitor(monitor);
    return screen.region(shown.x, shown.height / 2, shown.width, shown.height / 2);
}

std::vector<Rgb> whole(const VirtualScreen& screen, std::size_t monitor) {
    const auto& shown = screen.monitor(monitor);
    return screen.region(shown.x, 0, shown.width, shown.height);
}

// Whether the lower half of `monitor` shows something else within half a second, twice.
bool moves(const VirtualScreen& screen, std::size_t monitor) {
    for (int times = 0; times < 2; ++times) {
        const auto before = lowerHalf(screen, monitor);
        if (!eventually([&] { return lowerHalf(screen, monitor) != before; }, 500ms)) return false;
    }
    return true;
}

// The application decides once at start whether scenes can play, from the machine's
// graphics device; when they cannot, the scene shows its still, the log says why and the
// display card says the same, in the person's language.
struct StillLanguage {
    const char* name;
    const char* lang;
    const char* libraryTitle;
    const char* stillLine;
};

class StillReasonTest : public ::testing::TestWithParam<StillLanguage> {};

TEST_P(StillReasonTest, ASceneThatCannotPlayShowsItsStillAndTheLogAndTheCardSayWhy) {
    UserSession session({.screen = {.monitors = 1, .monitorWidth = 1600, .height = 1000}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    addSceneWithAssets(library);
    library.saveSettings(
        {{"playScenesLive", true}, {"displays", {{screen.monitor(0).key, {{"wallpaperID", kSceneItemID}}}}}});

    VorlithProcess app(session, {{"LANG", GetParam().lang}});
    const std::string line = awaitLiveScenesLine(app);
    ASSERT_FALSE(line.empty()) << app.log();
    EXPECT_TRUE(eventually([&] { return screen.corner(0) == kStillGreen; }, 60s))
        << "the scene's still is on screen; the corner shows " << std::hex << screen.corner(0);
    // The scene's package is no scene the engine can load: where the device draws, the still
    // says the live run failed; where it cannot, the device's reason.
    const std::string still = "Scene \"Forest\": " + std::string(GetParam().stillLine);
    EXPECT_TRUE(app.logShows(still, 0, 60s)) << line;
    const std::string log = app.log();
    const auto first = log.find(still);
    EXPECT_EQ(log.find(still, first + 1), std::string::npos) << "said once";

    // The library window's display card says the same.
    VorlithProcess again(session, {{"LANG", GetParam().lang}});
    EXPECT_EQ(again.waitForExit(), 0);
    const auto window = screen.waitForWindow(GetParam().libraryTitle);
    ASSERT_TRUE(window) << "the library window is shown";
    const VirtualScreen::Box box = screen.frame(*window);
    // Drawn: mostly the window's own light background, with the still's thumbnail on it.
    const auto drawn = [&] {
        const auto colours = screen.region(box.x, box.y, box.width, box.height);
        const auto light = std::count_if(colours.begin(), colours.end(), [](Rgb c) { return nearly(c, 0xF6F5F4); });
        return light > static_cast<long>(colours.size() / 3);
    };
    EXPECT_TRUE(eventually(drawn)) << "the library window is drawn";
    EXPECT_TRUE(eventually([&] { return patchOf(screen, box, kStillGreen).has_value(); }))
        << "the card shows the still";
    screen.screenshot("StillReasonOnTheCard");
    EXPECT_EQ(app.quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, StillReasonTest,
                         ::testing::Values(StillLanguage{"English", "en_US.UTF-8", "Library", "Showing its still: "},
                                           StillLanguage{"Chinese", "zh_CN.UTF-8", "壁纸库", "显示静止画面："}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

// Two monitors: a scene the person imports through the library window plays on the first,
// beside a still on the second, and stops while a full-screen window covers its monitor.
TEST(LiveScenesInTheApplication, AnImportedSceneMovesAndAFullScreenWindowPausesIt) {
    UserSession session({.screen = {.monitors = 2, .monitorWidth = 640, .height = 480}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    // The person's scene folder and the assets they installed earlier; a still on the second
    // monitor.
    UserLibrary library(session.vorlithData());
    const fs::path project = session.home() / "Scenes" / "Live";
    GeneratedScene::writeProject(project, GeneratedScene::installedAssets(library));
    library.addStill(kStillItemID, "Meadow", kStillGreen);
    library.saveSettings(
        {{"playScenesLive", true}, {"displays", {{screen.monitor(1).key, {{"wallpaperID", kStillItemID}}}}}});

    auto app = std::make_unique<VorlithProcess>(session);
    const std::string line = awaitLiveScenesLine(*app);
    ASSERT_FALSE(line.empty()) << app->log();
    VORLITH_REQUIRE_LIVE_SCENES(line);
    // The device was probed in a program of its own: while no scene plays, the application
    // has no graphics driver loaded.
    EXPECT_FALSE(hasGraphicsDriver(app->pid()));

    // Imported as a person does: the folder dropped on the library window.
    VorlithProcess again(session);
    EXPECT_EQ(again.waitForExit(), 0);
    auto window = screen.waitForWindow("Library");
    if (!window) window = screen.waitForWindow("壁纸库", 1s);
    ASSERT_TRUE(window) << "the library window is shown";
    const VirtualScreen::Box box = screen.frame(*window);
    ASSERT_TRUE(dropFiles(screen, *window, box.x + box.width / 2, box.y + box.height / 2, {project}))
        << "the library window refused the drop";
    std::string sceneID;
    ASSERT_TRUE(eventually(
        [&] {
            const auto items = library.readJson("library.json");
            if (!items) return false;
            for (const auto& item : *items)
                if (item.value("staticScene", false)) sceneID = item["id"].get<std::string>();
            return !sceneID.empty();
        },
        60s))
        << "the scene joined the library";
    EXPECT_TRUE(fs::is_regular_file(library.itemFolder(sceneID) / "scene" / "scene.pkg"))
        << "its package is kept for live playback";

    ASSERT_TRUE(eventually([&] { return patchOf(screen, box, GeneratedScene::backdrop).has_value(); }))
        << "the library shows the scene's card";
    screen.screenshot("ImportedScene");

    // Chosen for the first monitor, as the settings keep it, the next time Vorlith starts.
    EXPECT_EQ(app->quit(), 0);
    auto settings = library.settings();
    ASSERT_TRUE(settings);
    (*settings)["displays"][screen.monitor(0).key] = {{"wallpaperID", sceneID}};
    library.saveSettings(*settings);
    app = std::make_unique<VorlithProcess>(session);
    ASSERT_FALSE(awaitLiveScenesLine(*app).empty()) << app->log();

    // The scene moves; the still beside it does not.
    ASSERT_TRUE(eventually([&] { return moves(screen, 0); }, 60s)) << "the scene moves on the first monitor";
    const auto stillBefore = whole(screen, 1);
    screen.screenshot("SceneMoves-1");
    const auto sceneBefore = lowerHalf(screen, 0);
    ASSERT_TRUE(eventually([&] { return lowerHalf(screen, 0) != sceneBefore; }));
    screen.screenshot("SceneMoves-2");
    EXPECT_EQ(whole(screen, 1), stillBefore) << "the still stands";
    EXPECT_EQ(screen.corner(1), kStillGreen);
    EXPECT_TRUE(app->logShows(" plays live: ")) << "the log says what the scene loaded";
    EXPECT_FALSE(hasGraphicsDriver(app->pid())) << "the scene draws in its scene host, not in the application";

    // A full-screen window over the first monitor stops it, and it plays again once gone.
    std::size_t mark = app->logMark();
    auto game = std::make_unique<FullScreenWindow>(screen, screen.monitor(0), FullScreenWindow::Look::seeThrough);
    EXPECT_TRUE(app->logShows("Wallpaper on " + screen.monitor(0).key + " paused: fullscreen", mark));
    // The scene's renderer says how many frames it had started when its pause took effect; when
    // it plays again, no more than those (and one owed for a change) were drawn.
    const auto paused = app->numberAfter(" is paused after ", mark);
    ASSERT_TRUE(paused) << "the scene stops under the window";
    screen.screenshot("ScenePaused");
    mark = app->logMark();
    game->close();
    EXPECT_TRUE(app->logShows("Wallpaper on " + screen.monitor(0).key + " plays", mark));
    const auto plays = app->numberAfter(" plays after ", mark);
    ASSERT_TRUE(plays) << "the scene is told to play again";
    EXPECT_LE(*plays - *paused, 1) << "the scene drew on while paused";
    EXPECT_TRUE(eventually([&] { return moves(screen, 0); })) << "the scene plays again";
    EXPECT_EQ(app->quit(), 0);
}

// A scene of fifteen full-canvas layers that never change under layers that move: after its
// first frames the engine draws the fifteen once and copies them in. What shows there is
// what drawing every layer on every frame shows (VORLITH_SCENE_STILL_RUN=off, which the
// scene host inherits), and it stands while the rest moves.
TEST(LiveScenesInTheApplication, LayersThatNeverChangeShowAsWhenDrawnEveryFrameWhileTheRestMoves) {
    UserSession session({.screen = {.monitors = 1, .monitorWidth = 640, .height = 360}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    GeneratedScene::addManyLayersToLibrary(library, kSceneItemID, "Sheets", kStillGreen);
    library.saveSettings(
        {{"playScenesLive", true}, {"displays", {{screen.monitor(0).key, {{"wallpaperID", kSceneItemID}}}}}});
    const auto& shown = screen.monitor(0);
    // The lower left, where only the fifteen layers and the backdrop show.
    const int stripWidth = static_cast<int>(shown.width * GeneratedScene::stillLayersRight);
    const auto strip = [&] { return screen.region(shown.x, shown.height / 2, stripWidth, shown.height / 2); };

    std::vector<std::vector<Rgb>> strips;
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "copied in" : "drawn every frame");
        VorlithProcess app(session, cached ? Environment{} : Environment{{"VORLITH_SCENE_STILL_RUN", "off"}});
        const std::string line = awaitLiveScenesLine(app);
        ASSERT_FALSE(line.empty()) << app.log();
        VORLITH_REQUIRE_LIVE_SCENES(line);
        ASSERT_TRUE(eventually([&] { return strip().front() != kStillGreen; }, 60s)) << "the scene plays live";
        ASSERT_TRUE(eventually([&] { return moves(screen, 0); }, 60s)) << "the scene moves";
        strips.push_back(strip());
        ASSERT_TRUE(eventually([&] { return moves(screen, 0); }, 60s)) << "the scene moves on";
        EXPECT_EQ(strip(), strips.back()) << "the layers that never change stand";
        screen.screenshot(cached ? "ManyLayersCopiedIn" : "ManyLayersDrawnEveryFrame");
        EXPECT_EQ(app.quit(), 0);
    }
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_EQ(strips[0], strips[1]) << "copied in as drawn";
    EXPECT_NE(strips[1].front(), kStillGreen) << "the live scene shows, not its still";
    EXPECT_NE(strips[1].front(), GeneratedScene::backdrop) << "the fifteen layers show over the backdrop";
}

// Frames that take a little longer than a tick of the scene's display link (a present that
// returns only after the next tick, as a busy window system's does): the scene keeps its
// frame rate, drawing a frame for each tick as soon as the one before ends, instead of
// waiting for the tick after and playing at half the rate. Counted by the scene's renderer
// itself, which logs at each pause its frames and ticks so far and how many of those frames
// it started for a tick that came while the frame before was in flight, between two pauses
// under a full-screen window. On a busy machine fewer frames than ticks are drawn whichever
// way (ticks that pass during one frame make one owed frame), so the rate is recorded, and
// what is checked is that the frames after a tick they outlasted are drawn at once: with a
// frame that waits for the tick after, none are.
TEST(LiveScenesInTheApplication, FramesThatOutlastATickStillDrawAFrameForEveryTick) {
    UserSession session({.screen = {.monitors = 1, .monitorWidth = 640, .height = 360}, .windowManager = true});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    GeneratedScene::addToLibrary(library, kSceneItemID, "Live", kStillGreen);
    library.saveSettings(
        {{"playScenesLive", true}, {"displays", {{screen.monitor(0).key, {{"wallpaperID", kSceneItemID}}}}}});
    VorlithProcess app(session, {{"VORLITH_TEST_SCENE_FRAMES_OUTLAST_A_TICK", "1"}});
    const std::string line = awaitLiveScenesLine(app);
    ASSERT_FALSE(line.empty()) << app.log();
    VORLITH_REQUIRE_LIVE_SCENES(line);
    ASSERT_TRUE(app.logShows(" plays live: ", 0, 60s)) << "the scene plays live";
    ASSERT_TRUE(eventually([&] { return moves(screen, 0); }, 60s)) << "the scene moves";

    // The frames, ticks and frames drawn for owed ticks the renderer logs when the full-screen
    // window pauses it.
    struct Counts {
        long long frames = -1, ticks = -1, owed = -1;
    };
    std::unique_ptr<FullScreenWindow> game;
    const auto pause = [&]() -> Counts {
        const std::size_t mark = app.logMark();
        game = std::make_unique<FullScreenWindow>(screen, screen.monitor(0), FullScreenWindow::Look::seeThrough);
        const auto frames = app.numberAfter(" is paused after ", mark);
        const auto ticks = app.numberAfter(" frames (", mark);
        const auto owed = app.numberAfter(" ticks, ", mark);
        if (!frames || !ticks || !owed) return {};
        return {*frames, *ticks, *owed};
    };
    // From the first pause on, past the scene's first frame (its pipelines made, while the
    // link ticked on).
    const Counts before = pause();
    ASSERT_GE(before.frames, 0) << "the scene stops under the window";
    const std::size_t mark = app.logMark();
    game.reset();
    ASSERT_TRUE(app.numberAfter(" plays after ", mark)) << "the scene is told to play again";
    auto shown = lowerHalf(screen, 0);
    for (int changes = 0; changes < 60; ++changes) {
        ASSERT_TRUE(eventually([&] {
            auto now = lowerHalf(screen, 0);
            if (now == shown) return false;
            shown = std::move(now);
            return true;
        })) << "the scene plays again";
    }
    const Counts after = pause();
    ASSERT_GE(after.frames, 0) << "the scene stops under the window again";
    const long long frames = after.frames - before.frames;
    const long long ticks = after.ticks - before.ticks;
    const long long owed = after.owed - before.owed;
    ::testing::Test::RecordProperty("frames", static_cast<int>(frames));
    ::testing::Test::RecordProperty("ticks", static_cast<int>(ticks));
    ::testing::Test::RecordProperty("framesForOwedTicks", static_cast<int>(owed));
    ASSERT_GE(frames, 20);
    // Each frame here outlasts a tick (or half a second, where the link itself is held up), so
    // all but the first after each resume find a tick owed when they end.
    EXPECT_GE(owed * 2, frames) << owed << " of " << frames << " frames drawn as soon as the frame before ended, "
                                << ticks << " ticks";
    EXPECT_EQ(app.quit(), 0);
}

// The crash guard, as a person meets it: the application died while a scene was on trial
// (its build under way, before it proved itself), and the next start shows the scene's still
// and says why, instead of playing it again.
TEST(LiveScenesInTheApplication, TheCrashGuardHoldsASceneTheLastRunDiedOnAtTheNextStart) {
    UserSession session({.screen = {.monitors = 1, .monitorWidth = 640, .height = 480}});
    VORLITH_REQUIRE_SESSION_SCREEN(session);
    VirtualScreen& screen = *session.screen();
    UserLibrary library(session.vorlithData());
    GeneratedScene::addToLibrary(library, kSceneItemID, "Live", kStillGreen);
    library.saveSettings(
        {{"playScenesLive", true}, {"displays", {{screen.monitor(0).key, {{"wallpaperID", kSceneItemID}}}}}});

    {
        VorlithProcess app(session);
        const std::string line = awaitLiveScenesLine(app);
        ASSERT_FALSE(line.empty()) << app.log();
        VORLITH_REQUIRE_LIVE_SCENES(line);
        // On trial: the record names it. The process dies there, as a crash in its build would
        // end it.
        ASSERT_TRUE(eventually([&] {
            const auto record = library.readJson("live-scenes.json");
            return record && record->dump().find(kSceneItemID) != std::string::npos &&
                   (*record)["trying"].dump().find(kSceneItemID) != std::string::npos;
        })) << "the scene went on trial";
        app.signal(SIGKILL);
        EXPECT_EQ(app.waitForExit(), -1);
    }

    VorlithProcess again(session, {{"LANG", "en_US.UTF-8"}});
    EXPECT_TRUE(
        again.logShows("Scene \"Live\": Showing its still: live playback ended unexpectedly last time", 0, 60s));
    EXPECT_TRUE(eventually([&] { return screen.corner(0) == kStillGreen; }, 60s))
        << "the scene's still is on screen; the corner shows " << std::hex << screen.corner(0);
    screen.screenshot("HeldByTheCrashGuard");
    EXPECT_EQ(again.quit(), 0);
    // Its whole run, start to quit: the scene was never built, so nothing but the still showed.
    EXPECT_EQ(again.log().find(" plays live: "), std::string::npos) << "the scene is not built again";
    EXPECT_EQ(again.log().find(" plays after "), std::string::npos) << "no scene was drawn";
}

}  // namespace
}  // namespace vorlith::integration
