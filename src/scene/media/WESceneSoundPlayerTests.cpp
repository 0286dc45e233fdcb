/*
 * Runs the player by hand against a fake output and a queue that works only when told to, so that
 * time passes in exact steps and the mix can be compared frame by frame. Each test builds a
 * fixture from its sounds and sends it states; playing then alternates between pulling a quarter
 * second of output and firing the timer. Tracks of constant level show which one is heard. Posted
 * requests have no effect before the queue runs.
 */
#include "scene/media/WESceneSoundPlayer.h"

#include "platform/audio/FakeSoundOutput.h"
#include "scene/media/WESceneSoundQueue.h"
#include "testing/CaptureLogSink.h"
#include "testing/SoundFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>

namespace vorlith {
namespace {

using Playback = WESceneSound::Playback;
using State = WESceneSound::State;

constexpr std::uint32_t kRate = 8000;       // a small rate keeps the fixtures small
constexpr std::int64_t kChunk = kRate / 4;  // one timer tick of sound

// The player's queue run by hand: posted work runs on `run`, the timer fires on `tick`.
class ManualSoundQueue final : public WESceneSoundQueue {
public:
    // Shared by the queue and the handle, so that a handle dropped by the player is seen here as a
    // cancelled timer.
    struct Ticker {
        std::function<void()> tick;
        bool cancelled = false;
    };
    class Handle final : public Repeat {
    public:
        explicit Handle(std::shared_ptr<Ticker> ticker) : ticker_(std::move(ticker)) {}
        ~Handle() override { ticker_->cancelled = true; }

    private:
        std::shared_ptr<Ticker> ticker_;
    };

    void post(std::function<void()> work) override { work_.push_back(std::move(work)); }
    void sync(std::function<void()> work) override { work(); }
    std::unique_ptr<Repeat> repeat(Duration interval, Duration leeway, std::function<void()> tick) override {
        EXPECT_EQ(interval, std::chrono::milliseconds(250));
        EXPECT_EQ(leeway, std::chrono::milliseconds(50));
        ticker_ = std::make_shared<Ticker>(Ticker{std::move(tick)});
        return std::make_unique<Handle>(ticker_);
    }

    void run() {
        while (!work_.empty()) {
            // Taken off the queue before it runs, because the work may post more; that also runs
            // before this returns.
            auto work = std::move(work_.front());
            work_.pop_front();
            work();
        }
    }
    bool hasTimer() const { return ticker_ && !ticker_->cancelled; }
    void tick() {
        if (hasTimer()) {
            // The copy keeps the running closure alive even if a new timer takes this one's place
            // during the tick.
            const auto ticker = ticker_;
            ticker->tick();
        }
        run();
    }

private:
    std::deque<std::function<void()>> work_;
    std::shared_ptr<Ticker> ticker_;
};

// A track whose every sample is `level` on both sides, so the mix shows which one plays.
WESceneSound::Track track(double level, std::uint32_t frames) {
    return {"t.wav", std::make_shared<const std::vector<std::uint8_t>>(testing::flatWav(kRate, 1, frames, level)),
            frames / static_cast<double>(kRate)};
}

WESceneSound sound(std::vector<WESceneSound::Track> tracks, WESceneSound::Mode mode = WESceneSound::Mode::loop,
                   std::pair<double, double> gaps = {0, 0}) {
    WESceneSound made;
    made.object = 3;
    made.tracks = std::move(tracks);
    made.mode = mode;
    made.gaps = gaps;
    return made;
}

// The start count of 1 differs from a new voice's 0, so the first apply counts as a start.
const State kPlaying{Playback::playing, 1, 1.0f, true};

// Holds a raw pointer to an output that the player owns. The destructor runs the queue once more
// so that the posted stop is carried out and the core is released.
struct PlayerFixture {
    std::shared_ptr<ManualSoundQueue> queue = std::make_shared<ManualSoundQueue>();
    platform::FakeSoundOutput* output = nullptr;
    std::unique_ptr<WESceneSoundPlayer> player;

