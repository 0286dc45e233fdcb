// The spectrum over a real sound server: a private PulseAudio with a null sink.
#include "core/audio/SystemAudioSpectrum.h"

#include "platform/audio/PulseAudioTapCapture.h"
#include "platform/runtime/Workers.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/PulseAudioServer.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace vorlith {
namespace {

using namespace std::chrono_literals;
using testing::PulseAudioServer;

// The band of `hertz` in the table of the 64 band edges.
std::size_t bandOfFrequency(double hertz) {
    auto edges = SpectrumAnalyzer::bandEdges();
    return static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), hertz) - edges.begin() - 1);
}

class SystemAudioSpectrumPulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PulseAudioServer::isInstalled()) GTEST_SKIP() << "PulseAudio is not installed (scripts/install-deps)";
        server.start();
        // 1 kHz on the left, 6 kHz on the right, both at −12 dB.
        PulseAudioServer::writeTone(folder / "tone.wav", 48000, 20.0, 1000.0, 6000.0, 0.25);
        spectrum.onSpectrum = [this](std::span<const float> levels) { latest.assign(levels.begin(), levels.end()); };
    }

    void TearDown() override {
        for (pid_t player : players) {
            ::kill(player, SIGKILL);
            PulseAudioServer::wait(player);
        }
    }

    // Ticks in step with the real clock until `done` holds.
    bool tickUntil(const std::function<bool()>& done, std::chrono::seconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            loop.runUntil([] { return false; }, 33ms);
            loop.advance(SystemAudioSpectrum::kTickInterval);
        }
        return true;
    }

    // The tone's bands are loud and a band between them and one above them are quiet.
    bool showsTheTone() const {
        if (latest.empty()) return false;
        const std::size_t left = bandOfFrequency(1000), right = 64 + bandOfFrequency(6000);
        return latest[left] > 0.7f && latest[right] > 0.7f && latest[bandOfFrequency(3000)] < 0.2f &&
               latest[64 + bandOfFrequency(12000)] < 0.2f && latest[64 + bandOfFrequency(1000)] < 0.2f;
    }

    testing::ManualLoop loop;
    platform::WorkerPool pool{1};
    testing::CaptureLogSink log;
    PulseAudioServer server;
    testing::TemporaryFolder folder;
    SystemAudioSpectrum spectrum{
        loop, pool, [this](platform::Workers& controlQueue) {
            return capture = std::make_shared<platform::PulseAudioTapCapture>(
                       loop, controlQueue,
                       platform::PulseAudioTapCapture::Options{.server = server.address(), .retryDelay = 100ms});
        }};
    std::shared_ptr<platform::PulseAudioTapCapture> capture;
    std::vector<float> latest;
    std::vector<pid_t> players;
};

TEST_F(SystemAudioSpectrumPulseTest, AToneInTheSinkShowsUpInItsBands) {
    spectrum.startCapture();
    ASSERT_TRUE(tickUntil([&] { return spectrum.isTicking(); })) << ::testing::PrintToString(log.messages());

    players.push_back(server.play(folder / "tone.wav"));
    // When the first loud frames reached the ring, seen through a mark of our own.
    std::optional<std::chrono::steady_clock::time_point> arrived;
    std::int64_t probeMark = 0;
    std::vector<float> probeLeft(256), probeRight(256);
    EXPECT_TRUE(tickUntil([&] {
        if (!arrived && capture->ring().readLatest(probeLeft, probeRight, probeMark) &&
            std::any_of(probeLeft.begin(), probeLeft.end(), [](float v) { return std::abs(v) > 0.1f; })) {
            arrived = std::chrono::steady_clock::now();
        }
        return showsTheTone();
    }));
    // Recorded for the reader, not asserted: a busy machine may be slower. The player's own
    // start-up and buffering come before the arrival and are not ours.
    if (arrived) {
        RecordProperty("tone_shown_after_arrival_ms",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - *arrived)
                                            .count()));
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(SystemAudioSpectrumPulseTest, AKilledServerIsLoggedOnceAndTheSpectrumComesBackWithAServer) {
    spectrum.startCapture();
    players.push_back(server.play(folder / "tone.wav"));
    ASSERT_TRUE(tickUntil([&] { return showsTheTone(); }));

    server.kill();
    ASSERT_TRUE(tickUntil([&] { return !log.messages().empty(); }));
    EXPECT_EQ(log.messages(platform::LogLevel::error),
              std::vector<std::string>{
                  "System audio capture failed: the sound server connection failed (Connection terminated)"});
    // Without frames the levels fall to 0.
    EXPECT_TRUE(tickUntil([&] { return std::all_of(latest.begin(), latest.end(), [](float v) { return v == 0; }); }));

    server.start();
    players.push_back(server.play(folder / "tone.wav"));
    EXPECT_TRUE(tickUntil([&] { return showsTheTone(); }));
    EXPECT_EQ(log.messages().size(), 1u);
    spectrum.stopCapture();
}

}  // namespace
}  // namespace vorlith
