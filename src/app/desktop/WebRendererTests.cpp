/*
 * Plays the web engine's part against a WebRenderer and checks what the renderer does in return. A
 * test makes a renderer through the fixture, reports commits, load ends, failures or process ends
 * on the fake view, and moves the clock by hand, so waits of minutes take no real time. The fake
 * records loads, scripts, snapshot requests and media suspension, which the checks then read.
 * Snapshots and scripts stay open until the test completes them, which lets it act in between. A
 * renderer starts paused, so tests of a playing page resume it first.
 */
#include "app/desktop/WebRenderer.h"

#include "platform/web/FakeWebView.h"
#include "platform/web/UrlErrorCode.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using platform::FakeWebView;

// The result of create is dereferenced unchecked, so pass sizes it accepts. Tests tell pictures
// apart by pointer, not by content.
std::shared_ptr<const platform::RgbaImage> pictureOf(int width, int height) {
    return std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(width, height));
}

// Holds the loop, folder and engine that the renderer works with, and the helpers that turn
// recorded scripts and timers into values to compare.
class WebRendererTest : public ::testing::Test {
protected:
    // Teardown comes first and the loop then runs what is still queued, while the loop and engine
    // that the renderer refers to are alive. A test may already have called tearDown itself, so a
    // second call must do no harm.
    ~WebRendererTest() override {
        if (renderer) renderer->tearDown();
        loop.runUntilIdle();
    }

    // Takes a web address or a file path. A second call in one test replaces the renderer, and
    // view() then gives the new one's web view with its own empty records.
    std::shared_ptr<WebRenderer> make(LibraryStore::EntryURL url = std::string("https://example.org/")) {
        renderer = WebRenderer::make(std::move(url), 2,
                                     WebRenderer::Services{engine, loop, [this] { return folder / "Wallpapers"; }});
        return renderer;
    }
    FakeWebView& view() { return engine.last(); }

    // The scripts run since the last call, without "window.__vorlith && __vorlith.".
    std::vector<std::string> takeScripts() {
        // The && makes a script do nothing in a page where the bridge object does not exist, so
        // each script must carry this guard.
        const std::string guard = "window.__vorlith && __vorlith.";
        std::vector<std::string> taken;
        for (const auto& script : view().scripts) {
            // Searching backwards from position 0 can match only at the start, so this is a
            // starts-with check.
            EXPECT_EQ(script.rfind(guard, 0), 0U) << script;
            taken.push_back(script.substr(guard.size()));
        }
        view().scripts.clear();
        // Completing the open scripts lets the renderer send what it held back, such as a newer
        // mouse position. That script lands in the list cleared above and shows up in the next
        // call.
        while (view().completeScript()) {
        }
        return taken;
    }
    // Scripts with another prefix are thrown away, not kept for later. To check two kinds from the
    // same step, take them all in one call.
    std::vector<std::string> takeScripts(std::string_view prefix) {
        std::vector<std::string> all = takeScripts();
        std::erase_if(all, [&](const std::string& script) { return script.rfind(prefix, 0) != 0; });
        return all;
    }
    void commitAndFinish() {
        view().commit();
        view().finish();
    }
    // Delay of the one pending reload, in seconds.
    long pendingReloadSeconds() {
        // Any second timer, such as a late-properties wait, fails this check. EXPECT_EQ does not
        // leave the function, so the empty case needs its own answer, -1, which matches no
        // expected delay.
        auto timers = loop.pendingTimers();
        EXPECT_EQ(timers.size(), 1U);
        return timers.empty()
                   ? -1
                   : static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(timers[0].delay).count());
    }

    testing::ManualLoop loop;
    testing::TemporaryFolder folder;
    platform::FakeWebEngine engine;
    // Declared last so that it is destroyed first, before the engine and loop its services refer
    // to.
    std::shared_ptr<WebRenderer> renderer;
};

