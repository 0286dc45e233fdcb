/*
 * Drives the snapshotter with a fake engine, a fake stage and a clock moved by hand, so seconds of
 * delay pass at once. Each test starts a `SnapshotRun`, plays the engine's part through `view()`,
 * and then lets the loop run the posted answer. The checks look at how many answers came, what
 * they held, and what was left behind in windows and timers.
 */
#include "app/shell/WebSnapshotter.h"

#include "platform/web/FakeWebView.h"
#include "platform/web/UrlErrorCode.h"
#include "platform/windowing/FakeOffscreenStage.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

// The answer writes into this object through `this`, and the snapshotter refers to its loop, so a
// snapshot has to be ended before its run goes out of scope.
struct SnapshotRun {
    testing::ManualLoop loop;
    platform::FakeWebEngine engine;
    platform::FakeOffscreenStage stage;
    int answers = 0;
    std::shared_ptr<const platform::RgbaImage> picture;

    void start(const std::string& address, std::optional<std::filesystem::path> readAccess = std::nullopt) {
        WebSnapshotter::snapshot(engine, stage, loop, address, readAccess,
                                 [this](std::shared_ptr<const platform::RgbaImage> image) {
                                     // Counted, not just noted, so that a second answer would show
                                     // as 2.
                                     ++answers;
                                     picture = std::move(image);
                                 });
    }
    platform::FakeWebView& view() { return engine.last(); }
};

// The tests look only at which picture arrives or whether one does, so its content does not
// matter.
std::shared_ptr<const platform::RgbaImage> pagePicture() {
    return std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(16, 9));
}

TEST(WebSnapshotter, PhotographsThePageOffScreenOneAndAHalfSecondsAfterItFinishedLoading) {
    SnapshotRun run;
    run.start("https://example.org/page");
    ASSERT_EQ(run.engine.views.size(), 1U);
    ASSERT_EQ(run.view().loads.size(), 1U);
    EXPECT_EQ(run.view().loads[0].address, "https://example.org/page");
    EXPECT_TRUE(run.view().pageMuted);
    ASSERT_EQ(run.stage.shown.size(), 1U);
    EXPECT_EQ(run.stage.shown[0].width, 1280);
    EXPECT_EQ(run.stage.shown[0].height, 720);
    EXPECT_EQ(run.stage.shown[0].layer, run.view().layer());

    run.view().finish();
    // One millisecond short of the 1500 of the settle delay; the next step crosses it.
    run.loop.advance(1499ms);
    EXPECT_TRUE(run.view().pendingSnapshots.empty());
    run.loop.advance(1ms);
    ASSERT_EQ(run.view().pendingSnapshots.size(), 1U);
    // A second finished navigation (the page moving on by itself) takes no second picture.
    run.view().finish();
    // Longer than a settle delay, so a second one, had it been started, would have asked for its
    // picture by now. At 3.5 seconds in all, the time limit is still far off.
    run.loop.advance(2s);
    EXPECT_EQ(run.view().pendingSnapshots.size(), 1U);

    const auto picture = pagePicture();
    run.view().completeSnapshot(picture);
    EXPECT_EQ(run.answers, 0) << "the answer comes on the next turn of the loop, never from inside the engine";
    run.loop.runUntilIdle();
    EXPECT_EQ(run.answers, 1);
    EXPECT_EQ(run.picture, picture);
    EXPECT_EQ(run.stage.showing(), 0) << "the off-screen window closes with the snapshot";
    // The time limit had 11.5 seconds left, so an empty list shows that finishing cancelled it.
    EXPECT_TRUE(run.loop.pendingTimers().empty());
}

TEST(WebSnapshotter, ALocalPageReadsItsItemFolderOrElseItsOwnFolder) {
    SnapshotRun run;
    run.start("/data/Wallpapers/A/site/index.html", std::filesystem::path("/data/Wallpapers/A"));
    EXPECT_EQ(run.view().loads.at(0).file, "/data/Wallpapers/A/site/index.html");
    EXPECT_EQ(run.view().loads.at(0).readAccessFolder, "/data/Wallpapers/A");
    // Ends the snapshot while `run` still exists; left loading, it would keep itself alive beyond
    // the loop it refers to.
    run.view().terminate();
    run.loop.runUntilIdle();

    SnapshotRun own;
    own.start("/elsewhere/page/index.html");
    EXPECT_EQ(own.view().loads.at(0).readAccessFolder, "/elsewhere/page");
    own.view().terminate();
    own.loop.runUntilIdle();
}

// Each way a snapshot ends without a picture answers exactly once, with nothing.
TEST(WebSnapshotter, EveryFailureEndsOnceWithoutAPicture) {
    struct Case {
        const char* name;
        std::function<void(SnapshotRun&)> act;
    };
    const std::vector<Case> cases = {
        {"provisional failure",
         [](SnapshotRun& run) {
             run.view().failProvisional({platform::UrlErrorCode::cannotFindHost, "no host"});
         }},
        {"failure after commit",
         [](SnapshotRun& run) {
             // An error without a URL code is not equal to `cancelled`, so it counts as a real
             // failure.
             run.view().fail({std::nullopt, "broken"});
         }},
        {"web process ended", [](SnapshotRun& run) { run.view().terminate(); }},
        {"fifteen seconds without a finished load", [](SnapshotRun& run) { run.loop.advance(15s); }},
        {"finished but the picture never comes",
         [](SnapshotRun& run) {
             // The settle delay passes and a picture is asked for at 1.5 seconds, but nobody
             // delivers it; the limit ends the wait at 15.
             run.view().finish();
             run.loop.advance(15s);
         }},
        {"the engine makes no picture",
         [](SnapshotRun& run) {
             run.view().finish();
             run.loop.advance(1500ms);
             run.view().completeSnapshot(nullptr);
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SnapshotRun run;
        run.start("https://example.org/");
        testCase.act(run);
        // Acting only queues the answer; this turn of the loop delivers it.
        run.loop.runUntilIdle();
        EXPECT_EQ(run.answers, 1);
        EXPECT_EQ(run.picture, nullptr);
        EXPECT_EQ(run.stage.showing(), 0);
        // Nothing that happens afterwards answers again.
        run.loop.advance(30s);
        // Thirty seconds would outlast both the settle delay and the time limit, so a timer left
        // running would have shown itself.
        EXPECT_EQ(run.answers, 1);
        EXPECT_TRUE(run.loop.pendingTimers().empty());
    }
}

// The cancelled load must leave everything in place: no answer, the callbacks still connected, and
// the settle delay not yet begun. The finish that follows then counts as the first one and leads
// to a picture as usual.
TEST(WebSnapshotter, ACancelledLoadIsOnlyReplacedByTheNextNavigation) {
    SnapshotRun run;
    run.start("https://example.org/");
    run.view().failProvisional({platform::UrlErrorCode::cancelled, "cancelled"});
    run.loop.runUntilIdle();
    EXPECT_EQ(run.answers, 0);
    run.view().finish();
    run.loop.advance(1500ms);
    run.view().completeSnapshot(pagePicture());
    run.loop.runUntilIdle();
    EXPECT_EQ(run.answers, 1);
    EXPECT_NE(run.picture, nullptr);
}

}  // namespace
}  // namespace vorlith
