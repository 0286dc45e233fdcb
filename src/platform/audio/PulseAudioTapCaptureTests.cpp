#include "platform/audio/PulseAudioTapCapture.h"

#include "platform/runtime/SerialWorkers.h"
#include "platform/runtime/Workers.h"
#include "testing/ManualLoop.h"
#include "testing/PulseAudioServer.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;
using testing::PulseAudioServer;

// What the newest 2048 frames of the ring hold.
struct CapturedWindow {
    float leftPeak = 0;
    float rightPeak = 0;
    int leftZeroCrossings = 0;
    // The longest run of near-silent samples on the left: a sine of 1 kHz at 48 kHz has
    // runs of one or two around its crossings, a gap in the sound far longer ones.
    int leftLongestQuiet = 0;
};

CapturedWindow newestWindow(AudioRingBuffer& ring) {
    std::vector<float> left(2048), right(2048);
    std::int64_t mark = -1;
    CapturedWindow window;
    if (!ring.readLatest(left, right, mark)) return window;
    int quiet = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        window.leftPeak = std::max(window.leftPeak, std::abs(left[i]));
        window.rightPeak = std::max(window.rightPeak, std::abs(right[i]));
        if (i > 0 && (left[i - 1] < 0) != (left[i] < 0)) ++window.leftZeroCrossings;
        quiet = std::abs(left[i]) < 0.05f ? quiet + 1 : 0;
        window.leftLongestQuiet = std::max(window.leftLongestQuiet, quiet);
    }
    return window;
}

// A tone of 1 kHz at half scale on the left, silence on the right.
bool holdsTheTone(const CapturedWindow& window) { return window.leftPeak > 0.4f && window.rightPeak < 0.01f; }

class PulseAudioTapCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PulseAudioServer::isInstalled()) GTEST_SKIP() << "PulseAudio is not installed (scripts/install-deps)";
        server.start();
        PulseAudioServer::writeTone(folder / "tone.wav", 48000, 20.0, 1000.0, 0.0, 0.5);
    }

    std::unique_ptr<PulseAudioTapCapture> makeCapture(const std::string& address) {
        auto capture = std::make_unique<PulseAudioTapCapture>(
            loop, controlQueue, PulseAudioTapCapture::Options{.server = address, .retryDelay = 100ms});
        capture->onInterruption = [this](const AudioTapCapture::Failure& failure) {
            interruptions.push_back(failure.description);
        };
        return capture;
    }

    AudioTapCapture::StartResult startAndWait(AudioTapCapture& capture) {
        std::optional<AudioTapCapture::StartResult> result;
        capture.start([&](AudioTapCapture::StartResult outcome) { result = std::move(outcome); });
        EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }, 20s));
        return result.value_or(AudioTapCapture::Failure{"no answer"});
    }

    // Runs the loop until `done` holds, looking again every few milliseconds: the ring fills
    // without posting anything.
    bool pollUntil(const std::function<bool()>& done, std::chrono::seconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!loop.runUntil(done, 20ms)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
        }
        return true;
    }

    // Waits until `witness`, a second capture that reads on its own thread, has taken in
    // `frames` more: that much sound has played, measured by the sound rather than a clock.
    bool waitForSoundToPlay(AudioTapCapture& witness, std::int64_t frames) {
        const std::int64_t start = witness.ring().framesWritten();
        return pollUntil([&] { return witness.ring().framesWritten() >= start + frames; });
    }

    // Waits until the tear-downs queued so far have run (the control queue is serial), then
    // runs what they posted to the main loop.
    bool waitForControlQueue() {
        auto drained = std::make_shared<std::atomic<bool>>(false);
        controlQueue.submit(TaskPriority::userInitiated, [drained] { *drained = true; });
        const bool done = pollUntil([&] { return drained->load(); });
        loop.runUntilIdle();
        return done;
    }

    // The newest window once it holds nothing but the tone. A loaded machine now and then
    // leaves a gap in what the server plays; a window with one is passed over.
    std::optional<CapturedWindow> waitForSteadyTone(AudioRingBuffer& ring) {
        std::optional<CapturedWindow> steady;
        pollUntil([&] {
            const CapturedWindow window = newestWindow(ring);
            if (holdsTheTone(window) && window.leftLongestQuiet < 8) steady = window;
            return steady.has_value();
        });
        return steady;
    }

    testing::ManualLoop loop;
    WorkerPool pool{1};
    SerialWorkers controlQueue{pool};
    PulseAudioServer server;
    testing::TemporaryFolder folder;
    std::vector<std::string> interruptions;
};

TEST_F(PulseAudioTapCaptureTest, CapturesWhatTheDefaultSinkPlaysAsFloatStereoAtItsRate) {
    auto capture = makeCapture(server.address());
    auto result = startAndWait(*capture);
    ASSERT_TRUE(std::holds_alternative<double>(result)) << std::get<AudioTapCapture::Failure>(result).description;
    EXPECT_EQ(std::get<double>(result), 48000.0);

    pid_t player = server.play(folder / "tone.wav");
    const auto window = waitForSteadyTone(capture->ring());
    ASSERT_TRUE(window);
    // 2048 frames of 1 kHz at 48 kHz: 42.7 periods, two zero crossings each.
    EXPECT_NEAR(window->leftZeroCrossings, 85, 2);
    capture->stop();
    ::kill(player, SIGKILL);
    PulseAudioServer::wait(player);
    EXPECT_TRUE(interruptions.empty());
}