TEST_F(WebRendererTest, InjectsTheBridgeAndLoadsAddressesAndItemFilesWithTheirFolders) {
    make();
    EXPECT_NE(view().configuration.userScript.find("__vorlith"), std::string::npos);
    EXPECT_EQ(view().configuration.messageHandlerName, "vorlithAudio");
    EXPECT_EQ(view().configuration.requestTimeout, 60s);
    // The load starts in make() itself, although the renderer is still paused.
    ASSERT_EQ(view().loads.size(), 1U);
    EXPECT_EQ(view().loads[0].address, "https://example.org/");

    std::filesystem::path item = folder / "Wallpapers" / "ITEM";
    std::filesystem::create_directories(item / "sub");
    // The page lies one level below its item folder. It must get ITEM as its readable folder, not
    // sub, or it could not read files beside sub.
    make(item / "sub" / "index.html");
    ASSERT_EQ(view().loads.size(), 1U);
    EXPECT_EQ(view().loads[0].file, item / "sub" / "index.html");
    // The folder is expected with links resolved, because the temporary folder's own path may
    // contain one. The file above is expected just as it was passed.
    EXPECT_EQ(view().loads[0].readAccessFolder, std::filesystem::weakly_canonical(item));
}

// Each row gives a file and the folder it may read. A page directly in the wallpapers folder lies
// in no item, so its own folder applies, which there is the wallpapers folder itself.
TEST_F(WebRendererTest, ReadAccessIsTheItemFolderInsideTheWallpapersFolderElseTheFilesOwnFolder) {
    std::filesystem::path wallpapers = folder / "Wallpapers";
    // B and the page files are not created. weakly_canonical resolves the part that exists and
    // tidies the rest, so A/../B/x.html becomes B/x.html and its item is B, not A.
    std::filesystem::create_directories(wallpapers / "A" / "deep" / "er");
    std::filesystem::create_directories(folder / "elsewhere");
    std::filesystem::create_symlink(folder / "elsewhere", wallpapers / "A" / "link");
    const auto canonical = [](const std::filesystem::path& path) { return std::filesystem::weakly_canonical(path); };
    struct Case {
        std::filesystem::path file;
        std::filesystem::path expected;
    } cases[] = {
        {wallpapers / "A" / "index.html", canonical(wallpapers / "A")},
        {wallpapers / "A" / "deep" / "er" / "page.html", canonical(wallpapers / "A")},
        {wallpapers / "A" / ".." / "B" / "x.html", canonical(wallpapers / "B")},
        // A link out of the item widens nothing: the page may read its item only, and the
        // web view refuses the entry, which resolves outside it.
        {wallpapers / "A" / "link" / "page.html", canonical(wallpapers / "A")},
        {folder / "elsewhere" / "page.html", canonical(folder / "elsewhere")},
        {wallpapers / "loose.html", canonical(wallpapers)},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(WebRenderer::readAccessDirectory(entry.file, wallpapers), entry.expected) << entry.file;
}

// A page that was not resumed still has to run a while to have something to show, so it plays
// muted until its picture is taken.
TEST_F(WebRendererTest, ANeverResumedPageLoadsMutedAndFreezesOneAndAHalfSecondsAfterItsLoadEnds) {
    make();
    EXPECT_TRUE(view().pageMuted);
    commitAndFinish();
    // Commit and load end together send the audio state twice. Mute is true here although the user
    // did not mute, because the page is paused and not yet frozen.
    EXPECT_EQ(takeScripts("setAudio"), std::vector<std::string>({"setAudio(1.000, true)", "setAudio(1.000, true)"}));
    // 1499 ms and then 1 ms pin the wait to exactly captureSettleDelay, 1500 ms.
    loop.advance(1499ms);
    EXPECT_TRUE(view().pendingSnapshots.empty());
    loop.advance(1ms);
    ASSERT_EQ(view().pendingSnapshots.size(), 1U);
    // The freeze happens when the picture arrives, not when it is asked for: the page is hidden,
    // the picture shown and the media suspended in this one step.
    view().completeSnapshot(pictureOf(4, 3));
    EXPECT_TRUE(view().isHidden());
    EXPECT_FALSE(renderer->snapshotLayer().hidden);
    EXPECT_NE(renderer->snapshotLayer().contents, nullptr);
    EXPECT_EQ(view().mediaSuspended, std::vector<bool>({true}));
    // Suspended media are silent anyway: only the user's mute counts now.
    EXPECT_FALSE(view().pageMuted);
    EXPECT_EQ(takeScripts("setAudio"), std::vector<std::string>({"setAudio(1.000, false)"}));
}

TEST_F(WebRendererTest, PausingALoadedPageSnapshotsAtOnceAndAResumeBeforeThePictureDiscardsIt) {
    make();
    renderer->setPaused(false);
    commitAndFinish();
    EXPECT_FALSE(view().pageMuted);
    // This page has loaded and been resumed, so its picture is asked for at once, without the
    // settle wait.
    renderer->setPaused(true);
    ASSERT_EQ(view().pendingSnapshots.size(), 1U);
    EXPECT_FALSE(view().pageMuted) << "the page plays on, with its sound, until its picture is up";
    renderer->setPaused(false);
    // The picture arrives after the pause it was meant for has ended. It must change nothing, or a
    // playing page would vanish behind a still.
    view().completeSnapshot(pictureOf(4, 3));
    EXPECT_FALSE(view().isHidden());
    EXPECT_TRUE(renderer->snapshotLayer().hidden);
    // Media are suspended only when a freeze completes, so the abandoned one leaves nothing to
    // resume.
    EXPECT_TRUE(view().mediaSuspended.empty());
    EXPECT_FALSE(view().pageMuted);

    // Frozen, then resumed: the page shows again with its media.
    renderer->setPaused(true);
    view().completeSnapshot(pictureOf(4, 3));
    ASSERT_TRUE(view().isHidden());
    renderer->setPaused(false);
    EXPECT_FALSE(view().isHidden());
    EXPECT_TRUE(renderer->snapshotLayer().hidden);
    // Hiding the layer is not enough: the picture is let go as well, so it does not stay in memory
    // while the page plays.
    EXPECT_EQ(renderer->snapshotLayer().contents, nullptr);
    EXPECT_EQ(view().mediaSuspended, std::vector<bool>({true, false}));
}

TEST_F(WebRendererTest, AFailedFreezeSnapshotIsRetriedOnceAfterTheSettleWaitThenThePageStaysVisible) {
    testing::CaptureLogSink log;
    make();
    renderer->setPaused(false);
    commitAndFinish();
    renderer->setPaused(true);
    // A null picture means the snapshot failed. The media are suspended all the same, so a paused
    // page is silent even while it stays visible.
    view().completeSnapshot(nullptr);
    EXPECT_EQ(view().mediaSuspended, std::vector<bool>({true}));
    loop.advance(1500ms);
    ASSERT_EQ(view().pendingSnapshots.size(), 1U);
    view().completeSnapshot(nullptr);
    // Far longer than the settle wait, to show that the second failure starts no third try.
    loop.advance(10s);
    EXPECT_TRUE(view().pendingSnapshots.empty());
    EXPECT_FALSE(view().isHidden());
    auto errors = log.messages(platform::LogLevel::error);
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_EQ(errors[0], "Web page snapshot failed; trying again");
    EXPECT_EQ(errors[1], "Web page snapshot failed again; the page stays visible while paused");
}

TEST_F(WebRendererTest, CapturesWaitForTheSettledPageAndAFrozenOneAnswersFromItsPicture) {
    make();
    renderer->setPaused(false);
    std::vector<FrameImage> answers;
    // Asked before the page has committed, so the request is held. The snapshot comes 1 s + 500 ms
    // after the load end, which is the settle wait.
    renderer->captureFrame([&](FrameImage image) { answers.push_back(image); });
    commitAndFinish();
    loop.advance(1s);
    EXPECT_TRUE(view().pendingSnapshots.empty());
    loop.advance(500ms);
    ASSERT_EQ(view().pendingSnapshots.size(), 1U);
    auto picture = pictureOf(8, 6);
    view().completeSnapshot(picture);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0], picture);

    renderer->setPaused(true);
    auto frozen = pictureOf(2, 2);
    view().completeSnapshot(frozen);
    // The answer comes during the call, with the very picture that covers the page. The hidden
    // page is not photographed again.
    renderer->captureFrame([&](FrameImage image) { answers.push_back(image); });
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_EQ(answers[1], frozen);
    EXPECT_TRUE(view().pendingSnapshots.empty());
}

