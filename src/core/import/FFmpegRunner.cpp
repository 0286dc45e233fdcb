/*
 * Runs ffmpeg through the process runner and turns each outcome into a typed result for the
 * caller's completion. Arguments and output parsing come from FFmpegCommand. A run that could not
 * deliver a result passes its error on unchanged, while a transcode that ended with a nonzero
 * status becomes an FFmpegError.
 */
#include "core/import/FFmpegRunner.h"

#include "core/import/FFmpegCommand.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

std::string describe(std::int32_t status, const std::optional<std::string>& detail) {
    if (detail) return tr("转码失败：%@", *detail);
    return tr("转码失败（ffmpeg 退出码 %lld）", status);
}

}  // namespace

FFmpegError::FFmpegError(std::int32_t status, std::optional<std::string> detail, bool missingAudioDecoder)
    : Error(describe(status, detail)),
      status_(status),
      detail_(std::move(detail)),
      missingAudioDecoder_(missingAudioDecoder) {}

platform::ProcessRun FFmpegRunner::probe(const std::filesystem::path& input, ProbeCompletion completion) {
    return processes_.run(
        executable_, FFmpegCommand::probeArguments(input), FFmpegCommand::probeStderrLimit, {},
        [completion = std::move(completion)](auto& result) {
            if (!result.hasValue()) {
                platform::BackgroundResult<MediaProbe> failed(result.error());
                completion(failed);
                return;
            }
            // The exit status is not consulted, since a probe names no output and ffmpeg ends it
            // with an error. Unreadable input therefore arrives as a probe without streams, not as
            // a failure.
            platform::BackgroundResult<MediaProbe> probe(FFmpegCommand::parseProbe(result.value().stderr));
            completion(probe);
        });
}

platform::ProcessRun FFmpegRunner::transcode(const std::filesystem::path& input, const std::filesystem::path& output,
                                             const MediaProbe& probe, Progress progress, Completion completion) {
    std::optional<double> length;
    // A zero length is treated as unknown, which keeps it out of the division in fraction.
    if (probe.duration && *probe.duration > 0) length = probe.duration;
    auto onLine = [progress = std::move(progress), length](const std::string& line) {
        const auto seconds = FFmpegCommand::parseProgressSeconds(line);
        // Progress may be empty. With an unknown length it is still called, but without a value.
        if (seconds && progress) progress(fraction(*seconds, length));
    };
    return processes_.run(
        executable_, FFmpegCommand::transcodeArguments(input, output, probe), FFmpegCommand::transcodeStderrLimit,
        std::move(onLine), [completion = std::move(completion)](auto& result) {
            if (!result.hasValue()) {
                platform::BackgroundResult<void> failed(result.error());
                completion(failed);
                return;
            }
            const auto& run = result.value();
            if (run.status == 0) {
                platform::BackgroundResult<void> done;
                completion(done);
                return;
            }
            platform::BackgroundResult<void> failed(
                std::make_exception_ptr(FFmpegError(run.status, FFmpegCommand::failureReason(run.stderr),
                                                    FFmpegCommand::isMissingAudioDecoder(run.stderr))));
            completion(failed);
        });
}

std::optional<double> FFmpegRunner::fraction(double seconds, std::optional<double> length) {
    if (!length) return std::nullopt;
    const double quotient = seconds / *length;
    // Checked before the clamp, which would let NaN through. Otherwise 1.5 of 6 seconds gives
    // 0.25, and 7 of 6 gives 1.
    if (std::isnan(quotient)) return 0.0;
    return std::clamp(quotient, 0.0, 1.0);
}

}  // namespace vorlith
