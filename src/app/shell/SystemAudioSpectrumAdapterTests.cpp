/*
 * Runs the adapter over a real spectrum fed by a fake capture, and checks that the flag, starts,
 * stops, failures and levels pass through it. The expected levels are not written down: the same
 * tone goes through a second spectrum with no adapter around it, and the two results must be
 * equal. Loop and workers are manual, so the loop's time moves only when a test advances it.
 */
#include "app/shell/SystemAudioSpectrumAdapter.h"

#include "platform/audio/FakeAudioTapCapture.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vorlith {
namespace {

// A tone at a sixteenth of the sample rate in the left channel, as one capture cycle.
std::vector<float> tone() {
    // Two floats a frame, left first: 4096 values are 2048 frames, and the right channel keeps its
    // initial zeros. The sine repeats every 16 frames, so 128 whole periods fit.
    std::vector<float> frames(4096);
    for (std::size_t n = 0; n < 2048; ++n) frames[2 * n] = static_cast<float>(std::sin(2 * std::numbers::pi * n / 16));
    return frames;
}

// The levels a spectrum of its own delivers for `frames`, heard straight from it.
std::vector<float> levelsStraightFromASpectrum(const std::vector<float>& frames) {
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    std::shared_ptr<platform::FakeAudioTapCapture> capture;
    // The factory keeps a share of the capture it hands over, so that the test can finish the
    // start and play frames by hand.
    SystemAudioSpectrum spectrum(loop, workers, [&](platform::Workers&) {
        capture = std::make_shared<platform::FakeAudioTapCapture>();
        return capture;
    });
    std::vector<float> heard;
    spectrum.onSpectrum = [&](std::span<const float> levels) { heard.assign(levels.begin(), levels.end()); };
    spectrum.startCapture();
    capture->finishStart(48'000.0);
    capture->play(frames);
    loop.advance(SystemAudioSpectrum::kTickInterval);
    spectrum.stopCapture();
    return heard;
}

TEST(SystemAudioSpectrumAdapter, PassesStartsFailuresAndLevelsThrough) {
    testing::ManualLoop loop;
    testing::ManualWorkers workers;
    testing::CaptureLogSink log;
    std::shared_ptr<platform::FakeAudioTapCapture> capture;
    SystemAudioSpectrumAdapter adapter(std::make_unique<SystemAudioSpectrum>(loop, workers, [&](platform::Workers&) {
        capture = std::make_shared<platform::FakeAudioTapCapture>();
        return capture;
    }));
    std::vector<std::vector<float>> delivered;
    // A span is only a view, so each delivery is copied to be compared later.
    adapter.onSpectrum = [&](std::span<const float> levels) { delivered.emplace_back(levels.begin(), levels.end()); };

    // What the model wants is the spectrum's own flag, read back as it was set.
    for (const bool active : {true, false, true}) {
        adapter.setActive(active);
        EXPECT_EQ(adapter.isActive(), active);
        EXPECT_EQ(adapter.spectrum().isActive, active);
    }
    adapter.startCapture();
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->starts, 1);
    capture->finishStart(48'000.0);
    capture->play(tone());
    loop.advance(SystemAudioSpectrum::kTickInterval);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].size(), 128u);
    // Exact equality of floats is fair here: both spectra get the same frames, sample rate and
    // single tick.
    EXPECT_EQ(delivered[0], levelsStraightFromASpectrum(tone())) << "the levels came through changed";

    adapter.stopCapture();
    EXPECT_EQ(capture->stops, 1);
    adapter.logFailureOnce("System audio capture is not available on this system");
    // A different text is dropped as well: the limit is one failure in all, not one for each text.
    adapter.logFailureOnce("again");
    EXPECT_EQ(log.messages(platform::LogLevel::error),
              std::vector<std::string>{"System audio capture is not available on this system"});
}

}  // namespace
}  // namespace vorlith