TEST_F(WebRendererTest, ACaptureOfAPageThatNeverCommitsEndsWithTheRequestTimeOut) {
    make();
    bool answered = false;
    // Starts as a real picture, so that the null checked at the end must have come from the
    // callback.
    FrameImage answer = pictureOf(1, 1);
    renderer->captureFrame([&](FrameImage image) {
        answered = true;
        answer = image;
    });
    // 14 s + 1 s puts the end of the capture at 15 s, well before the 60 s request timeout of the
    // page load.
    loop.advance(14s);
    EXPECT_FALSE(answered);
    loop.advance(1s);
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, nullptr);
}

TEST_F(WebRendererTest, ACommittedPageThatDoesNotFinishIsCapturedTenSecondsAfterItsCommit) {
    make();
    renderer->setPaused(false);
    view().commit();
    FrameImage answer;
    renderer->captureFrame([&](FrameImage image) { answer = image; });
    // The commit wait ends at 9 s + 1 s = 10 s, before the 15 s after which a capture ends empty.
    // A slow page therefore still gives a picture.
    loop.advance(9s);
    EXPECT_TRUE(view().pendingSnapshots.empty());
    loop.advance(1s);
    ASSERT_EQ(view().pendingSnapshots.size(), 1U);
    view().completeSnapshot(pictureOf(3, 3));
    EXPECT_NE(answer, nullptr);
}

