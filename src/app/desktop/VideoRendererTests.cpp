/*
 * Runs VideoRenderer against fake players, a fake provider of lighter copies and a hand-driven
 * loop, so that delays of minutes pass without waiting. The base fixture makes renderers and
 * covers pausing, sound, restarts, captures and layout; the fixture derived from it adds the
 * provider and covers switching from a running original to a lighter copy. A test sets off an
 * event on a fake, calls settle() to let posted work run, and moves the clock with advance() to
 * reach a timer. Checks just before and just after a deadline pin down when something happens.
 */
#include "app/desktop/VideoRenderer.h"

#include "core/import/FakeVideoVariantProvider.h"
#include "platform/media/FakeLoopingPlayer.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using platform::testing::FakeLoopingPlayer;
using platform::testing::FakeVideoPlayers;
using vorlith::testing::FakeVideoVariantProvider;

const std::filesystem::path original = "/library/Wallpapers/item/video.mp4";
const std::filesystem::path lighter = "/library/Wallpapers/item/variants/960x540@30.mov";

// A 3840 × 2160 video that can be copied; at half quality on a 1920 × 1080 display it gets
// a 960 × 540 copy.
Performance atQuality(double renderScale) {
    Performance performance;
    // Half of the 1920 × 1080 device pixels at scale 0.5 gives 960 × 540, the size the tests
    // expect of a copy.
    performance.renderScale = renderScale;
    return performance;
}

VideoVariantEncoder::Source copyableSource() {
    VideoVariantEncoder::Source source;
    source.width = 3840;
    source.height = 2160;
    source.framesPerSecond = 30;
    source.canCopy = true;
    return source;
}

class VideoRendererTests : public ::testing::Test {
protected:
    // An empty list of delays leaves no restarts, so the first failure leads straight to a report.
    // Every renderer made here shares the same players, loop and failure reports, which lets a
    // test watch two renderers affect each other.
    std::shared_ptr<VideoRenderer> make(VideoVariantProvider* variants = nullptr,
                                        std::vector<platform::Duration> delays = {2s, 10s, 60s}) {
        DisplayInfo display;
        display.frame = Rect{0, 0, 1920, 1080};
        display.backingScale = 1;
        auto renderer = VideoRenderer::make(original, display, variants, std::move(delays),
                                            VideoRenderer::Services{players, loop, failureReports});
        // The counter is shared too: with two renderers, it adds up the reports of both.
        renderer->setPlaybackLoopHandler([this] { ++loops; });
        return renderer;
    }
    // The index is a position in the list of players that exist now. Once a switch has removed the
    // old player, the copy moves from index 1 to index 0.
    FakeLoopingPlayer& player(std::size_t index = 0) { return *players.players.at(index); }
    void settle() { loop.runUntilIdle(); }
    double hostSeconds() const {
        return std::chrono::duration<double>(loop.clock().hostNow().time_since_epoch()).count();
    }

    // Must stay above the players, whose initialiser takes it: members are constructed in the
    // order of declaration.
    vorlith::testing::ManualLoop loop;
    FakeVideoPlayers players{loop};
    VideoFailureReports failureReports;
    vorlith::testing::CaptureLogSink logs;
    int loops = 0;
};

TEST_F(VideoRendererTests, StartsPausedAndTheFirstResumePlays) {
    const auto renderer = make();
    settle();
    ASSERT_EQ(players.players.size(), 1u);
    EXPECT_EQ(player().file, original);
    EXPECT_FALSE(player().playing);
    renderer->setPaused(true);
    // Pausing a renderer that hasn't started yet must not reach the player.
    EXPECT_EQ(player().pauses, 0);
    renderer->setPaused(false);
    renderer->setPaused(false);
    EXPECT_TRUE(player().playing);
    // The second resume changes nothing, so the player has been told to play once.
    EXPECT_EQ(player().plays, 1);
    renderer->setPaused(true);
    EXPECT_FALSE(player().playing);
}

TEST_F(VideoRendererTests, ReportsEveryRiseOfTheLoopCountOnly) {
    const auto renderer = make();
    renderer->setPaused(false);
    settle();
    player().loop();
    player().loop();
    settle();
    EXPECT_EQ(loops, 2);
    // After two loops a count of 1 is a fall, and setting it again is no change. Neither is a
    // rise, so the reports stay at 2.
    player().setLoopCount(1);
    player().setLoopCount(1);
    settle();
    EXPECT_EQ(loops, 2);
}