    explicit PlayerFixture(std::vector<WESceneSound> sounds) {
        auto fake = std::make_unique<platform::FakeSoundOutput>(kRate);
        output = fake.get();
        player = std::make_unique<WESceneSoundPlayer>(std::move(sounds), std::move(fake), queue);
        queue->run();
    }
    ~PlayerFixture() {
        player.reset();
        queue->run();
    }

    void start(std::vector<State> states) {
        // Either call alone leaves the output off: a voice needs both a playing state and a
        // playing scene.
        player->apply(std::move(states));
        player->setScenePlaying(true);
        queue->run();
    }
    // Plays `ticks` quarter seconds, feeding after each as the timer does; returns the left
    // channel of what was heard.
    std::vector<float> play(int ticks) {
        std::vector<float> left;
        for (int i = 0; i < ticks; ++i) {
            // One pull is 2000 frames, a quarter second at 8000, which matches the timer's
            // interval; the tick afterwards refills what was heard.
            const auto heard = output->pull(kChunk);
            for (std::size_t f = 0; f < heard.size(); f += 2) left.push_back(heard[f]);
            queue->tick();
        }
        return left;
    }
};

TEST(WESceneSoundPlayerTest, KeepsAboutOneSecondQueuedInQuarterSecondChunks) {
    // The first feed queues one second, so three seconds heard without a gap show that the ticks
    // refill it.
    PlayerFixture fixture({sound({track(0.5, kRate * 10)})});
    EXPECT_EQ(fixture.output->starts, 0);
    fixture.start({kPlaying});
    EXPECT_TRUE(fixture.output->isRunning());
    EXPECT_TRUE(fixture.queue->hasTimer());
    // Heard at once, at the track's level, for as long as the feeding keeps up.
    const auto heard = fixture.play(12);
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(12 * kChunk));
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float s) { return std::abs(s - 0.5f) < 1e-3; }));
}

TEST(WESceneSoundPlayerTest, LoopModeRunsTracksBackToBack) {
    // Two tracks of 0.3 s: a chunk boundary falls inside each, and the loop must not gap.
    PlayerFixture fixture({sound({track(0.25, kRate * 3 / 10), track(0.75, kRate * 3 / 10)})});
    fixture.start({kPlaying});
    // Each track is 2400 frames, read as 2000 and a short chunk of 400. Six pulls cover 12000
    // frames, which is five tracks, so both the switch and the wrap to the first track are
    // checked.
    const auto heard = fixture.play(6);
    for (std::size_t f = 0; f < heard.size(); ++f) {
        const float expected = (f / (kRate * 3 / 10)) % 2 == 0 ? 0.25f : 0.75f;
        ASSERT_NEAR(heard[f], expected, 1e-3) << "frame " << f;
    }
}

TEST(WESceneSoundPlayerTest, SilenceAndVolumeStopTheOutputAndResumeInPlace) {
    PlayerFixture fixture({sound({track(0.5, kRate * 4)})});
    fixture.start({kPlaying});
    fixture.play(2);
    struct Case {
        const char* name;
        std::function<void(WESceneSoundPlayer&)> silence, resume;
    };
    // Each case takes away one condition for being audible and gives it back; output and timer
    // must both go and return.
    const std::vector<Case> cases = {
        {"muted", [](auto& p) { p.setOutput(0.8f, true); }, [](auto& p) { p.setOutput(1, false); }},
        {"volume 0", [](auto& p) { p.setOutput(0, false); }, [](auto& p) { p.setOutput(1, false); }},
        {"NaN volume", [](auto& p) { p.setOutput(std::nanf(""), false); }, [](auto& p) { p.setOutput(1, false); }},
        {"scene paused", [](auto& p) { p.setScenePlaying(false); }, [](auto& p) { p.setScenePlaying(true); }},
        {"sound paused",
         [](auto& p) {
             // The start count stays at 1, so coming back resumes instead of restarting.
             p.apply({State{Playback::paused, 1, 1.0f, true}});
         },
         [](auto& p) { p.apply({kPlaying}); }},
        {"object hidden",
         [](auto& p) {
             p.apply({State{Playback::playing, 1, 1.0f, false}});
         },
         [](auto& p) { p.apply({kPlaying}); }},
    };
    // Two chunks are heard so far and one more per case, eight in all: 16000 of the track's 32000
    // frames, so no case runs off its end.
    std::int64_t heardFrames = 2 * kChunk;
    for (const Case& c : cases) {
        c.silence(*fixture.player);
        fixture.queue->run();
        EXPECT_FALSE(fixture.output->isRunning()) << c.name;
        EXPECT_FALSE(fixture.queue->hasTimer()) << c.name;
        c.resume(*fixture.player);
        fixture.queue->run();
        EXPECT_TRUE(fixture.output->isRunning()) << c.name;
        EXPECT_TRUE(fixture.queue->hasTimer()) << c.name;
        heardFrames += kChunk;
        const auto heard = fixture.play(1);
        // The track goes on where it paused: still inside its 4 s at its level.
        EXPECT_NEAR(heard.front(), 0.5f, 1e-3) << c.name;
    }
    EXPECT_EQ(fixture.output->played, heardFrames);
}