TEST_F(WebRendererTest, AllTheDocumentsPropertiesGoOnceAtItsLoadEndThenOnlyChangedOnes) {
    make();
    renderer->setUserProperties({{"speed", WEValue::number(0.5)}, {"name", WEValue::string("a/b")}});
    renderer->setPerformance(Performance{});  // 30, as before: nothing to send
    view().commit();
    EXPECT_TRUE(takeScripts("applyProperties").empty());
    view().finish();
    // The keys come out in the order of the std::map, name before speed, whatever order they were
    // given in. The frame rate goes in the same call, as the second argument.
    EXPECT_EQ(
        takeScripts("applyProperties"),
        std::vector<std::string>({R"(applyProperties({"name":{"value":"a/b"},"speed":{"value":0.5}}, {"fps":30}))"}));

    // Equal values leave no difference to the properties already applied, so no script runs.
    renderer->setUserProperties({{"speed", WEValue::number(0.5)}, {"name", WEValue::string("a/b")}});
    EXPECT_TRUE(takeScripts("applyProperties").empty());
    // The name property is now gone from the map, but a removed property is not reported: only
    // speed, changed from 0.5 to 0.75, is sent. The null says that no general property changed.
    renderer->setUserProperties({{"speed", WEValue::number(0.75)}});
    EXPECT_EQ(takeScripts("applyProperties"),
              std::vector<std::string>({R"(applyProperties({"speed":{"value":0.75}}, null))"}));
    Performance performance;
    performance.framesPerSecond = 15;
    renderer->setPerformance(performance);
    EXPECT_EQ(takeScripts("applyProperties"), std::vector<std::string>({R"(applyProperties(null, {"fps":15}))"}));
}

TEST_F(WebRendererTest, ANewFrameRateBeforeTheFirstPropertiesCallGoesWithIt) {
    make();
    Performance performance;
    performance.framesPerSecond = 60;
    renderer->setPerformance(performance);
    EXPECT_TRUE(takeScripts("applyProperties").empty());
    commitAndFinish();
    // The first call passes an empty object for the user properties, not null as a later change of
    // the frame rate alone does.
    EXPECT_EQ(takeScripts("applyProperties"), std::vector<std::string>({R"(applyProperties({}, {"fps":60}))"}));
}

TEST_F(WebRendererTest, APageStillLoadingTenSecondsAfterItsCommitGetsItsPropertiesThenAndAgainWholeAtItsEnd) {
    make();
    renderer->setUserProperties({{"a", WEValue::boolean(true)}});
    view().commit();
    loop.advance(9s);
    EXPECT_TRUE(takeScripts("applyProperties").empty());
    loop.advance(1s);
    EXPECT_EQ(takeScripts("applyProperties"),
              std::vector<std::string>({R"(applyProperties({"a":{"value":true}}, {"fps":30}))"}));
    // The load end sends the whole set again although nothing changed since the early call.
    // Comparing with what was applied, as later changes do, would send nothing here.
    view().finish();
    EXPECT_EQ(takeScripts("applyProperties"),
              std::vector<std::string>({R"(applyProperties({"a":{"value":true}}, {"fps":30}))"}));
}