TEST_F(VideoRendererTests, AppliesVolumeAndMuteToItsPlayer) {
    const auto renderer = make();
    renderer->setAudio(0.25f, false);
    EXPECT_FLOAT_EQ(player().volume, 0.25f);
    EXPECT_FALSE(player().muted);
    renderer->setAudio(0.5f, true);
    EXPECT_TRUE(player().muted);
}

TEST_F(VideoRendererTests, FailingVideoRestartsAfterEachDelayThenReportsOneLoop) {
    const auto renderer = make();
    renderer->setPaused(false);
    settle();
    // Must match the default delays of make().
    const platform::Duration delays[] = {2s, 10s, 60s};
    for (std::size_t attempt = 0; attempt < 3; ++attempt) {
        player().failItem("broken stream");
        settle();
        // The first start made looper 1, and each restart makes one more. During attempt 0 the
        // count is 1 until the delay has passed, then 2; after all three restarts it is 4.
        ASSERT_EQ(player().loopersMade, static_cast<int>(attempt) + 1);
        loop.advance(delays[attempt] - 1ms);
        EXPECT_EQ(player().loopersMade, static_cast<int>(attempt) + 1) << "restarted early";
        loop.advance(1ms);
        EXPECT_EQ(player().loopersMade, static_cast<int>(attempt) + 2);
        EXPECT_TRUE(player().playing) << "a restart of a playing video plays";
    }
    EXPECT_TRUE(logs.contains("Video item failed: broken stream"));
    EXPECT_TRUE(logs.contains("Video failed; starting it again in 2 s (1 of 3)"));
    EXPECT_TRUE(logs.contains("Video failed; starting it again in 60 s (3 of 3)"));

    // The fourth failure finds no delay left. Instead of a restart, the renderer reports one loop
    // 2 s later, as if the video had come to its end.
    player().failItem("broken stream");
    settle();
    loop.advance(2s - 1ms);
    EXPECT_EQ(loops, 0);
    loop.advance(1ms);
    EXPECT_EQ(loops, 1);
    // Reported for good: no more restarts or reports.
    EXPECT_EQ(player().loopersMade, 4);
    loop.advance(10min);
    EXPECT_EQ(loops, 1);
}

TEST_F(VideoRendererTests, ALoopGivesAFailingVideoItsRetriesBack) {
    const auto renderer = make();
    renderer->setPaused(false);
    settle();
    player().failItem("x");
    settle();
    loop.advance(2s);
    player().loop();
    settle();
    player().failItem("x");
    settle();
    // The first failure has already logged this text, so the absence of "(2 of 3)" below is what
    // shows that the loop set the count back.
    EXPECT_TRUE(logs.contains("(1 of 3)"));
    EXPECT_FALSE(logs.contains("(2 of 3)"));
}

TEST_F(VideoRendererTests, FailureReportsOfAllRenderersAreAMinuteApart) {
    // Without restart delays each failure goes straight to its report, which leaves only the
    // spacing between reports to measure.
    const auto first = make(nullptr, {});
    const auto second = make(nullptr, {});
    first->setPaused(false);
    second->setPaused(false);
    settle();
    player(0).failItem("x");
    settle();
    loop.advance(2s - 1ms);
    EXPECT_EQ(loops, 0) << "never sooner than 2 s after the failure";
    loop.advance(1ms);
    EXPECT_EQ(loops, 1);
    // The first report came at 2 s, so the second video fails at 30 s. Its own 2 s would end at 32
    // s, but a minute after the first report is 62 s, hence the further 32 s below.
    loop.advance(28s);
    player(1).failItem("x");
    settle();
    loop.advance(32s - 1ms);  // 60 s after the first report
    EXPECT_EQ(loops, 1);
    loop.advance(1ms);
    EXPECT_EQ(loops, 2);
}

TEST_F(VideoRendererTests, ClearingTheHandlerDropsAScheduledReportForGood) {
    const auto renderer = make(nullptr, {});
    renderer->setPaused(false);
    settle();
    player().failItem("x");
    settle();
    renderer->setPlaybackLoopHandler(nullptr);
    // The new handler counts like the old one, so a report that survived the clearing would show
    // up in the counter.
    renderer->setPlaybackLoopHandler([this] { ++loops; });
    loop.advance(1min);
    // A later failure isn't reported either: clearing the handler ends the reports of this
    // playback, not just the one that was waiting.
    player().failItem("y");
    settle();
    loop.advance(5min);
    EXPECT_EQ(loops, 0);
}

