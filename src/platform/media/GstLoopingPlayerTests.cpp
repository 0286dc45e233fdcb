#include "platform/media/GstLoopingPlayer.h"

#include "testing/GreyVideos.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;
using vorlith::testing::GreyVideo;
using vorlith::testing::greyIndex;

// The real loop's host clock: the player's timebase runs on it.
class RealClockLoop : public Scheduler {
public:
    void post(std::function<void()> task) override { loop.post(std::move(task)); }
    Timer after(Duration delay, std::function<void()> task, Duration tolerance = {}) override {
        return loop.after(delay, std::move(task), tolerance);
    }
    const Clock& clock() const override { return SystemClock::shared(); }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        return loop.runUntil(done, limit);
    }

    vorlith::testing::ManualLoop loop;
};

// The frames a player showed, in order: their grey indices and sizes.
struct ShownFrames {
    std::mutex mutex;
    std::vector<int> indices;
    int width = 0;
    int height = 0;
    std::uint8_t leftRed = 0;
    std::uint8_t rightRed = 0;

    GstLoopingPlayer::FrameTap tap() {
        return [this](const std::uint8_t* rgba, int frameWidth, int frameHeight) {
            std::lock_guard lock(mutex);
            // The bottom-right pixel: below any white half a turned fixture draws.
            const std::size_t last = (static_cast<std::size_t>(frameHeight) * frameWidth - 1) * 4;
            indices.push_back(greyIndex(rgba[last]));
            width = frameWidth;
            height = frameHeight;
            leftRed = rgba[(static_cast<std::size_t>(frameHeight / 2) * frameWidth + 1) * 4];
            rightRed = rgba[(static_cast<std::size_t>(frameHeight / 2) * frameWidth + frameWidth - 2) * 4];
        };
    }
    std::vector<int> snapshot() {
        std::lock_guard lock(mutex);
        return indices;
    }
};

// Every frame comes after its predecessor in the file, or starts the next pass, and none
// shows twice running. A loaded machine may drop a late frame (by design: see the slow
// machine below), so a frame may be missing from a pass; over whole passes each frame of the
// file still shows in some pass. Returns the number of passes begun after the first.
enum class Passes { whole, part };
long expectInOrder(const std::vector<int>& indices, int lastIndex, Passes passes = Passes::whole) {
    EXPECT_FALSE(indices.empty());
    std::vector<bool> shown(static_cast<std::size_t>(lastIndex) + 1, false);
    long begun = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        EXPECT_GE(indices[i], 0);
        EXPECT_LE(indices[i], lastIndex);
        if (indices[i] < 0 || indices[i] > lastIndex) return begun;
        shown[static_cast<std::size_t>(indices[i])] = true;
        if (i == 0) continue;
        EXPECT_NE(indices[i], indices[i - 1])
            << "a repeated frame at " << i << " in " << ::testing::PrintToString(indices);
        if (indices[i] < indices[i - 1]) ++begun;
    }
    if (passes == Passes::whole)
        EXPECT_EQ(std::count(shown.begin(), shown.end(), false), 0)
            << "frames never shown in " << ::testing::PrintToString(indices);
    return begun;
}

class GstLoopingPlayerTests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new vorlith::testing::TemporaryFolder();
        ASSERT_TRUE(vorlith::testing::makeGreyVideo(*folder / "two.mp4", GreyVideo{2}));
        ASSERT_TRUE(vorlith::testing::makeGreyVideo(*folder / "short.mp4", GreyVideo{0.3}));
        ASSERT_TRUE(vorlith::testing::makeGreyVideo(*folder / "sound.mp4", GreyVideo{2, 64, 48, true}));
        ASSERT_TRUE(vorlith::testing::makeGreyVideo(*folder / "turned.mp4", GreyVideo{0.5, 64, 48, false, true}));
        // An MP4 header followed by noise.
        folder->write("corrupt.mp4", std::string("\0\0\0\x18"
                                                 "ftypisom\0\0\0\0isommp41",
                                                 24) +
                                         std::string(4000, '\x5a'));
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    static std::filesystem::path file(const char* name) { return *folder / name; }

    // Opens `name` and waits until it is ready (or failed).
    std::unique_ptr<GstLoopingPlayer> open(const char* name) {
        auto player = std::make_unique<GstLoopingPlayer>(scheduler);
        player->setFrameTap(shown.tap());
        player->onItemStatusChange = [this] { ++statusChanges; };
        player->startLooping(file(name));
        // Opening loads GStreamer's plugins the first time; a loaded machine may take a while.
        scheduler.runUntil([&] { return player->itemStatus() != PlaybackStatus::unknown; }, 60s);
        return player;
    }

    static vorlith::testing::TemporaryFolder* folder;
    RealClockLoop scheduler;
    ShownFrames shown;
    int statusChanges = 0;
};