TEST_F(WebRendererTest, ChangedPropertiesOfAFrozenPageShowItAndFreezeItAgainAfterTheSettleWait) {
    make();
    commitAndFinish();
    loop.advance(1500ms);
    view().completeSnapshot(pictureOf(2, 2));
    ASSERT_TRUE(view().isHidden());
    renderer->setUserProperties({{"colour", WEValue::string("red")}});
    EXPECT_FALSE(view().isHidden());
    // Page and picture are both unhidden now: the page has to draw again for a new snapshot, while
    // the old picture stays shown in the meantime.
    EXPECT_FALSE(renderer->snapshotLayer().hidden) << "the old picture stays up until the new one";
    loop.advance(1500ms);
    ASSERT_EQ(view().pendingSnapshots.size(), 1U);
    view().completeSnapshot(pictureOf(2, 2));
    EXPECT_TRUE(view().isHidden());
}

// Volumes are clamped to 0 to 1 and written with three decimals, so 1.7 gives 1.000 and -3 gives
// 0.000. NaN counts as 0.
TEST_F(WebRendererTest, ScriptNumbersAreExactAndMouseMovesAreCoalescedToTheNewest) {
    make();
    renderer->setPaused(false);
    // The commit alone is enough for audio and mouse scripts; they do not wait for the load end.
    view().commit();
    takeScripts();
    struct Case {
        float volume;
        bool muted;
        std::string script;
    } cases[] = {
        {0.5F, false, "setAudio(0.500, false)"},          {1.7F, false, "setAudio(1.000, false)"},
        {-3.0F, true, "setAudio(0.000, true)"},           {0.12345F, false, "setAudio(0.123, false)"},
        {std::nanf(""), false, "setAudio(0.000, false)"},
    };
    for (const auto& entry : cases) {
        renderer->setAudio(entry.volume, entry.muted);
        EXPECT_EQ(takeScripts("setAudio"), std::vector<std::string>({entry.script}));
    }

    // The first move goes out at once. The next two arrive while it is in flight and each replaces
    // the one waiting, so 11, 21 is not sent. The NaN move is ignored and must not displace 12.06,
    // 22.04.
    renderer->mouseMoved(Point{10.25, 20});
    renderer->mouseMoved(Point{11, 21});
    renderer->mouseMoved(Point{12.06, 22.04});
    renderer->mouseMoved(Point{std::nan(""), 1});
    ASSERT_EQ(view().scripts.size(), 1U);
    // One decimal is kept. 10.25 is exact in binary, so it is a tie and rounds to the even digit,
    // 10.2.
    EXPECT_EQ(view().scripts[0], "window.__vorlith && __vorlith.mouse(10.2, 20.0)");
    view().completeScript();
    ASSERT_EQ(view().scripts.size(), 2U);
    EXPECT_EQ(view().scripts[1], "window.__vorlith && __vorlith.mouse(12.1, 22.0)");
    view().completeScript();
    EXPECT_EQ(view().scripts.size(), 2U);

    renderer->setPaused(true);
    view().scripts.clear();
    renderer->mouseMoved(Point{1, 1});
    EXPECT_TRUE(takeScripts("mouse").empty()) << "a paused page gets no mouse";
}