TEST_F(PulseAudioTapCaptureTest, AStartWithoutAServerFailsWithTheStepAndTheReason) {
    auto capture = makeCapture("unix:" + (folder / "no-server").string());
    auto result = startAndWait(*capture);
    ASSERT_TRUE(std::holds_alternative<AudioTapCapture::Failure>(result));
    EXPECT_EQ(std::get<AudioTapCapture::Failure>(result).description, "pa_context_connect failed (Connection refused)");
    capture->stop();
}

TEST_F(PulseAudioTapCaptureTest, ALostServerIsReportedOnceAndCaptureResumesWhenOneReturns) {
    auto capture = makeCapture(server.address());
    ASSERT_TRUE(std::holds_alternative<double>(startAndWait(*capture)));
    pid_t player = server.play(folder / "tone.wav");
    ASSERT_TRUE(pollUntil([&] { return holdsTheTone(newestWindow(capture->ring())); }));

    server.kill();
    PulseAudioServer::wait(player);
    ASSERT_TRUE(pollUntil([&] { return !interruptions.empty(); }));
    EXPECT_EQ(interruptions.front().rfind("the sound server connection failed (", 0), 0u) << interruptions.front();
    // Several attempts to reconnect fail while no server runs; none is reported.
    const auto attempts = capture->connectionAttempts();
    ASSERT_TRUE(pollUntil([&] { return capture->connectionAttempts() >= attempts + 3; }));
    EXPECT_EQ(interruptions.size(), 1u);

    server.start();
    const auto framesBefore = capture->ring().framesWritten();
    player = server.play(folder / "tone.wav");
    EXPECT_TRUE(pollUntil([&] {
        return capture->ring().framesWritten() > framesBefore + 4096 && holdsTheTone(newestWindow(capture->ring()));
    }));
    EXPECT_EQ(interruptions.size(), 1u);
    capture->stop();
    ::kill(player, SIGKILL);
    PulseAudioServer::wait(player);
}

TEST_F(PulseAudioTapCaptureTest, AReaderThatCollectsGetsTheStreamOnlyInItsCollections) {
    auto capture = makeCapture(server.address());
    ASSERT_TRUE(std::holds_alternative<double>(startAndWait(*capture)));
    auto witness = makeCapture(server.address());
    ASSERT_TRUE(std::holds_alternative<double>(startAndWait(*witness)));
    pid_t player = server.play(folder / "tone.wav");
    AudioRingBuffer& ring = capture->ring();
    ASSERT_TRUE(pollUntil([&] {
        capture->collect();
        return holdsTheTone(newestWindow(ring));
    }));
    // The capture thread hands over at its next delivery; after that the ring holds still
    // between collections while the sound goes on.
    bool heldStill = false;
    std::int64_t collected = 0;
    for (int attempt = 0; attempt < 20 && !heldStill; ++attempt) {
        capture->collect();
        collected = ring.framesWritten();
        ASSERT_TRUE(waitForSoundToPlay(*witness, 4800));  // a tenth of a second
        heldStill = ring.framesWritten() == collected;
    }
    EXPECT_TRUE(heldStill);
    capture->collect();
    EXPECT_GT(ring.framesWritten(), collected + 2400) << "a collection brings what arrived since the last";
    // On a busy machine the player can fall behind and the sink fills the gap with silence,
    // so the tone is looked for in the collections that follow rather than in this one alone.
    EXPECT_TRUE(pollUntil([&] {
        capture->collect();
        return holdsTheTone(newestWindow(ring));
    }));

    // A reader that stops collecting for two seconds is not handed two seconds of old
    // sound to work through before the new: the server keeps far less.
    collected = ring.framesWritten();
    ASSERT_TRUE(waitForSoundToPlay(*witness, 2 * 48000));
    capture->collect();
    const std::int64_t kept = ring.framesWritten() - collected;
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 48000);
    capture->stop();
    witness->stop();
    ::kill(player, SIGKILL);
    PulseAudioServer::wait(player);
    EXPECT_TRUE(interruptions.empty());
}

TEST_F(PulseAudioTapCaptureTest, FollowsTheDefaultSinkAndKeepsItsRate) {
    ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=second", "rate=44100"}), 0);
    auto capture = makeCapture(server.address());
    ASSERT_TRUE(std::holds_alternative<double>(startAndWait(*capture)));

    ASSERT_EQ(server.pactl({"set-default-sink", "second"}), 0);
    PulseAudioServer::writeTone(folder / "tone44.wav", 44100, 20.0, 1000.0, 0.0, 0.5);
    pid_t player = server.play(folder / "tone44.wav", "second");
    const auto window = waitForSteadyTone(capture->ring());
    ASSERT_TRUE(window);
    // Still 48,000 frames a second: the server resamples the new sink's monitor for us.
    EXPECT_NEAR(window->leftZeroCrossings, 85, 2);
    capture->stop();
    ::kill(player, SIGKILL);
    PulseAudioServer::wait(player);
}

TEST_F(PulseAudioTapCaptureTest, StoppingWhileStartingOrTwiceIsHarmless) {
    auto capture = makeCapture(server.address());
    capture->start([](AudioTapCapture::StartResult) {});
    capture->stop();
    capture->stop();
    auto released = makeCapture(server.address());
    released->start([](AudioTapCapture::StartResult) {});
    released.reset();  // the destructor stops it
    ASSERT_TRUE(waitForControlQueue());
    EXPECT_TRUE(interruptions.empty());
}

}  // namespace
}  // namespace vorlith::platform
