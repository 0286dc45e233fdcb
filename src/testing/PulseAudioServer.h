#pragma once

#include "testing/TemporaryFolder.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorlith::testing {

// A private PulseAudio server for tests: its own runtime folder and socket, no modules but
// the native protocol and one null sink (the default), no D-Bus, no autospawn. It can be
// killed and started again on the same socket, as a crashing and restarting sound server
// would be.
class PulseAudioServer {
public:
    static constexpr const char* kSinkName = "vorlith_test_sink";

    explicit PulseAudioServer(unsigned sampleRate = 48000);
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    // Whether the server and its tools (pactl, paplay) are installed.
    static bool isInstalled();

    // Starts the server and waits until it answers; throws when it does not.
    void start();
    // Ends it at once (SIGKILL), without any goodbye to its clients.
    void kill();
    bool isRunning() const { return pid_ > 0; }

    // The address clients connect to.
    std::string address() const;
    unsigned sampleRate() const { return sampleRate_; }

    // Runs pactl against this server; returns its exit status.
    int pactl(const std::vector<std::string>& arguments) const;
    // Plays a sound file into `sink` (the default sink when empty) in the background.
    pid_t play(const std::filesystem::path& file, const std::string& sink = "") const;
    // Waits for a child started by `play` and returns its exit status.
    static int wait(pid_t child);

    // Writes a 16-bit stereo WAV file of two sines (left and right) at `amplitude`.
    static void writeTone(const std::filesystem::path& file, unsigned sampleRate, double seconds, double leftHertz,
                          double rightHertz, double amplitude);

private:
    pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& output) const;

    unsigned sampleRate_;
    TemporaryFolder folder_;
    pid_t pid_ = -1;
};

}  // namespace vorlith::testing