TEST(WESceneSoundPlayerTest, ANewStartBeginsTheOrderAgainAndStoppingResets) {
    const State paused{Playback::paused, 1, 1.0f, true};
    PlayerFixture fixture({sound({track(0.25, kRate / 4), track(0.75, kRate * 2)})});
    fixture.start({kPlaying});
    // The first track is exactly one chunk of 2000 frames, so index 2010 lies 10 frames into the
    // second.
    EXPECT_NEAR(fixture.play(2)[kChunk + 10], 0.75f, 1e-3);  // into the second track
    fixture.player->apply({paused});
    fixture.player->apply({kPlaying});
    fixture.queue->run();
    EXPECT_NEAR(fixture.play(1)[10], 0.75f, 1e-3);  // same start count: resumed
    fixture.player->apply({State{Playback::playing, 2, 1.0f, true}});
    fixture.queue->run();
    EXPECT_NEAR(fixture.play(1)[10], 0.25f, 1e-3);  // raised: from track 0
    fixture.player->apply({State{Playback::stopped, 2, 1.0f, true}});
    fixture.queue->run();
    EXPECT_FALSE(fixture.output->isRunning());
    // The count is still 2, so the return to the first track comes from the stop before it.
    fixture.player->apply({State{Playback::playing, 2, 1.0f, true}});
    fixture.queue->run();
    EXPECT_NEAR(fixture.play(1)[10], 0.25f, 1e-3);  // stopped then playing: from the start
}

TEST(WESceneSoundPlayerTest, SingleModePlaysOutThenPausesTheOutput) {
    PlayerFixture fixture({sound({track(0.25, kRate / 2), track(0.75, kRate / 2)}, WESceneSound::Mode::single)});
    fixture.start({kPlaying});
    // Two tracks of 4000 frames fill the four pulls. At the last tick 8000 frames are heard and
    // the end is 8000, so the voice is done and the output pauses.
    const auto heard = fixture.play(4);
    EXPECT_NEAR(heard[10], 0.25f, 1e-3);
    EXPECT_NEAR(heard[kRate / 2 + 10], 0.75f, 1e-3);
    EXPECT_FALSE(fixture.output->isRunning());
    EXPECT_FALSE(fixture.queue->hasTimer());
}

TEST(WESceneSoundPlayerTest, RandomModeWaitsTheDrawnGapBetweenTracks) {
    // Equal bounds leave the gap no room to vary. One period is 2000 frames of sound and 4000 of
    // silence, and the 16000 frames heard hold two periods and part of a third.
    PlayerFixture fixture({sound({track(0.5, kRate / 4)}, WESceneSound::Mode::random, {0.5, 0.5})});
    fixture.start({kPlaying});
    const auto heard = fixture.play(8);
    // Track, half a second of silence, track…: the first starts at once.
    for (std::size_t f = 0; f < heard.size(); ++f) {
        const std::size_t phase = f % (kRate * 3 / 4);
        ASSERT_NEAR(heard[f], phase < kRate / 4 ? 0.5f : 0.0f, 1e-3) << "frame " << f;
    }
}

