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
    adapter.onSpectrum = [&](std::span<const float> levels) { delivered.emplace_back(levels.begin(), levels.end()); };

    adapter.setActive(true);
    EXPECT_TRUE(adapter.isActive());
    adapter.startCapture();
    ASSERT_NE(capture, nullptr);
    capture->finishStart(48'000.0);
    std::vector<float> frames(4096);
    for (std::size_t n = 0; n < 2048; ++n) frames[2 * n] = static_cast<float>(std::sin(2 * std::numbers::pi * n / 16));
    capture->play(frames);
    loop.advance(SystemAudioSpectrum::kTickInterval);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].size(), 128u);

    adapter.stopCapture();
    EXPECT_EQ(capture->stops, 1);
    adapter.logFailureOnce("System audio capture is not available on this system");
    adapter.logFailureOnce("again");
    EXPECT_EQ(log.messages(platform::LogLevel::error),
              std::vector<std::string>{"System audio capture is not available on this system"});
}

}  // namespace
}  // namespace vorlith
