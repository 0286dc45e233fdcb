/*
 * Drives `SystemAudioSpectrum` by hand, with a fake capture, a manual loop and a fake clock, so
 * that starts, failures, late ticks and silence happen exactly when a test says. A test starts the
 * spectrum, lets the fake capture answer, feeds it frames and advances the loop by one interval
 * per tick. Results are read from `delivered`, from the loop's pending timers and from the
 * captured log.
 */
#include "core/audio/SystemAudioSpectrum.h"

#include "platform/audio/FakeAudioTapCapture.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vorlith {
namespace {

using namespace std::chrono_literals;

using platform::AudioTapCapture;
using platform::FakeAudioTapCapture;

// 2048 interleaved stereo frames: a full-scale sine of bin 100 on the left, silence right.
std::vector<float> toneFrames() {
    std::vector<float> frames(2 * SpectrumAnalyzer::kWindowSize, 0.0f);
    for (std::size_t n = 0; n < SpectrumAnalyzer::kWindowSize; ++n) {
        // Even positions are the left channel; the odd ones keep the 0 they were filled with.
        frames[2 * n] = static_cast<float>(std::sin(2 * std::numbers::pi * 100.0 * n / SpectrumAnalyzer::kWindowSize));
    }
    return frames;
}

const std::vector<float> kSilentFrames(2 * SpectrumAnalyzer::kWindowSize, 0.0f);

// Holds one spectrum with everything it depends on. The loop, the workers and `captures` are
// declared before `spectrum`, so they are destroyed after it, as its constructor's contract and
// its factory need. `captures` keeps every fake made, so a test can still answer a start that the
// spectrum has already given up.
class SystemAudioSpectrumTest : public ::testing::Test {
protected:
    SystemAudioSpectrumTest() {
        spectrum.onSpectrum = [this](std::span<const float> levels) {
            delivered.emplace_back(levels.begin(), levels.end());
        };
    }

    // The capture the spectrum made last.
    FakeAudioTapCapture& capture() { return *captures.back(); }

