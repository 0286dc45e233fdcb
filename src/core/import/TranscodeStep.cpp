/*
 * Runs ffmpeg twice for one import, first to probe the source and then to transcode it, as a chain
 * of completions on the main thread. The chain shares one state object, and each way out, good or
 * bad, goes through the same completion. A worker thread enters by the blocking variant, which
 * posts the start to the main thread and waits on a future for the result.
 */
#include "core/import/TranscodeStep.h"

#include "core/import/ImportService.h"
#include "platform/i18n/Localization.h"
#include "platform/process/CancellationError.h"

#include <future>

namespace vorlith {

namespace {

using Completion = std::function<void(platform::BackgroundResult<std::filesystem::path>&)>;

// One step's state on the main thread, shared by the completions of its child processes.
struct Running {
    std::shared_ptr<StepCancellation> cancellation;
    // Created once the program has been found, then used for the probe and for each transcode
    // attempt.
    std::unique_ptr<FFmpegRunner> runner;
    std::filesystem::path source;
    std::filesystem::path output;
    TranscodeStep::Reports reports;
    Completion completion;
    platform::Timer probeLimit;
    // Set by the time limit just before it stops the probe, so that the probe's completion can
    // tell a timeout from a cancellation by the user.
    bool probeTimedOut = false;

    // Calls the completion directly, so a step refused early completes before `start` has
    // returned.
    void fail(std::exception_ptr error) {
        platform::BackgroundResult<std::filesystem::path> result(std::move(error));
        completion(result);
    }
};

// `retry` marks the second attempt, which keeps a source that fails again from being tried for
// ever.
void transcode(const std::shared_ptr<Running>& running, const MediaProbe& probe, bool retry) {
    auto progress = [reports = running->reports](std::optional<double> fraction) {
        if (reports.progress) reports.progress(fraction);
    };
    // The child is stored in the shared cancellation, replacing the probe or the failed first
    // attempt, so a cancel reaches the process that is running now.
    running->cancellation->process = running->runner->transcode(
        running->source, running->output, probe, std::move(progress),
        [running, probe, retry](platform::BackgroundResult<void>& result) {
            if (!result.hasValue()) {
                try {
                    std::rethrow_exception(result.error());
                } catch (const FFmpegError& error) {
                    // Once only; "-y" lets the second attempt replace the first one's file.
                    if (!retry && error.missingAudioDecoder() && !running->cancellation->isCancelled()) {
                        // Only this copy of the probe loses its audio; the second attempt then
                        // runs on video alone.
                        auto withoutAudio = probe;
                        withoutAudio.hasAudio = false;
                        transcode(running, withoutAudio, true);
                        return;
                    }
                } catch (...) {
                }
                // A second failure, a cancelled step and all other errors arrive here and are
                // reported with the original error.
                running->fail(result.error());
                return;
            }
            // ffmpeg may finish well just as the user cancels; the cancellation wins then, and the
            // finished file is not reported.
            if (running->cancellation->isCancelled()) {
                running->fail(std::make_exception_ptr(platform::CancellationError()));
                return;
            }
            platform::BackgroundResult<std::filesystem::path> done(running->output);
            running->completion(done);
        });
}

}  // namespace

void TranscodeStep::start(const Environment& environment, const std::filesystem::path& source,
                          const std::filesystem::path& staging, std::shared_ptr<StepCancellation> cancellation,
                          Reports reports, Completion completion) {
    auto running = std::make_shared<Running>();
    running->cancellation = std::move(cancellation);
    running->source = source;
    running->output = staging / outputName;
    running->reports = std::move(reports);
    running->completion = std::move(completion);
    // Checked before looking for the program, so a step cancelled while it was queued starts no
    // process.
    if (running->cancellation->isCancelled()) {
        running->fail(std::make_exception_ptr(platform::CancellationError()));
        return;
    }
    const auto executable = environment.locate ? environment.locate() : std::nullopt;
    if (!executable) {
        running->fail(std::make_exception_ptr(ImportError(tr("缺少转码组件 ffmpeg"))));
        return;
    }
    running->runner = std::make_unique<FFmpegRunner>(*environment.processes, *executable);
    if (running->reports.state) running->reports.state(ImportJobState::transcoding(std::nullopt));
    running->cancellation->process = running->runner->probe(
        source, [running, canDecodeAV1 = environment.canDecodeAV1](platform::BackgroundResult<MediaProbe>& result) {
            // The limit has to go first: it cancels whatever process the cancellation holds, which
            // from the transcode on is no longer the probe.
            running->probeLimit.cancel();
            // Looked at before the result, since a probe stopped by the limit would otherwise
            // report the error of its stopping.
            if (running->probeTimedOut) {
                running->fail(std::make_exception_ptr(ImportError(tr("读取视频信息超时"))));
                return;
            }
            if (!result.hasValue()) {
                running->fail(result.error());
                return;
            }
            const auto probe = result.value();
            if (!probe.hasVideo) {
                running->fail(std::make_exception_ptr(ImportError(tr("文件中没有可用的视频画面"))));
                return;
            }
            // With no `canDecodeAV1` given, the answer counts as no and AV1 is refused.
            if (probe.videoCodec == "av1" && !(canDecodeAV1 && canDecodeAV1())) {
                running->fail(std::make_exception_ptr(ImportError(tr("这台电脑不能解码 AV1 视频"))));
                return;
            }
            transcode(running, probe, false);
        });
    // The weak pointer keeps the timer from holding a finished step alive. The callback reports
    // nothing itself; the stopped probe's completion does.
    running->probeLimit = environment.scheduler->after(probeTimeLimit, [weak = std::weak_ptr<Running>(running)] {
        if (auto late = weak.lock()) {
            late->probeTimedOut = true;
            late->cancellation->process.cancel();
        }
    });
}

std::filesystem::path TranscodeStep::runAndWait(const Environment& environment, const std::filesystem::path& source,
                                                const std::filesystem::path& staging,
                                                std::shared_ptr<StepCancellation> cancellation, Reports reports) {
    // Settled exactly once: by the completion, or with a cancellation when the posted
    // start is dropped unrun (the main loop went away), so this thread never waits for ever.
    struct Settle {
        std::promise<std::filesystem::path> promise;
        bool settled = false;
        // Runs when the last holder lets go, whether the posted task ran or was destroyed unrun.
        ~Settle() {
            if (!settled) promise.set_exception(std::make_exception_ptr(platform::CancellationError()));
        }
    };
    auto settle = std::make_shared<Settle>();
    auto future = settle->promise.get_future();
    environment.scheduler->post([environment, source, staging, cancellation = std::move(cancellation),
                                 reports = std::move(reports), settle]() mutable {
        start(environment, source, staging, std::move(cancellation), std::move(reports),
              [settle](platform::BackgroundResult<std::filesystem::path>& result) {
                  // Set first, so that the destructor leaves the promise alone; a promise accepts
                  // just one result.
                  settle->settled = true;
                  if (result.hasValue()) {
                      settle->promise.set_value(result.value());
                  } else {
                      settle->promise.set_exception(result.error());
                  }
              });
    });
    // This thread must give up its share before it waits. Holding it would keep the destructor
    // from running when the posted task is dropped, and `get` would block for ever.
    settle.reset();
    return future.get();
}

}  // namespace vorlith