TEST_F(WebRendererTest, OnlyALocalPageThatListensGetsTheSpectrumOneFrameAtATime) {
    std::filesystem::path item = folder / "Wallpapers" / "ITEM";
    std::filesystem::create_directories(item);
    make(item / "index.html");
    int changes = 0;
    renderer->setOnWantsAudioSpectrumChange([&] { ++changes; });
    renderer->setPaused(false);
    view().commit();
    takeScripts();
    // The second argument says whether the message came from a local page. Here it did not, so the
    // wish to hear audio is ignored although the renderer shows a local file.
    view().post("true", false);
    EXPECT_FALSE(renderer->wantsAudioSpectrum()) << "a page from the web never hears the system";
    view().post("true", true);
    EXPECT_TRUE(renderer->wantsAudioSpectrum());
    // Repeating the wish changes nothing, so the callback has run once in all.
    view().post("true", true);
    EXPECT_EQ(changes, 1);

    // The first three levels cover the limits: 2 is cut to 1.000, while -1 and NaN become 0.000.
    // The other 125 go through as 0.250.
    std::vector<float> levels(128, 0.25F);
    levels[0] = 2;
    levels[1] = -1;
    levels[2] = std::nanf("");
    renderer->deliverAudioSpectrum(levels);
    renderer->deliverAudioSpectrum(levels);  // dropped: one is in flight
    ASSERT_EQ(view().scripts.size(), 1U);
    std::string expected = "window.__vorlith && __vorlith.audio([1.000,0.000,0.000";
    for (int i = 3; i < 128; ++i) expected += ",0.250";
    EXPECT_EQ(view().scripts[0], expected + "])");
    view().completeScript();
    // Two scripts in all after this call show that the dropped frame was not queued: stale levels
    // are skipped, unlike the last mouse position, which is kept.
    renderer->deliverAudioSpectrum(levels);
    EXPECT_EQ(view().scripts.size(), 2U);

    // A new document forgets the wish.
    view().commit();
    EXPECT_FALSE(renderer->wantsAudioSpectrum());
    EXPECT_EQ(changes, 2);
}

TEST_F(WebRendererTest, TransientFailuresAreRetriedOnTheTableAndAfterACommitFromThreeSecondsAgain) {
    testing::CaptureLogSink log;
    make();
    const platform::WebLoadError offline{platform::UrlErrorCode::notConnectedToInternet, "offline"};
    // The first four delays come from retryDelays. Beyond that table a paused page waits
    // pausedRetryDelay, 300 s, each time.
    const long expected[] = {3, 10, 30, 60, 300, 300};
    for (long delay : expected) {
        view().failProvisional(offline);
        EXPECT_EQ(pendingReloadSeconds(), delay);
        const std::size_t loads = view().loads.size();
        loop.advance(std::chrono::seconds(delay - 1));
        EXPECT_EQ(view().loads.size(), loads);
        loop.advance(1s);
        EXPECT_EQ(view().loads.size(), loads + 1);
    }
    EXPECT_EQ(log.messages(platform::LogLevel::info).front(), "Retrying https://example.org/ in 3s");
    EXPECT_EQ(log.messages(platform::LogLevel::error).front(), "Web page could not be loaded: offline");

    // Playing, the fifth and later retries wait a minute.
    renderer->setPaused(false);
    // The seventh failure in a row. The table is used up, but a playing page stays at its last
    // entry, 60 s, instead of 300.
    view().failProvisional(offline);
    EXPECT_EQ(pendingReloadSeconds(), 60);
    view().commit();
    EXPECT_TRUE(loop.pendingTimers().size() == 1U) << "only the late-properties wait";
}

TEST_F(WebRendererTest, ResumingWithAReloadPendingLoadsAtOnce) {
    make();
    view().failProvisional({platform::UrlErrorCode::timedOut, "slow"});
    EXPECT_EQ(view().loads.size(), 1U);
    // Resuming replaces the pending 3 s retry. The 10 s below show that the old timer was
    // cancelled and does not load a second time.
    renderer->setPaused(false);
    EXPECT_EQ(view().loads.size(), 2U);
    loop.advance(10s);
    EXPECT_EQ(view().loads.size(), 2U);
}

TEST_F(WebRendererTest, OtherFailuresAndLocalPagesAreNotRetried) {
    make();
    view().failProvisional({platform::UrlErrorCode::secureConnectionFailed, "bad certificate"});
    // A failure without a code cannot be matched against transientLoadErrors, so it counts as
    // lasting.
    view().failProvisional({std::nullopt, "no code"});
    EXPECT_TRUE(loop.pendingTimers().empty());
    std::filesystem::create_directories(folder / "Wallpapers" / "ITEM");
    make(folder / "Wallpapers" / "ITEM" / "index.html");
    // This code would be retried for a web address. For a local file no retry is set up, whatever
    // the code.
    view().failProvisional({platform::UrlErrorCode::cannotConnectToHost, "refused"});
    EXPECT_TRUE(loop.pendingTimers().empty());
}