TEST_F(VideoRendererTests, CapturesFromTheOriginalAtATenthOfTheDurationUpToOneSecond) {
    struct Case {
        double duration;
        double expected;
    };
    // A tenth of 5 s is 0.5 s; a tenth of 60 s would be 6 s and is capped at 1 s. Zero, infinite
    // and NaN durations all fall back to the first frame.
    const Case cases[] = {{5, 0.5}, {60, 1}, {0.3, 0.03}, {0, 0}, {INFINITY, 0}, {NAN, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        const auto renderer = make();
        settle();
        int answers = 0;
        FrameImage got[2];
        for (auto& slot : got)
            renderer->captureFrame([&answers, &slot](FrameImage image) {
                ++answers;
                slot = image;
            });
        ASSERT_EQ(players.durationRequests.size(), 1u) << "two captures share one generated image";
        EXPECT_EQ(players.durationRequests[0].first, original);
        // The capture takes two steps: the answer with the duration sets off the request for the
        // image, and the answer to that serves both callers.
        players.durationRequests[0].second(c.duration);
        ASSERT_EQ(players.imageRequests.size(), 1u);
        EXPECT_NEAR(players.imageRequests[0].seconds, c.expected, 1.0 / 600);
        players.imageRequests[0].done(platform::RgbaImage::create(2, 2));
        EXPECT_EQ(answers, 2);
        EXPECT_TRUE(got[0] && got[0] == got[1]);
        renderer->tearDown();
        // The fake players outlive each round, so their requests are cleared for the next one to
        // count from zero again.
        players.durationRequests.clear();
        players.imageRequests.clear();
    }
}

TEST_F(VideoRendererTests, CaptureWaitsForReadinessAndFailsWithNothing) {
    // Keeps the player from becoming ready, so the capture has to wait and no duration is asked
    // for yet.
    players.playersReadyAtOnce = false;
    const auto renderer = make();
    int answers = 0;
    // Starts out non-null, so that a null at the end proves the callback delivered it.
    FrameImage got = std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(1, 1));
    renderer->captureFrame([&](FrameImage image) {
        ++answers;
        got = image;
    });
    EXPECT_TRUE(players.durationRequests.empty());
    player().failItem("unreadable");
    settle();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(got, nullptr);

    renderer->tearDown();
    // There is no settle() after this call: the answer has to come before captureFrame returns.
    renderer->captureFrame([&](FrameImage image) {
        ++answers;
        got = image;
    });
    EXPECT_EQ(answers, 2) << "a torn-down renderer answers at once";
}

TEST_F(VideoRendererTests, CenterShowsOneVideoPixelPerDevicePixelOnWholePixels) {
    DisplayInfo display;
    display.frame = Rect{0, 0, 2560, 1440};
    display.backingScale = 2;
    // Made directly because make() fixes the display at 1920 × 1080 with a backing scale of 1,
    // where points and device pixels would be the same.
    const auto renderer = VideoRenderer::make(original, display, nullptr, {2s, 10s, 60s},
                                              VideoRenderer::Services{players, loop, failureReports});
    renderer->setScaleMode(ScaleMode::center);
    renderer->view()->setFrameSize(2560, 1440);
    // The reference is kept across the mode changes below, so these checks also need the renderer
    // to lay out the same layer anew rather than replace it.
    const platform::Layer& layer = *renderer->currentLayer();
    EXPECT_EQ(layer.boundsWidth, 2560) << "fills the bounds while the size is unknown";
    EXPECT_EQ(layer.boundsHeight, 1440);
    ASSERT_EQ(players.sizeRequests.size(), 1u);
    // At two device pixels per point, 1920 × 1080 video pixels take up 960 × 540 points. Centred
    // in 2560 × 1440, that leaves (2560 − 960) / 2 = 800 on the left and (1440 − 540) / 2 = 450
    // below.
    players.sizeRequests[0](platform::VideoTrackSize{1920, 1080});
    EXPECT_EQ(layer.boundsWidth, 960);
    EXPECT_EQ(layer.boundsHeight, 540);
    // The position is that of the layer's centre, so half the size is taken off to get the edge.
    EXPECT_EQ(layer.positionX - layer.boundsWidth / 2, 800);
    EXPECT_EQ(layer.positionY - layer.boundsHeight / 2, 450);
    EXPECT_EQ(layer.contentsGravity, platform::ContentsGravity::resizeAspect);
    renderer->setScaleMode(ScaleMode::fill);
    EXPECT_EQ(layer.boundsWidth, 2560);
    EXPECT_EQ(layer.contentsGravity, platform::ContentsGravity::resizeAspectFill);
}