vorlith::testing::TemporaryFolder* GstLoopingPlayerTests::folder = nullptr;

TEST_F(GstLoopingPlayerTests, LoopsWithoutAGapOrARepeatedFrame) {
    struct Case {
        const char* name;
        int lastIndex;
        double duration;
    };
    for (const Case& c : {Case{"short.mp4", 4, 0.3}, Case{"two.mp4", 29, 2.0}, Case{"sound.mp4", 29, 2.0}}) {
        SCOPED_TRACE(c.name);
        shown.indices.clear();
        const auto player = open(c.name);
        ASSERT_EQ(player->itemStatus(), PlaybackStatus::readyToPlay) << player->itemError();
        ASSERT_TRUE(player->duration());
        EXPECT_NEAR(*player->duration(), c.duration, 0.05);
        std::vector<std::int64_t> counts;
        player->onLoopCountChange = [&](std::int64_t previous, std::int64_t count) {
            EXPECT_EQ(count, previous + 1);
            counts.push_back(count);
        };
        player->play();
        EXPECT_EQ(player->rate(), 1.0);
        ASSERT_TRUE(scheduler.runUntil([&] { return counts.size() >= 5; }, 30s));
        player->pause();
        EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
        const auto indices = shown.snapshot();
        EXPECT_EQ(indices.front(), 0);
        EXPECT_GE(expectInOrder(indices, c.lastIndex), 5) << "a pass for each loop counted";
    }
}

// Each frame's place on the pipeline's running timeline, with its grey index.
struct TimedFrames {
    std::mutex mutex;
    std::optional<std::chrono::nanoseconds> due;
    std::vector<std::pair<int, double>> frames;  // index, running seconds
    std::vector<double> lateness;                // seconds behind the clock when handed out
    std::chrono::milliseconds work{0};