TEST_F(WebRendererTest, APartFailedLoadCountsAsLoaded) {
    make();
    view().commit();
    takeScripts();
    // fail comes after the commit, unlike failProvisional, so there is a document to show. It gets
    // its properties and, being paused, its settle wait and snapshot.
    view().fail({platform::UrlErrorCode::networkConnectionLost, "lost"});
    EXPECT_EQ(takeScripts("applyProperties").size(), 1U);
    loop.advance(1500ms);
    EXPECT_EQ(view().pendingSnapshots.size(), 1U) << "the paused page freezes as if it had finished";
}

TEST_F(WebRendererTest, CrashesWithinAMinuteOfTheirLoadStartReloadAfterGrowingDelays) {
    testing::CaptureLogSink log;
    make();
    // The first crash reloads at once and the last delay repeats. The streak survives the 120 s
    // waits because a crash is timed from the start of its own load, here 1 s, not from the crash
    // before.
    const long expected[] = {0, 5, 30, 120, 120};
    for (long delay : expected) {
        loop.advance(1s);
        const std::size_t loads = view().loads.size();
        view().terminate();
        if (delay == 0) {
            EXPECT_EQ(view().loads.size(), loads + 1);
            continue;
        }
        EXPECT_EQ(pendingReloadSeconds(), delay);
        loop.advance(std::chrono::seconds(delay));
        EXPECT_EQ(view().loads.size(), loads + 1);
    }
    EXPECT_EQ(log.messages(platform::LogLevel::error)[1],
              "Web content process terminated; reloading https://example.org/ in 5s");
    // A minute after the last load start the streak begins again.
    loop.advance(61s);
    const std::size_t loads = view().loads.size();
    view().terminate();
    EXPECT_EQ(view().loads.size(), loads + 1);
}

TEST_F(WebRendererTest, ACrashForgetsTheDocumentAndResumesSuspendedMedia) {
    make();
    commitAndFinish();
    loop.advance(1500ms);
    view().completeSnapshot(pictureOf(2, 2));
    ASSERT_EQ(view().mediaSuspended, std::vector<bool>({true}));
    // The crash hits a frozen page. Its suspension is lifted, so the page loaded next does not
    // begin with its media stopped.
    view().terminate();
    EXPECT_EQ(view().mediaSuspended, std::vector<bool>({true, false}));
    view().scripts.clear();
    // The reload has started but not committed, so there is no page to talk to yet.
    renderer->setAudio(0.5F, false);
    EXPECT_TRUE(view().scripts.empty()) << "no document, no script";
}