TEST_F(VideoRendererTests, TearDownStopsEverythingOnceAndReleasesTheProvider) {
    // Declared before the renderer, which gets a bare pointer to it, so that it is destroyed after
    // it.
    FakeVideoVariantProvider provider;
    const auto renderer = make(&provider);
    // With a provider, playback waits for the probe; an empty answer ends that wait too.
    provider.answerSource(std::nullopt);
    renderer->setPaused(false);
    renderer->tearDown();
    // The second call must do nothing: the provider would otherwise be released twice.
    renderer->tearDown();
    EXPECT_EQ(provider.released.size(), 1u);
    EXPECT_TRUE(player().loopingStopped);
    EXPECT_TRUE(renderer->view()->layer()->sublayers.empty());
    // A loop that comes in after the tear-down must not reach the handler.
    player().loop();
    settle();
    EXPECT_EQ(loops, 0);
}

// Lighter copies.

class VideoSwitchTests : public VideoRendererTests {
protected:
    // A renderer at half quality whose probe has come back; it plays the original at `at`.
    std::shared_ptr<VideoRenderer> playing(double at = 5) {
        auto renderer = make(&provider);
        // Set before the probe answers, so that the first decision about a copy is already made
        // for half quality.
        renderer->setPerformance(atQuality(0.5));
        provider.answerSource(copyableSource());
        renderer->setPaused(false);
        settle();
        // Comes after settle(), once the player runs; the expected switch targets are counted from
        // this position.
        player(0).setItemTime(at);
        return renderer;
    }

    // As a member of the derived fixture it outlives the renderers, which are locals of the tests
    // and hold a bare pointer to it.
    FakeVideoVariantProvider provider;
};

TEST_F(VideoSwitchTests, NothingPlaysUntilTheProbeAnswersAndATornDownRendererNeverStarts) {
    auto renderer = make(&provider);
    EXPECT_EQ(player().loopersMade, 0);
    renderer->tearDown();
    // An answer that arrives after the tear-down must not start the player.
    provider.answerSource(copyableSource());
    EXPECT_EQ(player().loopersMade, 0);
}

TEST_F(VideoSwitchTests, AnUncopyableVideoPlaysTheOriginalAndAsksForNoCopy) {
    auto renderer = make(&provider);
    renderer->setPerformance(atQuality(0.5));
    auto source = copyableSource();
    source.canCopy = false;
    provider.answerSource(source);
    EXPECT_EQ(player().file, original);
    // The renderer still gets in touch with the provider, but the request names no variant.
    ASSERT_EQ(provider.requests.size(), 1u);
    EXPECT_EQ(provider.requests[0].variant, std::nullopt);
}

TEST_F(VideoSwitchTests, ACopyOnDiskAtTheProbePlaysFromTheStart) {
    provider.madeCopies[VideoVariant{960, 540, 30}] = lighter;
    auto renderer = playing();
    EXPECT_EQ(player().file, lighter);
    // One player in all: the original was never opened first and then replaced.
    EXPECT_EQ(players.made, 1);
    EXPECT_EQ(provider.playing[renderer.get()], lighter);
}

TEST_F(VideoSwitchTests, SameDecisionTwiceAsksOnce) {
    auto renderer = playing();
    // Counted from here because playing() has already caused requests of its own.
    const auto asked = provider.requests.size();
    renderer->setPerformance(atQuality(0.5));
    renderer->setScaleMode(ScaleMode::fill);
    EXPECT_EQ(provider.requests.size(), asked);
    // Centring changes the decision, so it leads to exactly one more request, whereas the two
    // calls above repeat what was already decided.
    renderer->setScaleMode(ScaleMode::center);
    EXPECT_EQ(provider.requests.size(), asked + 1);
}