TEST(WESceneSoundPlayerTest, ASoundThatNeverDecodesFinishesWithoutBlockingOthers) {
    // A hundred equal bytes are no sound file. With two such tracks the third empty attempt
    // finishes the voice within its first feed, while the other voice keeps the output running.
    WESceneSound::Track broken{"bad.wav", std::make_shared<const std::vector<std::uint8_t>>(100, 7), 1};
    PlayerFixture fixture({sound({broken, broken}), sound({track(0.5, kRate * 4)})});
    fixture.start({kPlaying, kPlaying});
    const auto heard = fixture.play(4);
    EXPECT_NEAR(heard.back(), 0.5f, 1e-3);
}

TEST(WESceneSoundPlayerTest, MoreStatesThanVoicesTouchOnlyTheVoices) {
    PlayerFixture fixture({sound({track(0.5, kRate)})});
    // The two extra states have no voice to act on. The empty list further down leaves its voice
    // in the initial stopped state.
    fixture.start({kPlaying, kPlaying, kPlaying});
    EXPECT_NEAR(fixture.play(1)[0], 0.5f, 1e-3);
    PlayerFixture none({sound({track(0.5, kRate)})});
    none.start({});
    EXPECT_FALSE(none.output->isRunning());
}

TEST(WESceneSoundPlayerTest, AfterADeviceChangeVoicesGoOnWhereTheyWereHeard) {
    // A ramp: the level tells the position in the track.
    WESceneSound::Track ramp{
        "ramp.wav",
        std::make_shared<const std::vector<std::uint8_t>>(
            testing::wavBytes(kRate, 1, kRate * 4, [](std::uint32_t f, std::uint16_t) { return f / (4.0 * kRate); })),
        4};
    PlayerFixture fixture({sound({ramp})});
    fixture.start({kPlaying});
    fixture.play(4);  // one second heard, more queued
    fixture.output->changeConfiguration();
    fixture.queue->run();
    EXPECT_EQ(fixture.output->stops, 1);
    EXPECT_TRUE(fixture.output->isRunning());
    const auto heard = fixture.play(1);
    // 8000 frames were heard, so the level is 8000 / 32000 = 0.25, although 16000 had been
    // decoded. The tolerance equals eight frames of the ramp.
    EXPECT_NEAR(heard.front(), 1.0 / 4.0, 2.0 / kRate);
}

TEST(WESceneSoundPlayerTest, AFailedStartIsLoggedAndTriedAgain) {
    testing::CaptureLogSink log;
    PlayerFixture fixture({sound({track(0.5, kRate)})});
    fixture.output->failure = "no sound server";
    fixture.start({kPlaying});
    EXPECT_FALSE(fixture.output->isRunning());
    // The failed update returned before it played a node or made a timer, so the retry needs
    // another request.
    EXPECT_FALSE(fixture.queue->hasTimer());
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().back(), "Scene sounds can't start: no sound server");
    fixture.output->failure.reset();
    // The unchanged state is skipped for the voice, but apply still ends in an update, which
    // starts the output again.
    fixture.player->apply({kPlaying});
    fixture.queue->run();
    EXPECT_TRUE(fixture.output->isRunning());
    EXPECT_NEAR(fixture.play(1)[0], 0.5f, 1e-3);
}

TEST(WESceneSoundPlayerTest, NothingSoundsAfterStop) {
    PlayerFixture fixture({sound({track(0.5, kRate * 4)})});
    fixture.start({kPlaying});
    // Everything is posted before the queue runs, so the stop takes effect first and the raised
    // start count after it changes nothing.
    fixture.player->stop();
    fixture.player->apply({State{Playback::playing, 5, 1.0f, true}});
    fixture.player->setScenePlaying(true);
    fixture.player->setOutput(1, false);
    fixture.queue->run();
    EXPECT_FALSE(fixture.output->isRunning());
    EXPECT_FALSE(fixture.queue->hasTimer());
    // The stop dropped the queued buffers, so even a direct pull gives silence.
    const auto heard = fixture.output->pull(kChunk);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float s) { return s == 0; }));
}

}  // namespace
}  // namespace vorlith