    void attach(GstLoopingPlayer& player) {
        player.setFrameTimeTap([this](std::chrono::nanoseconds running, std::chrono::nanoseconds now) {
            std::lock_guard lock(mutex);
            due = running;
            lateness.push_back(std::chrono::duration<double>(now - running).count());
        });
        player.setFrameTap([this](const std::uint8_t* rgba, int, int) {
            {
                std::lock_guard lock(mutex);
                if (due) frames.emplace_back(greyIndex(rgba[0]), std::chrono::duration<double>(*due).count());
                due.reset();
            }
            if (work > std::chrono::milliseconds(0)) {
                // Stands for a machine too slow for the video: every frame costs this long.
                const auto until = std::chrono::steady_clock::now() + work;
                while (std::chrono::steady_clock::now() < until) {
                }
            }
        });
    }
    std::vector<std::pair<int, double>> snapshot() {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::vector<double> latenesses() {
        std::lock_guard lock(mutex);
        return lateness;
    }
};

// Five passes of clips with and without sound at several rates: every frame, the last of a
// pass too, is due at its pass's start plus its own time in the file, and a pass lasts the
// file's duration, so the seam shows the last frame for its full length. Judged by the
// running times the sink waits for on the pipeline's clock, not by when frames arrived.
// A loaded machine may drop a frame that is late (by design: see the slow machine below),
// so each pass is told by the frames' times rather than by their count, the first frame is
// the one the opened player shows before it plays, and every frame of the file has to show
// in some pass.
TEST_F(GstLoopingPlayerTests, EveryFrameOfEveryPassIsDueAtItsOwnTime) {
    struct Case {
        const char* name;
        GreyVideo video;
        int frames;
        // Each frame's time in the file; a constant rate when empty.
        std::vector<double> times;
        // Cut at this many seconds by copying the streams, so an edit list hides the frames
        // before the cut (the track starts later in its media).
        double cut = 0;
    };
    std::vector<double> variable;
    for (int n = 0; n < 15; ++n) variable.push_back(n < 10 ? n / 15.0 : 10 / 15.0 + (n - 10) / 5.0);
    const std::vector<Case> cases = {
        {"silent15.mp4", GreyVideo{0.6, 64, 48, false, false, "15"}, 9, {}},
        {"sound15.mp4", GreyVideo{0.6, 64, 48, true, false, "15"}, 9, {}},
        {"silent30.mp4", GreyVideo{0.6, 64, 48, false, false, "30"}, 18, {}},
        {"sound30.mp4", GreyVideo{0.6, 64, 48, true, false, "30"}, 18, {}},
        {"silent60.mp4", GreyVideo{0.5, 64, 48, false, false, "60"}, 30, {}},
        {"sound60.mp4", GreyVideo{0.5, 64, 48, true, false, "60"}, 30, {}},
        {"silent2997.mp4", GreyVideo{0.6, 64, 48, false, false, "30000/1001"}, 18, {}},
        {"variable.mp4", GreyVideo{1.0, 64, 48, false, false, "15", "if(lt(N\\,10)\\,N/15\\,10/15+(N-10)/5)"}, 15,
         variable},
        {"cut.mp4", GreyVideo{2.0, 64, 48, false, false, "15"}, 24, {}, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int first = static_cast<int>(std::lround(c.cut * 15));
        if (c.cut > 0) {
            const auto whole = *folder / ("whole-" + std::string(c.name));
            ASSERT_TRUE(vorlith::testing::makeGreyVideo(whole, c.video));
            ASSERT_TRUE(vorlith::testing::runFFmpeg({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(c.cut), "-i",
                                                     whole.string(), "-c", "copy", file(c.name).string()}));
        } else {
            ASSERT_TRUE(vorlith::testing::makeGreyVideo(*folder / c.name, c.video));
        }
        TimedFrames timed;
        auto player = std::make_unique<GstLoopingPlayer>(scheduler);
        timed.attach(*player);
        player->startLooping(file(c.name));
        ASSERT_TRUE(scheduler.runUntil([&] { return player->itemStatus() != PlaybackStatus::unknown; }, 60s));
        ASSERT_EQ(player->itemStatus(), PlaybackStatus::readyToPlay) << player->itemError();
        const double duration = player->duration().value_or(0);
        ASSERT_GT(duration, 0);
        const double frame = duration / c.frames;
        if (c.times.empty()) EXPECT_NEAR(duration, c.video.seconds - c.cut, 0.02);
        ASSERT_TRUE(scheduler.runUntil([&] { return player->isReadyForDisplay(); }));
        EXPECT_EQ(greyIndex(player->layer()->contents->pixels()[0]), first) << "the picture before playing";
        std::vector<std::int64_t> counts;
        player->onLoopCountChange = [&](std::int64_t, std::int64_t count) { counts.push_back(count); };
        player->play();
        ASSERT_TRUE(scheduler.runUntil(
            [&] {
                const auto frames = timed.snapshot();
                return counts.size() >= 5 && !frames.empty() && frames.back().second > 5 * duration;
            },
            30s));
        player->pause();

        const auto frames = timed.snapshot();
        std::vector<bool> shownInSomePass(static_cast<std::size_t>(c.frames), false);
        long pass = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto [index, running] = frames[i];
            ASSERT_GE(index, first);
            ASSERT_LT(index, first + c.frames);
            shownInSomePass[static_cast<std::size_t>(index - first)] = true;
            const double own =
                c.times.empty() ? (index - first) * frame : c.times[static_cast<std::size_t>(index - first)];
            // The pass whose start the frame is due after; its time then has to be exact.
            const long previousPass = pass;
            pass = std::lround((running - own) / duration);
            const std::string where = "frame " + std::to_string(index) + " at " + std::to_string(running) +
                                      " s; the frame before was " + (i ? std::to_string(frames[i - 1].first) : "none");
            ASSERT_NEAR(running, static_cast<double>(pass) * duration + own, 0.001) << where;
            // In the order shown: on in the same pass, or in a later one.
            if (i > 0) {
                ASSERT_GE(pass, previousPass) << where;
                if (pass == previousPass) ASSERT_GT(index, frames[i - 1].first) << where;
            } else {
                ASSERT_EQ(pass, 0) << where;
            }
        }
        EXPECT_GE(pass, 5);
        EXPECT_EQ(std::count(shownInSomePass.begin(), shownInSomePass.end(), false), 0)
            << "frames never shown: " << ::testing::PrintToString(shownInSomePass);
        EXPECT_EQ(counts.size() >= 5 ? std::vector<std::int64_t>(counts.begin(), counts.begin() + 5) : counts,
                  (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    }
}

// Frames shown, each its grey index and running time, against what the timeline presents in
// one pass (`pass`: each frame's index and time on the timeline, a pass lasting `length`)
// from `start` seconds of the timeline on, which running time 0 shows. A loaded machine may
// drop a late frame (by design: see the slow machine below), so each frame is told its pass
// by its time rather than by the frames before it; the time then has to be exact, and the
// frames come in the timeline's order. Returns the last frame's pass (0 for the first).
long expectOnTheTimeline(const std::vector<std::pair<int, double>>& frames,
                         const std::vector<std::pair<int, double>>& pass, double length, double start,
                         std::vector<bool>* shownInSomePass = nullptr) {
    long lastPass = 0;
    double lastAt = -1;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int index = frames[i].first;
        const double running = frames[i].second;
        const std::string where = "frame " + std::to_string(i) + " (index " + std::to_string(index) + ") at " +
                                  std::to_string(running) + " s of " + ::testing::PrintToString(frames);
        const auto found =
            std::find_if(pass.begin(), pass.end(), [&](const auto& frame) { return frame.first == index; });
        EXPECT_NE(found, pass.end()) << "a frame the timeline never shows: " << where;
        if (found == pass.end()) return lastPass;
        const double time = found->second;
        const long number = std::lround((running + start - time) / length);
        // A frame that began before the place sought shows from running time 0.
        const double due = std::max(0.0, static_cast<double>(number) * length + time - start);
        EXPECT_NEAR(running, due, 0.001) << where;
        // Its place on the timeline, passes laid end to end.
        const double at = static_cast<double>(number) * length + time;
        EXPECT_GT(at, lastAt) << "out of the timeline's order: " << where;
        if (std::abs(running - due) > 0.001 || at <= lastAt) return lastPass;
        lastAt = at;
        lastPass = number;
        if (shownInSomePass) (*shownInSomePass)[static_cast<std::size_t>(found - pass.begin())] = true;
    }
    return lastPass;
}

// Files whose edit lists lay out their media otherwise than as stored: the player presents
// what the list presents, pass after pass. Frame n of the 15 frames a second clip is media
// time n / 15; each is due at its pass's start plus its place on the list's timeline, the
// last of a stretch shows until the next stretch's first, and a pass lasts the timeline.
// Which frame is due when is worked out on data in EditedPlaybackTests; here the running
// player shows it, on whatever machine, and a seek of a paused player shows the frame sought
// and goes on from there.
TEST_F(GstLoopingPlayerTests, PresentsWhatTheEditListPresents) {
    using vorlith::testing::VideoEdit;
    struct Case {
        const char* name;
        std::vector<VideoEdit> edits;
    };
    const std::vector<Case> cases = {
        {"two-edits.mp4", {{1.0, 0.5}, {0.0, 0.5}}},
        {"start-offset.mp4", {{0.4, 1.6}}},
        {"delay.mp4", {{-1, 0.5}, {0.0, 1.0}}},
        {"delay-then-two.mp4", {{-1, 0.2}, {1.2, 0.4}, {0.2, 0.6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vorlith::testing::makeGreyVideo(file(c.name), GreyVideo{2, 64, 48, false, false, "15", {}, false}));
        ASSERT_TRUE(vorlith::testing::setVideoEdits(file(c.name), c.edits));
        // What one pass shows: each frame's index and its time on the timeline.
        std::vector<std::pair<int, double>> pass;
        double length = 0;
        for (const VideoEdit& edit : c.edits) {
            for (int n = 0; edit.mediaStart >= 0 && n < 30; ++n) {
                const double media = n / 15.0;
                if (media >= edit.mediaStart - 1e-6 && media < edit.mediaStart + edit.duration - 1e-6)
                    pass.emplace_back(n, length + media - edit.mediaStart);
            }
            length += edit.duration;
        }

        TimedFrames timed;
        auto player = std::make_unique<GstLoopingPlayer>(scheduler);
        timed.attach(*player);
        player->startLooping(file(c.name));
        ASSERT_TRUE(scheduler.runUntil([&] { return player->itemStatus() != PlaybackStatus::unknown; }, 60s));
        ASSERT_EQ(player->itemStatus(), PlaybackStatus::readyToPlay) << player->itemError();
        ASSERT_TRUE(player->duration());
        EXPECT_NEAR(*player->duration(), length, 0.001);
        ASSERT_TRUE(scheduler.runUntil([&] { return player->isReadyForDisplay(); }));
        EXPECT_EQ(greyIndex(player->layer()->contents->pixels()[0]), pass.front().first)
            << "the picture before playing";
        std::vector<std::int64_t> counts;
        player->onLoopCountChange = [&](std::int64_t, std::int64_t count) { counts.push_back(count); };
        player->play();
        ASSERT_TRUE(scheduler.runUntil(
            [&] {
                const auto frames = timed.snapshot();
                return counts.size() >= 5 && !frames.empty() && frames.back().second > 5 * length;
            },
            30s))
            << "frames shown: " << ::testing::PrintToString(timed.snapshot());
        player->pause();

        std::vector<bool> shownInSomePass(pass.size(), false);
        const auto frames = timed.snapshot();
        EXPECT_GE(expectOnTheTimeline(frames, pass, length, 0, &shownInSomePass), 5);
        EXPECT_EQ(std::count(shownInSomePass.begin(), shownInSomePass.end(), false), 0)
            << "frames never shown: " << ::testing::PrintToString(shownInSomePass);
        EXPECT_EQ(counts.size() >= 5 ? std::vector<std::int64_t>(counts.begin(), counts.begin() + 5) : counts,
                  (std::vector<std::int64_t>{1, 2, 3, 4, 5}));

        // Seeks go to a place on the timeline: into the third frame after the first edit, and
        // into a frame of the stretch before. Each time the demuxer may be finishing a stretch
        // of its own just then; whatever it was doing, the seek shows what it asked for.
        if (c.edits.size() < 2) continue;
        const auto second = std::find_if(pass.begin(), pass.end(),
                                         [&](const auto& frame) { return frame.second >= c.edits[0].duration - 1e-6; });
        ASSERT_NE(second + 2, pass.end());
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE("seek " + std::to_string(round));
            const auto target = round % 2 ? pass.begin() + 1 : second + 2;
            const double seconds = target->second + 0.5 / 15.0;
            {
                std::lock_guard lock(timed.mutex);
                timed.frames.clear();
            }
            std::optional<bool> sought;
            player->seek(seconds, [&](bool finished) { sought = finished; });
            ASSERT_TRUE(scheduler.runUntil([&] { return sought.has_value() && player->isReadyForDisplay(); }));
            EXPECT_TRUE(*sought);
            // The sought frame reaches the layer from the main loop, after the seek reports;
            // a frame from before the seek may come first.
            const auto shown = [&] { return greyIndex(player->layer()->contents->pixels()[0]); };
            scheduler.runUntil([&] { return shown() == target->first; });
            ASSERT_EQ(shown(), target->first);
            // Played on, it goes on from there along the timeline into the next pass.
            player->play();
            ASSERT_TRUE(scheduler.runUntil(
                [&] {
                    const auto frames = timed.snapshot();
                    return !frames.empty() && frames.back().second > length;
                },
                30s));
            player->pause();
            EXPECT_EQ(expectOnTheTimeline(timed.snapshot(), pass, length, seconds), 1);
        }
    }
}

// A machine that needs 100 ms for each frame of a 30 frames a second video shows about a
// third of the frames, each at its time: late frames are dropped instead of played in slow
// motion, and the video never falls behind the pipeline's clock.
TEST_F(GstLoopingPlayerTests, ASlowMachineDropsLateFramesInsteadOfFallingBehind) {
    ASSERT_TRUE(vorlith::testing::makeGreyVideo(*folder / "slow.mp4", GreyVideo{1.0, 64, 48, false, false, "30"}));
    TimedFrames timed;
    timed.work = 100ms;
    auto player = std::make_unique<GstLoopingPlayer>(scheduler);
    timed.attach(*player);
    player->startLooping(file("slow.mp4"));
    ASSERT_TRUE(scheduler.runUntil([&] { return player->itemStatus() != PlaybackStatus::unknown; }, 60s));
    ASSERT_EQ(player->itemStatus(), PlaybackStatus::readyToPlay) << player->itemError();
    player->play();
    // Two seconds of running time: two passes.
    ASSERT_TRUE(scheduler.runUntil(
        [&] {
            const auto frames = timed.snapshot();
            return !frames.empty() && frames.back().second >= 2.0;
        },
        30s));
    player->pause();
    const auto frames = timed.snapshot();
    const auto lateness = timed.latenesses();
    EXPECT_LT(frames.size(), 40u) << "60 frames are due in 2 s; a slow machine shows fewer";
    EXPECT_GT(frames.size(), 8u);
    for (std::size_t i = 0; i < lateness.size(); ++i)
        ASSERT_LT(lateness[i], 0.25) << "frame " << i << " of " << lateness.size() << " is behind its time";
}

TEST_F(GstLoopingPlayerTests, SeeksExactlyAndStartsAtAHostInstant) {
    const auto player = open("two.mp4");
    ASSERT_EQ(player->itemStatus(), PlaybackStatus::readyToPlay);
    std::optional<bool> sought;
    std::optional<bool> prerolled;
    player->seek(1.0, [&](bool finished) { sought = finished; });
    ASSERT_TRUE(scheduler.runUntil([&] { return sought.has_value(); }));
    EXPECT_TRUE(*sought);
    player->preroll([&](bool finished) { prerolled = finished; });
    ASSERT_TRUE(scheduler.runUntil([&] { return prerolled.has_value(); }));
    EXPECT_TRUE(*prerolled);
    ASSERT_TRUE(scheduler.runUntil([&] { return player->isReadyForDisplay(); }));
    ASSERT_TRUE(player->layer()->contents);
    EXPECT_EQ(greyIndex(player->layer()->contents->pixels()[0]), 15) << "the sought frame, not a key frame";

    const HostInstant start = HostClock::now() + 300ms;
    player->playAt(start);
    EXPECT_NEAR(*player->itemTime(start), 1.0, 0.002);
    EXPECT_NEAR(*player->itemTime(start + 500ms), 1.5, 0.002);
    ASSERT_TRUE(scheduler.runUntil([&] { return !shown.snapshot().empty(); }));
    const HostInstant firstShown = HostClock::now();
    EXPECT_GE(firstShown, start - 5ms) << "the first frame waits for its instant";
    const auto indices = shown.snapshot();
    EXPECT_EQ(indices.front(), 15);
}

TEST_F(GstLoopingPlayerTests, PausedPlayerShowsNothingNew) {
    const auto player = open("two.mp4");
    player->play();
    ASSERT_TRUE(scheduler.runUntil([&] { return shown.snapshot().size() >= 5; }));
    player->pause();
    EXPECT_EQ(player->rate(), 0.0);
    // The pause has stopped the sink by the time it returns: a frame handed out then was
    // handed out before, and the next one waits as the paused picture.
    const auto paused = shown.snapshot().size();
    // Nothing new over a stretch that holds six frames of the video.
    scheduler.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(shown.snapshot().size(), paused);
    player->play();
    ASSERT_TRUE(scheduler.runUntil([&] { return shown.snapshot().size() > paused + 3; }));
    expectInOrder(shown.snapshot(), 29, Passes::part);
}

TEST_F(GstLoopingPlayerTests, AppliesTheOrientationTag) {
    const auto player = open("turned.mp4");
    ASSERT_EQ(player->itemStatus(), PlaybackStatus::readyToPlay) << player->itemError();
    player->play();
    ASSERT_TRUE(scheduler.runUntil([&] { return !shown.snapshot().empty(); }));
    std::lock_guard lock(shown.mutex);
    EXPECT_EQ(shown.width, 48);
    EXPECT_EQ(shown.height, 64);
    // The white top half of the stored frame is now a side.
    EXPECT_NE(shown.leftRed > 200, shown.rightRed > 200);
    EXPECT_EQ(GstVideoPlayers::trackSize(file("turned.mp4")), (VideoTrackSize{48, 64}));
}

TEST_F(GstLoopingPlayerTests, UnplayableFilesFailWithAReason) {
    for (const char* name : {"corrupt.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        statusChanges = 0;
        const auto player = open(name);
        EXPECT_EQ(player->itemStatus(), PlaybackStatus::failed);
        EXPECT_FALSE(player->itemError().empty());
        EXPECT_EQ(statusChanges, 1);
        EXPECT_FALSE(player->duration());
        EXPECT_FALSE(player->itemTime(HostClock::now()));
        std::optional<bool> sought;
        player->seek(0, [&](bool finished) { sought = finished; });
        scheduler.runUntil([&] { return sought.has_value(); });
        EXPECT_EQ(sought, false);
        EXPECT_FALSE(GstVideoPlayers::trackSize(file(name)));
        EXPECT_EQ(GstVideoPlayers::durationOf(file(name)), 0);
        EXPECT_FALSE(GstVideoPlayers::frameAt(file(name), 0));
    }
}

// decodebin used to drop a damaged file's errors when its demuxer failed while still being
// linked, which happened now and then once other videos had played in the process: the
// file then neither opened nor failed.
TEST_F(GstLoopingPlayerTests, ADamagedFileFailsEveryTimeAfterOtherVideos) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        {
            const auto player = open(round % 2 ? "two.mp4" : "short.mp4");
            player->play();
            ASSERT_TRUE(scheduler.runUntil([&] { return !shown.snapshot().empty(); }));
        }
        statusChanges = 0;
        GstLoopingPlayer player(scheduler);
        player.onItemStatusChange = [this] { ++statusChanges; };
        player.startLooping(file("corrupt.mp4"));
        ASSERT_TRUE(scheduler.runUntil([&] { return player.itemStatus() != PlaybackStatus::unknown; }, 20s));
        ASSERT_EQ(player.itemStatus(), PlaybackStatus::failed);
        EXPECT_NE(player.itemError().find("invalid"), std::string::npos) << player.itemError();
        EXPECT_EQ(statusChanges, 1);
    }
}

TEST_F(GstLoopingPlayerTests, StopsAndStartsAgainOnTheSamePlayer) {
    const auto player = open("short.mp4");
    player->play();
    ASSERT_TRUE(scheduler.runUntil([&] { return !shown.snapshot().empty(); }));
    player->stopLooping();
    EXPECT_FALSE(player->hasItem());
    player->startLooping(file("two.mp4"));
    ASSERT_TRUE(scheduler.runUntil([&] { return player->itemStatus() == PlaybackStatus::readyToPlay; }));
    EXPECT_EQ(player->loopCount(), 0);
    EXPECT_EQ(player->rate(), 1.0) << "it plays as it was told before";
}

TEST(GstVideoPlayerFiles, FramesAndSizesFromTheFile) {
    vorlith::testing::TemporaryFolder folder;
    ASSERT_TRUE(vorlith::testing::makeGreyVideo(folder / "grey.mp4", GreyVideo{2}));
    EXPECT_EQ(GstVideoPlayers::trackSize(folder / "grey.mp4"), (VideoTrackSize{64, 48}));
    EXPECT_NEAR(GstVideoPlayers::durationOf(folder / "grey.mp4"), 2.0, 0.05);
    for (const auto& [seconds, index] : {std::pair{0.5, 7}, std::pair{1.0, 15}, std::pair{0.0, 0}}) {
        const auto image = GstVideoPlayers::frameAt(folder / "grey.mp4", seconds);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 64);
        EXPECT_EQ(greyIndex(image->pixels()[0]), index) << seconds;
    }
}

}  // namespace
}  // namespace vorlith::platform