TEST_F(VideoSwitchTests, AFinishedCopyStartsExactlyWhenTheRunningVideoReachesItsPosition) {
    auto renderer = playing(5);
    ASSERT_EQ(provider.requests.back().variant, (VideoVariant{960, 540, 30}));
    const double now = hostSeconds();
    provider.finishLatestCopy(lighter);
    settle();
    ASSERT_EQ(players.players.size(), 2u);
    // This refers to the player itself, not to its place in the list, so it still means the copy
    // after the old player is removed and the copy moves to index 0.
    FakeLoopingPlayer& copy = player(1);
    EXPECT_EQ(copy.file, lighter);
    EXPECT_EQ(renderer->view()->layer()->sublayers.back(), copy.layer()) << "above the running video";
    // Until the start the copy is prepared unseen and unheard on top of the running video.
    EXPECT_EQ(copy.layer()->opacity, 0);
    EXPECT_TRUE(copy.muted);
    // Fires the timers that are due now without moving the clock, so the plan is made at position
    // 5. With a lead of 0.3 s the target is 5.3.
    loop.advance(0ms);
    ASSERT_EQ(copy.seeks.size(), 1u);
    EXPECT_NEAR(copy.seeks[0], 5.3, 1e-9);
    EXPECT_EQ(copy.prerolls, 1);
    ASSERT_EQ(copy.scheduledStarts.size(), 1u);
    const double start = std::chrono::duration<double>(copy.scheduledStarts[0].time_since_epoch()).count();
    EXPECT_NEAR(start - now, 0.3, 1e-6);
    // Ties the two clocks together: at the host time at which the copy starts from 5.3, the
    // running video has reached 5.3 as well.
    EXPECT_NEAR(*player(0).itemTime(copy.scheduledStarts[0]), 5.3, 1e-6) << "the same frame on both";

    // Reaches the scheduled start, where the sound passes from the old player to the copy. The old
    // one stays until the hand-over ends, within the next 400 ms.
    loop.advance(300ms);
    EXPECT_EQ(renderer->playingFile(), lighter);
    EXPECT_FALSE(copy.muted);
    EXPECT_TRUE(player(0).muted);
    loop.advance(400ms);
    EXPECT_EQ(players.players.size(), 1u) << "the old playback is gone";
    EXPECT_EQ(copy.layer()->opacity, 1);
    EXPECT_EQ(provider.playing[renderer.get()], lighter);
    EXPECT_FALSE(renderer->isSwitching());
}

TEST_F(VideoSwitchTests, PlansStepOverLoopPoints) {
    struct Case {
        double length;
        double at;
        double expectedTarget;
        double expectedLead;
    };
    // In each case the start position plus the lead equals the target, less one length if the
    // video loops in between: 9.5 + 0.7 − 10 = 0.2, 9.85 + 0.35 − 10 = 0.2 and 0.1 + 0.35 − 0.3 =
    // 0.15. In the last case a quarter of the length, 0.3 / 4 = 0.075, is the margin.
    const Case cases[] = {
        {10, 9.5, 0.2, 0.7},     // within the end guard: just past the next loop point
        {10, 5.0, 5.3, 0.3},     // plain
        {10, 9.85, 0.2, 0.35},   // the running video loops before the target
        {0.3, 0.1, 0.15, 0.35},  // margin and end guard both 0.075 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " s at " << c.at);
        // Has to be set before playing(), which makes the player.
        players.length = c.length;
        auto renderer = playing(c.at);
        const auto began = loop.clock().hostNow();
        provider.finishLatestCopy(lighter);
        settle();
        FakeLoopingPlayer& copy = player(1);
        // Fires timers one at a time until a start is scheduled, so that the test needn't know
        // when planning happens. The bound of 100 ends the loop if no start ever comes.
        for (int step = 0; step < 100 && copy.scheduledStarts.empty(); ++step) {
            loop.fireNextTimer();
            ASSERT_EQ(players.players.size(), 2u)
                << "the switch was dropped: " << ::testing::PrintToString(logs.messages());
        }
        ASSERT_EQ(copy.seeks.size(), 1u);
        EXPECT_NEAR(copy.seeks[0], c.expectedTarget, 1e-9);
        ASSERT_EQ(copy.scheduledStarts.size(), 1u);
        EXPECT_NEAR(std::chrono::duration<double>(copy.scheduledStarts[0] - began).count(), c.expectedLead, 1e-6);
        renderer->tearDown();
        // The renderer has to be gone before the provider it points to is overwritten for the next
        // case.
        renderer.reset();
        provider = FakeVideoVariantProvider();
    }
}

