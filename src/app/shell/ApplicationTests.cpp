/*
 * Runs the application through launch, quit and relaunch and checks the counters of the fakes for
 * what happened and how often. Most of the cases concern the quit: requestQuit() may be held up by
 * quitDeferral, which receives a callback to call when its work is done, and a time limit on the
 * loop goes ahead without it. Whichever comes first, the teardown and onTerminate must run once.
 */
#include "app/shell/Application.h"

#include "app/shell/ApplicationTestHarness.h"
#include "core/models/SettingsStore.h"
#include "testing/CaptureLogSink.h"
#include "testing/KilledWrite.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

using ApplicationTest = testing::ApplicationHarness;

// The second launch() must change nothing: the system monitor's start count stays at 1.
TEST_F(ApplicationTest, LaunchStartsTheModelOnceAndSaysWhenTheLibraryIsEmpty) {
    testing::CaptureLogSink log;
    Application& app = make();
    EXPECT_EQ(services.systemMonitor->starts, 0) << "nothing runs before launch";
    app.launch();
    app.launch();
    EXPECT_EQ(services.systemMonitor->starts, 1);
    EXPECT_TRUE(appNap.isHeld());
    EXPECT_TRUE(log.contains("The library is empty"));
}

TEST_F(ApplicationTest, ALibraryWithItemsIsNotReportedEmpty) {
    std::filesystem::create_directories(paths.root);
    addItemToLibrary();
    testing::CaptureLogSink log;
    make().launch();
    EXPECT_EQ(application->model().items->size(), 1U);
    EXPECT_FALSE(log.contains("The library is empty"));
}

// The library file is left whole beside two temporary files: one from a write killed midway, and
// one that merely shares its name pattern. The start must remove the first, keep the second and
// still load the one item.
TEST_F(ApplicationTest, AStartRemovesWhatASaveCutOffByACrashLeft) {
    std::filesystem::create_directories(paths.root);
    addItemToLibrary();
    const std::string leftover = testing::killedAtomicWrite(paths.root, "library.json");
    folder.write("Vorlith/.library.json.tmp-notours", "someone's");
    make().launch();
    EXPECT_FALSE(std::filesystem::exists(paths.root / leftover));
    EXPECT_TRUE(std::filesystem::exists(paths.root / ".library.json.tmp-notours"));
    EXPECT_EQ(application->model().items->size(), 1u);
}

// One quit restores the system wallpaper, tears down the manager, cancels the imports and ends the
// loop. A second request finds the work done, so the counts stay at 1.
TEST_F(ApplicationTest, AQuitTearsTheModelDownOnceThenEndsTheLoop) {
    Application& app = make();
    app.launch();
    app.requestQuit();
    EXPECT_TRUE(app.hasTornDown());
    EXPECT_EQ(services.systemWallpaper->restores, 1);
    EXPECT_EQ(services.manager->tearDowns, 1);
    EXPECT_EQ(services.importer->cancelAllCount, 1);
    EXPECT_EQ(terminations, 1);
    app.requestQuit();
    EXPECT_EQ(services.manager->tearDowns, 1);
    EXPECT_EQ(terminations, 1);
}

TEST_F(ApplicationTest, AQuitWritesTheSettingsChangeThatWaitedForItsDelayedSave) {
    Application& app = make();
    app.launch();
    app.model().setVolume(0.25, "display-7");
    // A separate store reads what is on disk, not what the running application holds in memory.
    // The loop has not been advanced, so the delayed save cannot have come due yet.
    SettingsStore before(paths);
    before.load();
    EXPECT_EQ(before.settings().displays.count("display-7"), 0U) << "a volume change waits before it is saved";
    // The quit itself has to write the change, since the loop is not advanced after it either.
    app.requestQuit();
    SettingsStore after(paths);
    after.load();
    ASSERT_EQ(after.settings().displays.count("display-7"), 1U);
    EXPECT_EQ(after.settings().displays.at("display-7").volume, 0.25);
}

