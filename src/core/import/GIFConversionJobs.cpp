/*
 * Turns an animation already in the library into a video, as a job in the same queue as imports.
 * convertToVideo queues the request; run later converts into a staging folder named after the job
 * and moves the result beside the animation, and store switches the library entry over before the
 * animation is deleted. File work goes to the background, and its callbacks choose the next step.
 * The steps share one Conversion, and success and failure both end by calling done().
 */
#include "core/import/GIFConversionJobs.h"

#include "core/import/ImportService.h"
#include "core/models/LibraryStore.h"
#include "platform/i18n/Localization.h"
#include "platform/process/CancellationError.h"

#include <algorithm>

namespace vorlith {

namespace {

namespace fs = std::filesystem;

std::string changedText() { return tr("壁纸已被删除或更改"); }

// Everything one conversion carries from step to step.
struct Conversion {
    // A reference, so the service must outlive the background steps that hold this struct.
    ImportService& service;
    // The item as it was when the job was queued, kept for comparison and not for saving.
    WallpaperItem item;
    Uuid jobID;
    fs::path gif;
    fs::path staging;
    fs::path itemFolder;
    std::shared_ptr<ImportTask> task;
    std::shared_ptr<StepCancellation> cancellation;
    std::function<void()> done;

    // The stored item while it is still this animation; renames and the like may have
    // happened meanwhile and are kept.
    std::optional<WallpaperItem> currentGIF() const {
        auto stored = service.library().item(item.id);
        if (!stored || stored->kind != WallpaperKind::gif) return std::nullopt;
        // The item may still be an animation but have another file by now, and a video made from
        // the old one would be wrong for it.
        if (stored->entryPath.value_or("") != item.entryPath.value_or("")) return std::nullopt;
        return stored;
    }
};

void fail(const std::shared_ptr<Conversion>& conversion, std::exception_ptr error) {
    // Cancelling wins over the error: a step that broke because it was stopped removes the job
    // instead of showing a failure.
    bool cancelled = conversion->task->isCancelled();
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        cancelled = true;
    } catch (const std::exception& other) {
        message = other.what();
    }
    // Cleans up first and ends the job afterwards, so a job seen as ended has already had its
    // staging removal attempted. The folder need not exist yet, since run can fail before creating
    // it.
    conversion->service.background(
        [staging = conversion->staging] {
            // Entries cannot be deleted from a directory its owner may not write to.
            ImportService::makeOwnerWritable(staging);
            std::error_code ignored;
            fs::remove_all(staging, ignored);
        },
        [conversion, cancelled, message](platform::BackgroundResult<void>&) {
            if (cancelled) {
                conversion->service.removeJob(conversion->jobID);
            } else {
                conversion->service.setState(conversion->jobID, ImportJobState::failed(message));
            }
            conversion->done();
        });
}

// Goes on to the next step whether or not the file could be deleted, so a leftover file does not
// turn the outcome into a failure.
void removeQuietly(ImportService& service, fs::path file, std::function<void()> then) {
    service.background(
        [file] {
            std::error_code ignored;
            fs::remove(file, ignored);
        },
        [then = std::move(then)](platform::BackgroundResult<void>&) { then(); });
}

void store(const std::shared_ptr<Conversion>& conversion, const std::string& videoName) {
    auto& service = conversion->service;
    const auto moved = conversion->itemFolder / videoName;
    // Read again because the item may have been deleted or changed while the file was being moved.
    auto current = conversion->currentGIF();
    if (!current) {
        // The video already lies in the item's folder, and nothing would refer to it there.
        removeQuietly(service, moved,
                      [conversion] { fail(conversion, std::make_exception_ptr(ImportError(changedText()))); });
        return;
    }
    current->kind = WallpaperKind::video;
    current->entryPath = videoName;
    try {
        service.library().update(*current);
    } catch (const std::exception& error) {
        const std::string message = tr("无法保存壁纸库：%@", std::string(error.what()));
        // The library was not updated, so the animation is still the item's file and just the new
        // video goes.
        removeQuietly(service, moved,
                      [conversion, message] { fail(conversion, std::make_exception_ptr(ImportError(message))); });
        return;
    }
    if (service.onLibraryChanged) service.onLibraryChanged();
    // The animation goes after the library has accepted the video, so the saved entry does not
    // name a file that was already deleted.
    removeQuietly(service, conversion->gif, [conversion] {
        conversion->service.finish(conversion->jobID);
        conversion->done();
    });
}

}  // namespace