TEST_F(VideoSwitchTests, AMissedStartIsPlannedAgainWithMoreLeadAndAbandonedAfterThree) {
    auto renderer = playing(5);
    provider.finishLatestCopy(lighter);
    settle();
    FakeLoopingPlayer& copy = player(1);
    // From here the test decides how long a seek takes, and so whether the copy is ready in time.
    copy.seeksFinishAtOnce = false;
    loop.advance(0ms);
    // Seeking takes longer than the lead: the running video is past the target.
    ASSERT_EQ(copy.seeks.size(), 1u);
    // The target was 5 + 0.3 = 5.3, but the running video is at 5.4 when the seek ends.
    loop.advance(400ms);
    copy.completeSeek(true);
    settle();
    ASSERT_EQ(copy.seeks.size(), 2u) << "planned again";
    // Lead max(0.3, 2 × 0.4) = 0.8 from 5.4.
    EXPECT_NEAR(copy.seeks[1], 6.2, 1e-6);
    loop.advance(900ms);
    copy.completeSeek(true);
    settle();
    ASSERT_EQ(copy.seeks.size(), 3u);
    // The second seek took 0.9 s, which puts the running video at 6.3, past 6.2. The lead becomes
    // 2 × 0.9 = 1.8, so the target is 8.1.
    EXPECT_NEAR(copy.seeks[2], 6.3 + 1.8, 1e-6);
    EXPECT_TRUE(copy.scheduledStarts.empty());
    // The running video reaches 8.3, past 8.1. This is the third miss, so the switch is dropped
    // instead of being planned a fourth time.
    loop.advance(2s);
    copy.completeSeek(true);
    settle();
    EXPECT_EQ(players.players.size(), 1u) << "the copy's player is gone";
    EXPECT_FALSE(renderer->isSwitching());
    EXPECT_TRUE(logs.contains("A video switch didn't come about; trying again in 2 s"));
}

TEST_F(VideoSwitchTests, FourAbandonedSwitchesGiveTheCopyUpAndKeepTheOriginal) {
    players.playersReadyAtOnce = false;  // the copy never becomes ready
    auto renderer = make(&provider);
    renderer->setPerformance(atQuality(0.5));
    provider.answerSource(copyableSource());
    renderer->setPaused(false);
    // The original has to be made ready by hand, since the setting above holds back every player.
    player(0).becomeReady();
    settle();
    provider.finishLatestCopy(lighter);
    settle();
    const platform::Duration retries[] = {2s, 10s, 60s};
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_TRUE(renderer->isSwitching()) << attempt;
        // A switch whose copy doesn't become ready is dropped after 10 s. Delays of 2, 10 and 60 s
        // follow the first three drops; after the fourth there is no delay and no further attempt.
        loop.advance(10s);
        EXPECT_FALSE(renderer->isSwitching());
        if (attempt < 3) loop.advance(retries[attempt]);
    }
    EXPECT_TRUE(logs.contains("A video switch didn't come about 4 times; playing on"));
    // The provider hears of the copy once, after the last attempt and not after each one.
    ASSERT_EQ(provider.failedReports.size(), 1u);
    EXPECT_EQ(provider.failedReports[0], lighter);
    EXPECT_EQ(renderer->playingFile(), original);
    EXPECT_EQ(renderer->wantedFile(), original);
    loop.advance(10min);
    EXPECT_FALSE(renderer->isSwitching());
}

TEST_F(VideoSwitchTests, NoPositionOfTheRunningVideoForTenSecondsAbandons) {
    auto renderer = playing(5);
    player(0).playing = false;  // its timebase stops
    provider.finishLatestCopy(lighter);
    settle();
    // The two steps enclose the limit: still switching at 9.98 s, given up by 10.02 s.
    loop.advance(10s - 20ms);
    EXPECT_TRUE(renderer->isSwitching());
    loop.advance(40ms);
    EXPECT_FALSE(renderer->isSwitching());
    EXPECT_TRUE(logs.contains("trying again in 2 s"));
}

