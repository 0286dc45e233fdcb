/*
 * Runs the output against a real sound server and checks it from both sides: the frames its
 * callbacks are asked for, and what `pactl` says about the stream. The callbacks arrive on
 * libpulse's thread, so StreamWatch counts under a mutex and the tests wait on its condition
 * variable instead of sleeping. The cases cover pausing and resuming, recovery after a move or a
 * dead server, and a start with no server to reach.
 */
#include "platform/audio/PulseAudioSoundOutput.h"

#include "testing/PulseAudioServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;
using testing::PulseAudioServer;

// Counts what the stream asks for and what it reports, and lets the test wait for either.
struct StreamWatch {
    std::mutex lock;
    std::condition_variable changed;
    // Counted in stereo frames, half the number of floats in the span.
    std::int64_t rendered = 0;
    int configurationChanges = 0;

    void attach(SoundOutput& output) {
        output.render = [this](std::span<float> frames) {
            std::fill(frames.begin(), frames.end(), 0.25f);
            std::lock_guard guard(lock);
            rendered += static_cast<std::int64_t>(frames.size() / 2);
            changed.notify_all();
        };
        output.onConfigurationChange = [this] {
            std::lock_guard guard(lock);
            ++configurationChanges;
            changed.notify_all();
        };
    }
    template <typename Done>
    bool waitFor(Done done, std::chrono::seconds timeout = 20s) {
        std::unique_lock guard(lock);
        // The predicate runs with `lock` held, so it must read the fields directly; calling
        // `renderedNow` there would lock the mutex twice.
        return changed.wait_for(guard, timeout, [&] { return done(*this); });
    }
    std::int64_t renderedNow() {
        std::lock_guard guard(lock);
        return rendered;
    }
};

class PulseAudioSoundOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp, so the server is not started and the test body does not
        // run.
        if (!PulseAudioServer::isInstalled()) GTEST_SKIP() << "PulseAudio is not installed (scripts/install-deps)";
        server.start();
    }
    // The "Corked:" lines of the server's playback streams.
    std::string sinkInputs() const {
        const std::string command = "pactl --server='" + server.address() + "' list sink-inputs";
        std::string lines;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return lines;
        char line[512];
        while (fgets(line, sizeof line, pipe)) {
            const std::string text = line;
            const auto at = text.find("Corked:");
            // Drops the indentation but keeps the newline from `fgets`, so one playing stream
            // yields exactly "Corked: no\n" and two would yield two lines.
            if (at != std::string::npos) lines += text.substr(at);
        }
        pclose(pipe);
        return lines;
    }
    PulseAudioServer server;
};

TEST_F(PulseAudioSoundOutputTest, PullsWhileRunningAndNotWhilePaused) {
    PulseAudioSoundOutput output({.server = server.address()});
    StreamWatch watch;
    watch.attach(output);
    output.start();
    EXPECT_TRUE(output.isRunning());
    EXPECT_EQ(sinkInputs(), "Corked: no\n");
    const std::int64_t second = static_cast<std::int64_t>(output.sampleRate());
    // A second is 48,000 frames, far more than the 2,400 that fill the 0.05 s queue, so this shows
    // that pulling goes on after the first fill.
    ASSERT_TRUE(watch.waitFor([&](StreamWatch& w) { return w.rendered >= second; }));

    output.pause();
    EXPECT_FALSE(output.isRunning());
    // The server has acknowledged the cork by the time pause returns.
    EXPECT_EQ(sinkInputs(), "Corked: yes\n");
    // Read after the cork, so the further second awaited below has to come from the resumed
    // stream.
    const std::int64_t corked = watch.renderedNow();

    output.start();
    ASSERT_TRUE(watch.waitFor([&](StreamWatch& w) { return w.rendered >= corked + second; }));
    output.stop();
    EXPECT_FALSE(output.isRunning());
}

TEST_F(PulseAudioSoundOutputTest, AMoveToAnotherSinkOrALostServerIsReportedAndStartReopens) {
    PulseAudioSoundOutput output({.server = server.address()});
    StreamWatch watch;
    watch.attach(output);
    output.start();
    ASSERT_TRUE(watch.waitFor([](StreamWatch& w) { return w.rendered > 0; }));

    ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=second"}), 0);
    // Addresses the stream by index 0, which relies on it being the first one made on this server.
    ASSERT_EQ(server.pactl({"move-sink-input", "0", "second"}), 0);
    ASSERT_TRUE(watch.waitFor([](StreamWatch& w) { return w.configurationChanges == 1; }));
    EXPECT_FALSE(output.isRunning());

    output.start();
    EXPECT_TRUE(output.isRunning());
    const std::int64_t before = watch.renderedNow();
    ASSERT_TRUE(watch.waitFor([&](StreamWatch& w) { return w.rendered > before; }));

    server.kill();
    // The reopened Connection has its own `announced` flag, so the second loss is reported as
    // well.
    ASSERT_TRUE(watch.waitFor([](StreamWatch& w) { return w.configurationChanges == 2; }));
    // This attempt fails before a stream exists, so it throws without adding a configuration
    // change, and it leaves nothing behind to hinder the start after the restart.
    EXPECT_THROW(output.start(), SoundOutputError);
    server.start();
    output.start();
    EXPECT_TRUE(output.isRunning());
}

// Needs no fixture, so it also runs where the server is not installed.
TEST(PulseAudioSoundOutputStart, FailsClearlyWithoutAServer) {
    PulseAudioSoundOutput output({.server = "unix:/nonexistent/vorlith-no-server"});
    try {
        output.start();
        FAIL() << "started without a server";
    } catch (const SoundOutputError& error) {
        // An immediate refusal and a failure while connecting both name this step, so the check
        // holds for either.
        EXPECT_NE(std::string(error.what()).find("pa_context_connect failed"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(output.isRunning());
}

}  // namespace
}  // namespace vorlith::platform
