#pragma once

#include "core/import/FFmpegRunner.h"
#include "core/import/ImportJob.h"
#include "core/import/StepCancellation.h"
#include "platform/runtime/Scheduler.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace vorlith {

// The import's transcode step: finds ffmpeg, probes the source, refuses what cannot work
// and transcodes the first video (and audio) stream into "video.mp4" in the staging
// folder, with the job's progress. The child processes start on the main thread; the
// step as a whole is awaited by the import's blocking work on a worker thread.
class TranscodeStep {
public:
    struct Environment {
        // Both must outlive every step.
        platform::Scheduler* scheduler = nullptr;
        platform::ProcessRunner* processes = nullptr;
        // Main thread: the ffmpeg program, or nothing.
        std::function<std::optional<std::filesystem::path>()> locate;
        // Main thread: whether this machine decodes AV1 video.
        std::function<bool()> canDecodeAV1;
    };
    // Any thread; the job's state and its progress.
    struct Reports {
        std::function<void(ImportJobState)> state;
        std::function<void(std::optional<double>)> progress;
    };

    static constexpr const char* outputName = "video.mp4";
    // How long the probe of a source may take: the source is the user's file, which may sit
    // on a network share that stopped answering.
    static constexpr std::chrono::seconds probeTimeLimit{60};

    // Runs the step and waits for it; call from a worker thread, never from the main one.
    // Returns the written file. Throws `ImportError`, `FFmpegError`,
    // `platform::CancellationError` or `platform::ProcessError`; a partly written file may
    // stay in `staging` for the caller to remove. The playability of the result is the
    // caller's check (it blocks too).
    static std::filesystem::path runAndWait(const Environment& environment, const std::filesystem::path& source,
                                            const std::filesystem::path& staging,
                                            std::shared_ptr<StepCancellation> cancellation, Reports reports);

    // The same on the main thread, without waiting: `completion` runs on the main thread.
    static void start(const Environment& environment, const std::filesystem::path& source,
                      const std::filesystem::path& staging, std::shared_ptr<StepCancellation> cancellation,
                      Reports reports,
                      std::function<void(platform::BackgroundResult<std::filesystem::path>&)> completion);
};

}  // namespace vorlith