    // Does both halves of a start: the request, then the capture's answer with its sample rate,
    // which creates the analyzer and the timer. Tests about the time between the two call them
    // separately.
    void startRunning(double rate = 48'000) {
        spectrum.startCapture();
        capture().finishStart(rate);
    }
    void tick() { loop.advance(SystemAudioSpectrum::kTickInterval); }

    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::CaptureLogSink log;
    std::vector<std::shared_ptr<FakeAudioTapCapture>> captures;
    SystemAudioSpectrum spectrum{loop, workers, [this](platform::Workers&) {
                                     captures.push_back(std::make_shared<FakeAudioTapCapture>());
                                     return captures.back();
                                 }};
    std::vector<std::vector<float>> delivered;
};

TEST_F(SystemAudioSpectrumTest, ASuccessfulStartTicks30TimesASecond) {
    spectrum.startCapture();
    EXPECT_EQ(capture().starts, 1);
    EXPECT_FALSE(spectrum.isTicking()) << "nothing ticks before the capture has started";
    capture().finishStart(48'000.0);
    EXPECT_TRUE(spectrum.hasAnalyzer());
    auto timers = loop.pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    // Whole nanoseconds: 1,000,000,000 / 30 is cut to 33,333,333, and the tolerance is a tenth of
    // that.
    EXPECT_EQ(timers[0].delay, std::chrono::nanoseconds(33'333'333));
    EXPECT_EQ(timers[0].tolerance, std::chrono::nanoseconds(3'333'333));
    tick();
    EXPECT_TRUE(spectrum.isTicking()) << "the tick repeats";
}

TEST_F(SystemAudioSpectrumTest, ALateTickDoesNotStretchTheRate) {
    // Taken before the start, while the fake clock stands still, so the first tick is due at
    // `started` + 1 interval.
    const auto started = loop.clock().continuousNow();
    const auto interval = SystemAudioSpectrum::kTickInterval;
    startRunning();
    // The first tick runs 10 ms late: the next one is still due two intervals after the start.
    loop.fakeClock().advance(interval + 10ms);
    loop.fireNextTimer();
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    // The callback moves the due time on from the old due time, not from the current one, so the
    // 10 ms are not added.
    EXPECT_EQ(loop.pendingTimers()[0].due, started + 2 * interval);
    // The second runs more than an interval late: the third is skipped, not run at once.
    loop.fakeClock().advance(2 * interval + 5ms - 10ms);
    loop.fireNextTimer();
    ASSERT_EQ(loop.pendingTimers().size(), 1u);
    // The clock now stands at 3 intervals + 5 ms. The third tick, due at 3 intervals, is already
    // past, so one more interval is added and the next is due at 4.
    EXPECT_EQ(loop.pendingTimers()[0].due, started + 4 * interval);
}

TEST_F(SystemAudioSpectrumTest, FailuresAreLoggedOnceAndLeaveItIdle) {
    spectrum.startCapture();
    capture().finishStart(AudioTapCapture::Failure{"pa_context_connect failed (Connection refused)"});
    // A failed start drops the capture, so the owner sees the spectrum as stopped and may start
    // again.
    EXPECT_FALSE(spectrum.isCapturing());
    EXPECT_FALSE(spectrum.isTicking());
    EXPECT_EQ(log.messages(platform::LogLevel::error),
              std::vector<std::string>{"System audio capture failed: pa_context_connect failed (Connection refused)"});
    EXPECT_EQ(log.records().front().category, "Audio");

    // Later failures of any kind are not logged again.
    spectrum.startCapture();
    capture().finishStart(AudioTapCapture::Failure{"again"});
    // This start succeeds, so the next failure arrives through the interruption callback instead
    // of the start's answer. Both paths, and the direct call after them, share one flag that no
    // stop or start resets.
    startRunning();
    capture().interrupt("the sound server connection failed (Connection terminated)");
    spectrum.logFailureOnce("System audio capture is not available on this system");
    EXPECT_EQ(log.messages(platform::LogLevel::error).size(), 1u);
}

TEST_F(SystemAudioSpectrumTest, ALostServerIsLoggedOnceWhileCapturing) {
    startRunning();
    capture().interrupt("the sound server connection failed (Connection terminated)");
    capture().interrupt("the sound server connection failed (Connection terminated)");
    EXPECT_EQ(log.messages(platform::LogLevel::error),
              std::vector<std::string>{
                  "System audio capture failed: the sound server connection failed (Connection terminated)"});
    EXPECT_TRUE(spectrum.isCapturing()) << "the capture comes back on its own";
}

TEST_F(SystemAudioSpectrumTest, NothingIsDeliveredUntilALevelRisesAboveZero) {
    startRunning();
    // An empty tick returns early while no sound has been heard, before any silence is analysed.
    tick();  // no frames yet
    capture().play(kSilentFrames);
    tick();
    // Ten is more than the five empty ticks that bring falling levels after sound, so the count
    // alone must not cause a delivery.
    for (int i = 0; i < 10; ++i) tick();  // silent stream, never heard anything
    EXPECT_TRUE(delivered.empty());

    capture().play(toneFrames());
    tick();
    ASSERT_EQ(delivered.size(), 1u);
    // The first step towards a full-scale tone reaches 0.6, hence a limit of 0.5.
    EXPECT_GT(*std::max_element(delivered[0].begin(), delivered[0].begin() + 64), 0.5f) << "a left band holds the tone";
    EXPECT_EQ(std::vector<float>(delivered[0].begin() + 64, delivered[0].end()), std::vector<float>(64, 0.0f))
        << "the right channel is silent";
}

TEST_F(SystemAudioSpectrumTest, EachTickCollectsBeforeItReads) {
    startRunning();
    // These frames reach the ring when `collect` is called. If the tick read the ring first, it
    // would find nothing and deliver nothing.
    capture().keepForCollect(toneFrames());
    tick();
    EXPECT_EQ(capture().collects, 1);
    ASSERT_EQ(delivered.size(), 1u) << "the frames collected are analysed in the same tick";
    EXPECT_GT(*std::max_element(delivered[0].begin(), delivered[0].begin() + 64), 0.5f);
    tick();
    EXPECT_EQ(capture().collects, 2);
}

TEST_F(SystemAudioSpectrumTest, AfterSoundTheFifthEmptyTickDeliversFallingLevels) {
    startRunning();
    capture().play(toneFrames());
    tick();
    ASSERT_EQ(delivered.size(), 1u);
    const auto heard = delivered.back();

    // The empty ticks are counted 1 to 4 here, and the levels are held, not lowered.
    for (int i = 1; i <= 4; ++i) tick();
    EXPECT_EQ(delivered.size(), 1u) << "ticks one to four without frames deliver nothing";
    tick();
    ASSERT_EQ(delivered.size(), 2u);
    for (std::size_t i = 0; i < heard.size(); ++i) {
        // Although five ticks have passed, silence was analysed once, so each level has fallen by
        // a single step: 0.6 becomes 0.51.
        const float falling = heard[i] * 0.85f;
        EXPECT_NEAR(delivered.back()[i], falling < 0.001f ? 0.0f : falling, 1e-6) << i;
    }
    tick();
    EXPECT_EQ(delivered.size(), 3u) << "and every empty tick after it";

    // Fresh frames end the silent stretch.
    capture().play(kSilentFrames);
    // New frames count as fresh even if they are silent: they are delivered and set the empty
    // count back to 0.
    tick();
    EXPECT_EQ(delivered.size(), 4u);
    // This is empty tick number one again, so the ring has to stay empty for five ticks before the
    // next delivery.
    tick();
    EXPECT_EQ(delivered.size(), 4u);
}

TEST_F(SystemAudioSpectrumTest, AStopDuringTheStartIgnoresItsCompletion) {
    spectrum.startCapture();
    auto first = captures.back();
    spectrum.stopCapture();
    EXPECT_EQ(first->stops, 1);
    // The answer comes for a capture the spectrum no longer holds, so it must create neither an
    // analyzer nor a timer.
    first->finishStart(48'000.0);
    EXPECT_FALSE(spectrum.hasAnalyzer());
    EXPECT_FALSE(spectrum.isTicking());

    // A newer start wins over an older one that answers late.
    spectrum.startCapture();
    auto older = captures.back();
    spectrum.stopCapture();
    spectrum.startCapture();
    // The late failure belongs to the older capture. Acting on it would drop the newer one and use
    // up the single log line.
    older->finishStart(AudioTapCapture::Failure{"late"});
    EXPECT_TRUE(spectrum.isCapturing());
    EXPECT_TRUE(log.messages().empty());
    capture().finishStart(44'100.0);
    EXPECT_TRUE(spectrum.isTicking());
}

TEST_F(SystemAudioSpectrumTest, StoppingDropsTheLevelsButARestartDeliversAtOnce) {
    startRunning();
    capture().play(toneFrames());
    tick();
    spectrum.stopCapture();
    EXPECT_FALSE(spectrum.isTicking());
    EXPECT_FALSE(spectrum.hasAnalyzer());
    // The timer was cancelled by the stop, so advancing the clock delivers nothing more.
    tick();
    EXPECT_EQ(delivered.size(), 1u);

    // Sound was heard before, so even silence is delivered now, from levels starting at 0.
    startRunning();
    capture().play(kSilentFrames);
    tick();
    ASSERT_EQ(delivered.size(), 2u);
    // The restart made a new analyzer. With the old one the levels would still be falling from the
    // tone.
    EXPECT_EQ(delivered.back(), std::vector<float>(128, 0.0f));
}

}  // namespace
}  // namespace vorlith
