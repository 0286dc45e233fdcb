/*
 * Tests the loop timeline on its own and then the feeder with a fake player on a manually advanced
 * loop. The timeline tests check exact times over several passes and the wrapping of restart
 * positions. The feeder tests share a fixture that counts failures and pictures, and they look at
 * the fake player to see when the file is opened, released, sought or given up. Time moves only
 * when a test advances the loop, so the 30-second release delay costs no real waiting.
 */
#include "extension/VideoFeeder.h"

#include "platform/media/FakeLoopingPlayer.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

// Frame 45, for example, is presented and decoded at 45/30 = 1.5 s.
VideoLoopTimeline::Timing frameAt(std::int64_t index, MediaTime duration) {
    return {duration, MediaTime{index, 30}, MediaTime{index, 30}};
}

TEST(VideoLoopTimeline, EachPassStartsWhereThePreviousEnded) {
    struct Case {
        const char* name;
        MediaTime frameDuration;
    };
    // A 10 s video at 30 frames per second: the last frame starts at 299/30 s.
    for (const auto& entry : {Case{"own durations", MediaTime{1, 30}}, Case{"no durations", MediaTime{}},
                              Case{"zero durations", MediaTime{0, 30}}}) {
        VideoLoopTimeline timeline;
        std::vector<MediaTime> firsts;
        for (int pass = 0; pass < 3; ++pass) {
            for (std::int64_t index = 0; index < 300; ++index) {
                auto shifted = timeline.shift(frameAt(index, entry.frameDuration));
                if (index == 0) firsts.push_back(shifted.presentation);
                EXPECT_EQ(shifted.decode, shifted.presentation) << entry.name;
                // The duration is handed back as it came, even when the timeline had to find a
                // length of its own.
                EXPECT_EQ(shifted.duration, entry.frameDuration) << entry.name;
            }
            timeline.beginNextPass();
        }
        EXPECT_EQ(firsts, (std::vector<MediaTime>{MediaTime::zero(), MediaTime{10, 1}, MediaTime{20, 1}}))
            << entry.name;
    }
    // Invalid times stay invalid and move nothing.
    VideoLoopTimeline timeline;
    auto shifted = timeline.shift({MediaTime{}, MediaTime{}, MediaTime{}});
    EXPECT_FALSE(shifted.presentation.isValid());
    EXPECT_EQ(timeline.end, MediaTime::zero());
}

TEST(VideoLoopTimeline, RestartPositionsWrapIntoTheFile) {
    VideoLoopTimeline timeline;
    // As if two passes of 10 s had already ended.
    timeline.offset = MediaTime{20, 1};
    const MediaTime ten{10, 1};
    struct Case {
        MediaTime time;
        MediaTime duration;
        MediaTime expected;
    };
    const std::vector<Case> cases{
        {MediaTime{45, 2}, ten, MediaTime{1500, 600}},  // 22.5 s: 2.5 s into the pass
        {MediaTime{35, 1}, ten, MediaTime{3000, 600}},  // a pass and a half later
        {MediaTime{39, 2}, ten, MediaTime{5700, 600}},  // just before the pass began: near the end, not 0
        {MediaTime{}, ten, MediaTime::zero()},          // no time
        {MediaTime{45, 2}, MediaTime{}, MediaTime::zero()},
        {MediaTime{45, 2}, MediaTime{0, 1}, MediaTime::zero()},
    };
    // Expected values are in 600ths of a second: 22.5 - 20 = 2.5 s is 1500, 35 - 20 = 15 s wraps
    // to 5 s or 3000, and 19.5 - 20 = -0.5 s wraps to 9.5 s or 5700.
    for (const auto& entry : cases) {
        auto position = timeline.position(entry.time, entry.duration);
        EXPECT_EQ(position, entry.expected) << entry.time.seconds();
        // Zero compares equal whatever its timescale, so the scale is checked only for real
        // positions.
        if (!(position == MediaTime::zero())) {
            EXPECT_EQ(position.timescale, 600);
        }
    }
}

// Builds feeders around a fake player and the test's own loop. The feeder owns the player, so the
// raw pointer is good only while that feeder lives, and it stays null when the facts are rejected,
// because the factory is then not called. The loop is a fixture member and outlives the feeder
// each test holds locally.
class VideoFeederTest : public ::testing::Test {
protected:
    std::unique_ptr<VideoFeeder> make(std::optional<VideoFeeder::FileFacts> facts = VideoFeeder::FileFacts{Size{64, 36},
                                                                                                           10}) {
        return VideoFeeder::make("/data/video.mp4",
                                 VideoFeeder::Setup{
                                     .queue = loop,
                                     .makePlayer =
                                         [this] {
                                             auto made = std::make_unique<platform::testing::FakeLoopingPlayer>(loop);
                                             made->readyAtOnce = true;
                                             // Taken before the return hands ownership to the
                                             // feeder.
                                             player = made.get();
                                             return made;
                                         },
                                     .probe = [facts](const std::filesystem::path&) { return facts; },
                                     .onFailure = [this] { ++failures; },
                                     .onPicture = [this] { ++pictures; },
                                 });
    }

