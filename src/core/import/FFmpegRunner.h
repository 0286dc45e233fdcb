#pragma once

#include "core/import/MediaProbe.h"
#include "platform/base/Error.h"
#include "platform/process/ProcessRunner.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vorlith {

// ffmpeg ended with a non-zero status; the text says why, as well as its output allows.
class FFmpegError : public Error {
public:
    FFmpegError(std::int32_t status, std::optional<std::string> detail, bool missingAudioDecoder);

    std::int32_t status() const { return status_; }
    const std::optional<std::string>& detail() const { return detail_; }
    // The run failed for want of a decoder of an input stream: a retry without audio may work.
    bool missingAudioDecoder() const { return missingAudioDecoder_; }

private:
    std::int32_t status_;
    std::optional<std::string> detail_;
    bool missingAudioDecoder_;
};

// Runs the ffmpeg program as a child process (no shell, its own process group) to probe a
// file or transcode it to HEVC. Main thread only; completions come on the main thread.
class FFmpegRunner {
public:
    // Called on the child's output thread with the fraction done, or nothing when the
    // length of the input is unknown.
    using Progress = std::function<void(std::optional<double> fraction)>;
    using ProbeCompletion = std::function<void(platform::BackgroundResult<MediaProbe>& result)>;
    using Completion = std::function<void(platform::BackgroundResult<void>& result)>;

    // `processes` must outlive the runner's runs.
    FFmpegRunner(platform::ProcessRunner& processes, std::filesystem::path executable)
        : processes_(processes), executable_(std::move(executable)) {}

    const std::filesystem::path& executable() const { return executable_; }

    // Reads the streams of `input`; the exit status does not count. Fails with the
    // cancellation error or the error of starting the program.
    [[nodiscard]] platform::ProcessRun probe(const std::filesystem::path& input, ProbeCompletion completion);
    // Writes `output`; fails with `FFmpegError`, the cancellation error or the error of
    // starting the program.
    [[nodiscard]] platform::ProcessRun transcode(const std::filesystem::path& input,
                                                 const std::filesystem::path& output, const MediaProbe& probe,
                                                 Progress progress, Completion completion);

    // seconds ÷ length within 0 and 1 (not a number counts as 0), nothing without a length.
    static std::optional<double> fraction(double seconds, std::optional<double> length);

private:
    platform::ProcessRunner& processes_;
    std::filesystem::path executable_;
};

}  // namespace vorlith