TEST_F(ApplicationTest, AQuitWaitsForDeferredWorkAndGoesAheadWhenItIsDone) {
    Application& app = make();
    std::function<void()> ready;
    // Keeps the callback without calling it, which stands for work that is still going on.
    app.quitDeferral = [&](std::function<void()> done) { ready = std::move(done); };
    app.launch();
    app.requestQuit();
    loop.advance(5s);
    EXPECT_TRUE(app.isQuitting());
    EXPECT_FALSE(app.hasTornDown());
    EXPECT_EQ(terminations, 0);
    ASSERT_TRUE(ready);
    ready();
    EXPECT_TRUE(app.hasTornDown());
    EXPECT_EQ(terminations, 1);
    // Passing the limit and answering a second time are both late now. Neither may tear down or
    // terminate again.
    loop.advance(Application::kQuitWaitLimit);
    ready();
    EXPECT_EQ(services.manager->tearDowns, 1);
    EXPECT_EQ(terminations, 1);
}

TEST_F(ApplicationTest, AQuitGoesAheadAfterThirtySecondsWhenTheDeferredWorkNeverEnds) {
    testing::CaptureLogSink log;
    Application& app = make();
    std::function<void()> ready;
    app.quitDeferral = [&](std::function<void()> done) { ready = std::move(done); };
    app.launch();
    app.requestQuit();
    // One second short of the limit the quit must still be waiting; the next second brings it to
    // exactly the limit.
    loop.advance(Application::kQuitWaitLimit - 1s);
    EXPECT_FALSE(app.hasTornDown());
    loop.advance(1s);
    EXPECT_TRUE(app.hasTornDown());
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(log.contains("without waiting further"));
    // The late answer finds the teardown already done by the limit and must not repeat it.
    ready();
    EXPECT_EQ(services.manager->tearDowns, 1);
}

TEST_F(ApplicationTest, ADeferralThatAnswersAfterTheApplicationIsGoneDoesNothing) {
    Application& app = make();
    std::function<void()> ready;
    app.quitDeferral = [&](std::function<void()> done) { ready = std::move(done); };
    app.requestQuit();
    // The callback outlives the application here, so calling it must not reach into the destroyed
    // object. The wait limit passing afterwards must not either, and the termination count stays
    // at 0.
    application.reset();
    ready();
    loop.advance(Application::kQuitWaitLimit);
    EXPECT_EQ(terminations, 0);
}

TEST_F(ApplicationTest, TheModelsRelaunchQuitsThroughTheSameRoad) {
    Application& app = make();
    app.launch();
    // Relaunching starts the new instance and then quits as requestQuit() does, including the
    // restored wallpaper and the single termination.
    app.model().relaunch();
    EXPECT_EQ(relauncher.launches, 1);
    EXPECT_TRUE(app.hasTornDown());
    EXPECT_EQ(services.systemWallpaper->restores, 1);
    EXPECT_EQ(terminations, 1);
}

TEST_F(ApplicationTest, AQuitWithNoLockScreenStoreEditPendingGoesAheadAtOnce) {
    Application& app = make();
    // With no operation pending, the deferral answers within requestQuit() itself, so the teardown
    // is done when that call returns and no callback is left waiting.
    app.quitDeferral = quitDeferralFor(*services.lockScreenSelection);
    app.launch();
    app.requestQuit();
    EXPECT_TRUE(app.hasTornDown());
    EXPECT_TRUE(services.lockScreenSelection->waiting.empty());
}

TEST_F(ApplicationTest, AQuitWaitsForTheLockScreenStoreEditsThenTearsDown) {
    Application& app = make();
    app.quitDeferral = quitDeferralFor(*services.lockScreenSelection);
    app.launch();
    // Two edits are pending, so the quit must hold back the teardown until finishOperations()
    // reports them done.
    services.lockScreenSelection->pendingOperations = 2;
    app.requestQuit();
    EXPECT_FALSE(app.hasTornDown());
    EXPECT_EQ(services.systemWallpaper->restores, 0) << "the user's wallpapers wait for the store edit";
    services.lockScreenSelection->finishOperations();
    EXPECT_TRUE(app.hasTornDown());
    EXPECT_EQ(services.systemWallpaper->restores, 1);
    EXPECT_EQ(terminations, 1);
}

}  // namespace
}  // namespace vorlith