TEST_F(VideoSwitchTests, PausingDropsAPlannedSwitchAndResumingBeginsItAgain) {
    auto renderer = playing(5);
    provider.finishLatestCopy(lighter);
    settle();
    loop.advance(0ms);
    ASSERT_EQ(player(1).scheduledStarts.size(), 1u);
    // The start is still 300 ms away, far enough for a pause to call it off. Compare the next
    // test, where it is too close.
    renderer->setPaused(true);
    EXPECT_FALSE(renderer->isSwitching());
    EXPECT_EQ(players.players.size(), 1u);
    loop.advance(1s);
    EXPECT_EQ(players.players.size(), 1u) << "no switch begins while paused";
    renderer->setPaused(false);
    EXPECT_TRUE(renderer->isSwitching());
}

TEST_F(VideoSwitchTests, AnImminentStartSurvivesAPause) {
    auto renderer = playing(5);
    provider.finishLatestCopy(lighter);
    settle();
    loop.advance(0ms);
    // Leaves 2 ms until the start at 300 ms, so the pause no longer cancels the switch.
    loop.advance(298ms);
    renderer->setPaused(true);
    EXPECT_TRUE(renderer->isSwitching());
}

TEST_F(VideoSwitchTests, AShortCopySwitchesSilentlyAndGetsItsSoundBackAtLoopTwo) {
    players.length = 2;
    auto renderer = playing(1);
    provider.finishLatestCopy(lighter);
    settle();
    // Steps from timer to timer until the switch is over, with a bound so that a switch that never
    // ends can't hang the test.
    for (int step = 0; step < 100 && renderer->isSwitching(); ++step) loop.fireNextTimer();
    FakeLoopingPlayer& copy = player(0);
    ASSERT_EQ(renderer->playingFile(), lighter);
    EXPECT_FALSE(copy.soundEnabled);
    copy.loop();
    settle();
    // One loop isn't enough; the sound returns at the second.
    EXPECT_FALSE(copy.soundEnabled);
    copy.loop();
    settle();
    EXPECT_TRUE(copy.soundEnabled);
}

TEST_F(VideoSwitchTests, ALateLoopOfTheReplacedVideoIsNotReported) {
    auto renderer = playing(5);
    provider.finishLatestCopy(lighter);
    settle();
    // Plans the start of the copy. From then on a loop of the old player no longer counts as a
    // loop of the wallpaper.
    loop.advance(0ms);
    FakeLoopingPlayer& old = player(0);
    old.loop();
    settle();
    EXPECT_EQ(loops, 0);
}

TEST_F(VideoSwitchTests, AFailingIncomingCopyIsGivenUpAtOnce) {
    auto renderer = playing(5);
    provider.finishLatestCopy(lighter);
    settle();
    player(1).failItem("undecodable");
    settle();
    EXPECT_FALSE(renderer->isSwitching());
    ASSERT_EQ(provider.failedReports.size(), 1u);
    EXPECT_EQ(provider.failedReports[0], lighter);
    EXPECT_EQ(renderer->wantedFile(), original);
    // Unlike a copy that is merely too slow, one that fails outright gets no further attempts: a
    // single failure is reported and the original is wanted again.
    EXPECT_FALSE(logs.contains("trying again"));
}

TEST_F(VideoSwitchTests, AFailingCopyOnScreenFallsBackToTheOriginalWithoutARetry) {
    provider.madeCopies[VideoVariant{960, 540, 30}] = lighter;
    auto renderer = playing();
    ASSERT_EQ(player().file, lighter);
    player().failItem("broken copy");
    settle();
    EXPECT_EQ(player().file, original);
    // The same player made both loopers, the first for the copy and the second for the original,
    // so falling back needs no new player.
    EXPECT_EQ(player().loopersMade, 2);
    ASSERT_EQ(provider.failedReports.size(), 1u);
    EXPECT_TRUE(loop.pendingTimers().empty()) << "no restart delay";
    EXPECT_FALSE(logs.contains("starting it again"));
}

TEST_F(VideoSwitchTests, AWishChangedDuringASwitchIsCarriedOutAfterTheHandOver) {
    auto renderer = playing(5);
    provider.finishLatestCopy(lighter);
    settle();
    loop.advance(0ms);
    loop.advance(300ms);  // handing over
    renderer->setPerformance(atQuality(1.0));
    // The wish changes at once, but the hand-over in progress is finished first. Only then does a
    // second switch begin, with the copy now at index 0 and the original as the new player at
    // index 1.
    EXPECT_EQ(renderer->wantedFile(), original);
    loop.advance(400ms);
    EXPECT_TRUE(renderer->isSwitching()) << "back to the original";
    EXPECT_EQ(player(1).file, original);
}

}  // namespace
}  // namespace vorlith