    testing::ManualLoop loop;
    platform::testing::FakeLoopingPlayer* player = nullptr;
    int failures = 0;
    int pictures = 0;
};

// The rejected cases are no facts, a duration of zero and an empty picture size. An accepted file
// is probed but not opened, and its clock stands at zero until the first play.
TEST_F(VideoFeederTest, AFileWithoutAUsableVideoTrackMakesNoFeeder) {
    EXPECT_FALSE(make(std::nullopt));
    EXPECT_FALSE(make(VideoFeeder::FileFacts{Size{64, 36}, 0}));
    EXPECT_FALSE(make(VideoFeeder::FileFacts{Size{0, 0}, 10}));
    auto feeder = make();
    ASSERT_TRUE(feeder);
    EXPECT_EQ(feeder->pixelSize(), (Size{64, 36}));
    EXPECT_FALSE(feeder->isOpen());
    EXPECT_EQ(feeder->time(), MediaTime::zero());
}

TEST_F(VideoFeederTest, AShortPauseKeepsThePlayerALongOneLetsItGoAndPlayReopensWhereItWas) {
    auto feeder = make();
    feeder->play();
    loop.runUntilIdle();
    EXPECT_TRUE(player->playing);
    EXPECT_EQ(player->loopersMade, 1);
    loop.advance(3s);
    feeder->pause();
    EXPECT_FALSE(player->playing);
    // Shorter than the 30 s release delay, so the play that follows cancels the timer and the same
    // looper goes on.
    loop.advance(10s);
    feeder->play();
    loop.runUntilIdle();
    EXPECT_EQ(player->loopersMade, 1);
    EXPECT_TRUE(player->hasItem());

    loop.advance(4s);  // 7 s into the video
    feeder->pause();
    // Past the delay, the file is let go, while the clock stays at 3 + 4 = 7 s because a pause
    // sets its rate to 0.
    loop.advance(VideoFeeder::releaseDelay + 10s);
    EXPECT_FALSE(feeder->isOpen());
    EXPECT_EQ(feeder->time(), (MediaTime{7, 1}));
    feeder->play();
    loop.runUntilIdle();
    EXPECT_EQ(player->loopersMade, 2);
    // The one seek belongs to the reopening: the first start was at zero and the short pause kept
    // its item, so neither asked for one.
    EXPECT_EQ(player->seeks, std::vector<double>{7});
    EXPECT_TRUE(player->playing);
}

TEST_F(VideoFeederTest, ThreeRecoveriesWithinAPassThenItGivesUpOnce) {
    auto feeder = make();
    feeder->play();
    loop.runUntilIdle();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        player->failItem("decoder broke");
        loop.runUntilIdle();
        // One looper from the first play and one more for each restart: 2, 3, then 4.
        EXPECT_EQ(player->loopersMade, 1 + attempt);
        EXPECT_FALSE(feeder->isStopped());
    }
    // A pass that ends counts again from nothing.
    player->loop();
    loop.runUntilIdle();
    // The first three are recovered again, and the fourth exceeds the limit. The failure is posted
    // to the loop, so it is counted only once the loop has run.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        player->failItem("decoder broke");
        loop.runUntilIdle();
    }
    EXPECT_TRUE(feeder->isStopped());
    EXPECT_EQ(failures, 1);
    // Giving up is as final as a stop: play neither reopens the file nor reports a second failure.
    feeder->play();
    loop.runUntilIdle();
    EXPECT_FALSE(player->hasItem());
    EXPECT_EQ(failures, 1);
}

TEST_F(VideoFeederTest, StopIsFinalAndLeavesNoPicture) {
    auto feeder = make();
    feeder->play();
    loop.runUntilIdle();
    // Put there by hand so that stop() has a picture to remove.
    player->layer()->contents = std::make_shared<platform::RgbaImage>(*platform::RgbaImage::create(2, 2));
    feeder->stop();
    EXPECT_FALSE(player->layer()->contents);
    EXPECT_FALSE(player->hasItem());
    feeder->play();
    loop.runUntilIdle();
    EXPECT_FALSE(player->hasItem());
    // Stopping on request is not a failure, and nothing is reported for it.
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace vorlith