// Ended jobs do not count, so a failed conversion can be requested again.
bool GIFConversionJobs::isConverting(const ImportService& service, const Uuid& itemID) {
    const auto& jobs = service.jobs().get();
    return std::any_of(jobs.begin(), jobs.end(),
                       [&](const ImportJob& job) { return job.convertedItemID == itemID && !job.state.hasEnded(); });
}

void GIFConversionJobs::convertToVideo(ImportService& service, const WallpaperItem& requested) {
    // Takes just the id from the caller and works with the stored item, as the caller's copy may
    // be out of date.
    const auto item = service.library().item(requested.id);
    if (!item || item->kind != WallpaperKind::gif) return;
    const auto file = service.library().entryFile(*item);
    if (!file) return;
    if (isConverting(service, item->id)) return;
    const auto jobID = Uuid::random();
    // Carries the item's id in the job, which is how isConverting recognises it and turns away a
    // second request.
    service.enqueue(ImportJob{jobID, item->name, ImportJobState::queued(), item->id},
                    QueuedFile{jobID, *file, *file, ImportKind::gif, std::nullopt, std::nullopt, *item});
    service.startWorkerIfNeeded();
}

// The entry must carry a converted item, as those queued by convertToVideo do, because it is
// dereferenced without a check.
void GIFConversionJobs::run(ImportService& service, const FileImporter::Converters& converters,
                            const FileImporter::PlayableCheck& isPlayableVideo, const QueuedFile& entry,
                            std::shared_ptr<ImportTask> task, std::function<void()> done) {
    auto cancellation = std::make_shared<StepCancellation>();
    // Passes a cancel on to the converter, so a conversion under way can be stopped and not merely
    // ignored once it ends.
    task->onCancel([cancellation] { cancellation->cancel(); });
    auto conversion = std::make_shared<Conversion>(Conversion{
        service, *entry.convertedItem, entry.id, entry.source, service.paths().stagingDirectory() / entry.id.toString(),
        service.paths().itemDirectory(entry.convertedItem->id), task, cancellation, std::move(done)});
    // The job may have waited in the queue while the item was deleted or changed.
    if (!conversion->currentGIF()) {
        fail(conversion, std::make_exception_ptr(ImportError(changedText())));
        return;
    }
    if (!converters.convertGIFToVideo) {
        fail(conversion, std::make_exception_ptr(ImportError(ImportService::unsupportedMessage(entry.source))));
        return;
    }
    FileImporter::EntryConversion step{
        &converters, cancellation,
        TranscodeStep::Reports{service.stateReporter(entry.id), service.progressReporter(entry.id)}};
    // The state moves to transcoding on the main thread before any progress can arrive.
    service.setState(entry.id, ImportJobState::transcoding(0.0));
    service.background(
        [step, isPlayableVideo, paths = service.paths(), staging = conversion->staging, gif = conversion->gif] {
            paths.ensureDirectories();
            fs::create_directory(staging);
            // Captures are constant inside this lambda, so a copy is needed to change the reports.
            // The state was already set above, which leaves progress as the one thing to report
            // from here.
            auto reports = step;
            reports.reports.state = nullptr;
            return FileImporter::convertGIF(reports, gif, staging / TranscodeStep::outputName, isPlayableVideo);
        },
        [conversion](platform::BackgroundResult<std::string>& converted) {
            if (!converted.hasValue()) {
                fail(conversion, converted.error());
                return;
            }
            // A cancel can arrive after the converter finished but before this callback runs.
            if (conversion->task->isCancelled()) {
                fail(conversion, std::make_exception_ptr(platform::CancellationError()));
                return;
            }
            if (!conversion->currentGIF()) {
                fail(conversion, std::make_exception_ptr(ImportError(changedText())));
                return;
            }
            conversion->service.background(
                [staging = conversion->staging, folder = conversion->itemFolder, name = converted.value()] {
                    // Picks the name right before the move, because a rename would replace a file
                    // that already has it. If video.mp4 and video-2.mp4 exist, the result becomes
                    // video-3.mp4.
                    const auto videoName = FileImporter::unusedVideoName(folder);
                    fs::rename(staging / name, folder / videoName);
                    ImportService::makeOwnerWritable(staging);
                    // The video is in place by now, so trouble with clearing the staging folder is
                    // not allowed to fail the job.
                    std::error_code ignored;
                    fs::remove_all(staging, ignored);
                    return videoName;
                },
                [conversion](platform::BackgroundResult<std::string>& moved) {
                    if (!moved.hasValue()) {
                        fail(conversion, moved.error());
                        return;
                    }
                    store(conversion, moved.value());
                });
        });
}

}  // namespace vorlith