TEST_F(WebRendererTest, EndsForMemoryReloadAfterGrowingDelaysAndTheThirdInTenMinutesLeavesTheStill) {
    testing::CaptureLogSink log;
    make();
    std::vector<std::string> failures;
    renderer->setOnFailure([&](const std::string& reason) { failures.push_back(reason); });
    renderer->setPaused(false);
    commitAndFinish();
    // The page's picture, taken once it has settled, is its still.
    loop.advance(1500ms);
    // Nobody asked for a capture and the page is playing: the renderer takes this picture by
    // itself, to have a still if the page must stop for good.
    ASSERT_EQ(view().pendingSnapshots.size(), 1U);
    const auto still = pictureOf(4, 4);
    view().completeSnapshot(still);
    for (long delay : {5L, 30L}) {
        // From the first end to the third pass 5 + 60 + 30 + 60 = 155 s, well within the ten
        // minutes. Snapshots asked for after the reloads are left open, so the first picture
        // remains the newest.
        loop.advance(1min);
        const std::size_t loads = view().loads.size();
        view().terminate(platform::WebProcessTermination::exceededMemoryLimit);
        EXPECT_EQ(pendingReloadSeconds(), delay);
        loop.advance(std::chrono::seconds(delay) - 1ms);
        EXPECT_EQ(view().loads.size(), loads);
        loop.advance(1ms);
        EXPECT_EQ(view().loads.size(), loads + 1);
        commitAndFinish();
    }
    loop.advance(1min);
    view().terminate(platform::WebProcessTermination::exceededMemoryLimit);
    loop.runUntilIdle();
    EXPECT_TRUE(loop.pendingTimers().empty()) << "no reload";
    ASSERT_TRUE(renderer->failureReason());
    // The callback ran once, with the same text that failureReason() keeps.
    EXPECT_EQ(failures, std::vector<std::string>({*renderer->failureReason()}));
    EXPECT_TRUE(view().isHidden());
    EXPECT_FALSE(renderer->snapshotLayer().hidden);
    EXPECT_EQ(renderer->snapshotLayer().contents, still);
    const auto errors = log.messages(platform::LogLevel::error);
    ASSERT_EQ(errors.size(), 3U);
    EXPECT_EQ(errors[0], "Web page https://example.org/ went over its memory limit and was ended; reloading in 5s");
    EXPECT_EQ(errors[1], "Web page https://example.org/ went over its memory limit and was ended; reloading in 30s");
    EXPECT_EQ(errors[2],
              "Web page https://example.org/ went over its memory limit 3 times in 10 minutes; it stays on "
              "its still");
    // It stays so: neither resuming nor a capture brings the page back.
    renderer->setPaused(true);
    renderer->setPaused(false);
    EXPECT_TRUE(view().isHidden());
    FrameImage captured;
    renderer->captureFrame([&](FrameImage image) { captured = image; });
    // Answered at once from the still, since there is no page left to photograph.
    EXPECT_EQ(captured, still);
}

TEST_F(WebRendererTest, EndsForMemoryMoreThanTenMinutesApartEachReloadAfterTheFirstDelay) {
    make();
    renderer->setPaused(false);
    for (int end = 0; end < 4; ++end) {
        commitAndFinish();
        // With the 5 s reload, the ends are 10 min 5 s apart, so each has left the window when the
        // next comes. Four ends, more than memoryKillLimit, therefore do not stop the page.
        loop.advance(10min);
        view().terminate(platform::WebProcessTermination::exceededMemoryLimit);
        EXPECT_EQ(pendingReloadSeconds(), 5);
        loop.advance(5s);
    }
    EXPECT_FALSE(renderer->failureReason());
    // A crash is not an end for memory: it keeps its own delays.
    view().terminate(platform::WebProcessTermination::crashed);
    EXPECT_FALSE(renderer->failureReason());
}

TEST_F(WebRendererTest, AfterTearDownNothingChangesAndCapturesGetNothing) {
    make();
    renderer->setPaused(false);
    view().commit();
    bool answered = false;
    renderer->captureFrame([&](FrameImage image) {
        answered = true;
        EXPECT_EQ(image, nullptr);
    });
    renderer->tearDown();
    // The waiting capture is answered with null during tearDown itself, without the loop running,
    // so its caller is not left hanging.
    EXPECT_TRUE(answered);
    EXPECT_TRUE(view().bridgeRemoved);
    EXPECT_EQ(view().mediaSuspended, std::vector<bool>({true}));
    EXPECT_TRUE(renderer->view()->layer()->sublayers.size() == 1U) << "the page is out of the view";
    view().scripts.clear();
    renderer->setAudio(0.2F, true);
    renderer->setPaused(true);
    renderer->mouseMoved(Point{1, 1});
    renderer->setUserProperties({{"x", WEValue::number(1)}});
    Performance performance;
    performance.framesPerSecond = 5;
    renderer->setPerformance(performance);
    EXPECT_TRUE(view().scripts.empty());
    EXPECT_TRUE(view().pendingSnapshots.empty());
    // As above, a real picture to start with proves that the late capture is answered, and with
    // null.
    FrameImage late = pictureOf(1, 1);
    renderer->captureFrame([&](FrameImage image) { late = image; });
    EXPECT_EQ(late, nullptr);
    EXPECT_FALSE(renderer->wantsAudioSpectrum());
    // The commit had started the late-properties wait, so tearDown has to cancel timers and not
    // just ignore them when they fire.
    EXPECT_TRUE(loop.pendingTimers().empty());
}

}  // namespace
}  // namespace vorlith
