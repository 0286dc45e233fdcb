/*
 * Carries one queued entry from its source to a library item. The blocking work runs in the
 * background: it inspects the source, fills a staging folder named after the job, and renames that
 * folder to the item's place, so a half-prepared item never appears there. The completion then
 * adds the library entry and starts the thumbnail, or records the failure. Cancellation travels as
 * a shared flag that the blocking steps poll, and ends them with an exception. Web addresses skip
 * staging, as they have no content to copy, and go straight to the library.
 */
#include "core/import/FileImporter.h"

#include "core/import/FolderInspection.h"
#include "core/import/GIFConversionJobs.h"
#include "core/import/ImportService.h"
#include "core/import/ItemCopy.h"
#include "core/import/SceneImport.h"
#include "core/import/ThumbnailGenerator.h"
#include "core/import/WebAddress.h"
#include "core/models/LibraryStore.h"
#include "platform/archive/ArchiveError.h"
#include "platform/base/Text.h"
#include "platform/base/Utf8.h"
#include "platform/files/AtomicFile.h"
#include "platform/i18n/Localization.h"
#include "platform/process/CancellationError.h"

#include <sys/stat.h>

#include <chrono>

namespace vorlith {

namespace {

namespace fs = std::filesystem;

void checkCancelled(const std::atomic<bool>* cancelled) {
    // A null flag means the step cannot be cancelled. Relaxed order is enough, since the flag
    // guards no other data.
    if (cancelled && cancelled->load(std::memory_order_relaxed)) throw platform::CancellationError();
}

void copyInto(const fs::path& source, const fs::path& destination, const std::function<void(ImportJobState)>& report,
              const std::atomic<bool>* cancelled) {
    checkCancelled(cancelled);
    report(ImportJobState::copying());
    try {
        ItemCopy::copy(source, destination, cancelled);
    } catch (const platform::FileError& error) {
        // Only file errors become import errors with the user's text; a cancellation must keep its
        // type, because `failureOf` tells it from a failure by that.
        throw ImportError(tr("复制文件失败：%@", std::string(error.what())));
    }
}

void removeTree(const fs::path& folder) {
    // Deleting an entry needs write permission on the folder that holds it, so permissions are
    // opened first. Errors are ignored because callers are already dealing with an earlier
    // failure.
    ImportService::makeOwnerWritable(folder);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Refuses, before anything opens it, a source that is neither a regular file nor (for the
// kinds that take folders) a folder: opening a FIFO waits for a writer for ever, and a
// device never ends. A source that is gone fails later, in the step that opens it.
void requireOrdinarySource(const fs::path& source, ImportKind kind) {
    struct stat info {};
    // Follows symbolic links, so a link to a FIFO is refused like the FIFO itself.
    if (::stat(source.c_str(), &info) != 0) return;
    if (S_ISREG(info.st_mode)) return;
    if (S_ISDIR(info.st_mode) && (kind == ImportKind::webFolder || kind == ImportKind::scenePackage)) return;
    throw ImportError(tr("「%@」不是普通文件，无法导入", platform::repairUtf8(FileClassifier::lastComponent(source))));
}

// The item's entry must have arrived in the staging folder as a regular file: a copy that
// left out what it could not read must not become an item without content.
void requireEntry(const fs::path& staging, const std::string& entryPath) {
    std::error_code error;
    // The empty path is ruled out first, as it would name the staging folder itself. A query that
    // fails counts as not arrived.
    if (!entryPath.empty() && fs::is_regular_file(staging / entryPath, error)) return;
    throw ImportError(tr("要导入的文件没有复制过来：%@", platform::repairUtf8(entryPath)));
}

// Folds ASCII letters only; other bytes, such as those of UTF-8 names, must match exactly.
bool equalsIgnoringCase(const std::string& left, const std::string& right) {
    if (left.size() != right.size()) return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (platform::asciiLowercased(left[index]) != platform::asciiLowercased(right[index])) return false;
    }
    return true;
}

// What the blocking part of an import hands back to the main thread.
struct Staged {
    FileImporter::Prepared prepared;
    std::string name;
    std::optional<fs::path> preview;
    bool scene = false;
    // A workshop folder: nothing was staged, its projects become jobs of their own.
    std::optional<FolderInspection::Workshop> workshop;
};

// A cancelled step carries no message, because its job is removed rather than shown as failed.
struct Failure {
    bool cancelled = false;
    std::string message;
};

Failure failureOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return Failure{true, {}};
    } catch (const std::exception& other) {
        return Failure{false, other.what()};
    }
}

}  // namespace

FileImporter::FileImporter(ThumbnailMaker& thumbnails, PlayableCheck isPlayableVideo,
                           platform::ZipExtractor::Limits archiveLimits)
    : thumbnails_(thumbnails), isPlayableVideo_(std::move(isPlayableVideo)), archiveLimits_(archiveLimits) {}

// Folders keep their full name, dots included; files lose the extension: "Clip.MP4" has 8
// characters, minus 3 and the dot leaves "Clip". "/a/blog/index.html" becomes "blog", but
// "/index.html" has no named folder above it and stays "index".
std::string FileImporter::itemName(const fs::path& original, ImportKind kind) {
    const auto last = FileClassifier::lastComponent(original);
    if (kind == ImportKind::webFolder) return last;
    const auto extension = FileClassifier::pathExtension(original);
    auto stem = extension.empty() ? last : last.substr(0, last.size() - extension.size() - 1);
    // A site's page is called "index" after the web's convention; the site is its folder.
    if (kind == ImportKind::webFile && platform::asciiLowercased(stem) == "index") {
        const auto folder = FileClassifier::lastComponent(original.parent_path());
        if (!folder.empty() && folder != "/") return folder;
    }
    return stem.empty() ? last : stem;
}

std::string FileImporter::unusedVideoName(const fs::path& folder) {
    std::error_code error;
    // Looks at the link itself, so a dangling symbolic link counts as taken too. The name is only
    // chosen, not reserved: the caller must create the file before asking again.
    if (!fs::exists(fs::symlink_status(folder / "video.mp4", error))) return "video.mp4";
    for (int number = 2;; ++number) {
        auto name = "video-" + std::to_string(number) + ".mp4";
        if (!fs::exists(fs::symlink_status(folder / name, error))) return name;
    }
}

std::string FileImporter::convertGIF(const EntryConversion& conversion, const fs::path& source, const fs::path& output,
                                     const PlayableCheck& isPlayableVideo) {
    // The entry must carry a cancellation object and converters with a GIF step; the two report
    // callbacks may be empty.
    const auto* cancelled = &conversion.cancellation->cancelled;
    checkCancelled(cancelled);
    if (conversion.reports.state) conversion.reports.state(ImportJobState::transcoding(0.0));
    conversion.converters->convertGIFToVideo(
        source, output,
        [&](double fraction) {
            if (conversion.reports.progress) conversion.reports.progress(fraction);
        },
        cancelled);
    // Checked before the playability test, so that a conversion cut short counts as cancelled and
    // not as an unplayable video.
    checkCancelled(cancelled);
    if (!isPlayableVideo || !isPlayableVideo(output)) throw ImportError(tr("转换后的视频无法播放"));
    return output.filename().string();
}

// Turns one source into the content of the staging folder and tells which file in it is the item's
// entry. It leaves cleaning up to the caller: on an exception, partial output may remain in
// staging, and `run` removes the whole folder.
FileImporter::Prepared FileImporter::prepare(const PrepareRequest& request,
                                             const std::function<void(ImportJobState)>& report,
                                             const std::atomic<bool>* cancelled, const PlayableCheck& isPlayableVideo,
                                             const platform::ZipExtractor::Limits& archiveLimits) {
    const auto& source = request.source;
    const auto name = FileClassifier::lastComponent(source);
    auto kind = request.kind;
    requireOrdinarySource(source, kind);
    // Steps this build has no converter for (transcoding, scenes) refuse the file.
    const auto unsupported = [&] { return ImportError(ImportService::unsupportedMessage(source)); };
    const auto* conversion = request.conversion;
    // Shared by the files that always need transcoding and by videos the platform cannot play as
    // they are. The output must pass the playability check itself; without a check function it
    // counts as unplayable.
    const auto transcode = [&] {
        if (!conversion || !conversion->converters || !conversion->converters->transcode) throw unsupported();
        const auto output = TranscodeStep::runAndWait(*conversion->converters->transcode, source, request.staging,
                                                      conversion->cancellation, conversion->reports);
        checkCancelled(cancelled);
        if (!isPlayableVideo || !isPlayableVideo(output)) throw ImportError(tr("转码后的视频无法播放"));
        return Prepared{WallpaperKind::video, TranscodeStep::outputName, std::nullopt};
    };
    switch (kind) {
        case ImportKind::video:
            // The extension only suggests a playable video; the check on the real file decides
            // between a plain copy and transcoding.
            if (!isPlayableVideo || !isPlayableVideo(source)) return transcode();
            copyInto(source, request.staging / name, report, cancelled);
            return Prepared{WallpaperKind::video, name, std::nullopt};
        case ImportKind::videoNeedsTranscode: return transcode();
        case ImportKind::scenePackage:
            return SceneImport::prepareScene(
                SceneImport::Context{request, request.project, report, cancelled, isPlayableVideo});
        case ImportKind::unsupported: throw unsupported();
        case ImportKind::image:
            // An animated file with a still image's extension, such as an animated "webp", falls
            // through to the GIF case and is handled as an animation.
            if (!ImportService::isAnimatedImage(source)) {
                if (!ImportService::canDecodeImage(source)) throw ImportError(tr("无法读取此图片"));
                auto target = name;
                // Any spelling of this name is stored under another: "Thumb.JPG" becomes
                // "thumb-original.JPG". The entry path returned below must use the new name too.
                if (equalsIgnoringCase(name, "thumb.jpg"))
                    target = "thumb-original." + FileClassifier::pathExtension(source);
                copyInto(source, request.staging / target, report, cancelled);
                return Prepared{WallpaperKind::image, target, std::nullopt};
            }
            [[fallthrough]];
        case ImportKind::gif:
            if (!ImportService::canDecodeImage(source)) throw ImportError(tr("无法读取此图片"));
            // The predicate comes last, so it is called only when both converter functions are
            // set. If any condition fails, the animation is copied unchanged.
            if (conversion && conversion->converters && conversion->converters->shouldConvertGIF &&
                conversion->converters->convertGIFToVideo && conversion->converters->shouldConvertGIF(source)) {
                const auto output = request.staging / TranscodeStep::outputName;
                try {
                    return Prepared{WallpaperKind::video, convertGIF(*conversion, source, output, isPlayableVideo),
                                    std::nullopt};
                } catch (const platform::CancellationError&) {
                    // Passed on before the general handler, which would otherwise turn a cancelled
                    // conversion into a plain copy.
                    throw;
                } catch (const std::exception&) {
                    // The animation still plays as it is.
                    std::error_code ignored;
                    // The whole staging folder becomes the item, so a partial video left here
                    // would move into the library folder with it.
                    fs::remove(output, ignored);
                    // The converter may have failed with some other error because of a cancel, so
                    // the flag is read again before the copy starts.
                    checkCancelled(cancelled);
                }
            }
            copyInto(source, request.staging / name, report, cancelled);
            return Prepared{WallpaperKind::gif, name, std::nullopt};
        case ImportKind::webFolder: {
            const auto site = request.staging / "site";
            copyInto(source, site, report, cancelled);
            ImportService::makeOwnerWritable(site);
            return Prepared{WallpaperKind::web, FolderInspection::webEntryPath(site), WebSource::folder};
        }
        case ImportKind::webFile:
            copyInto(source, request.staging / name, report, cancelled);
            return Prepared{WallpaperKind::web, name, WebSource::file};
        case ImportKind::zip: {
            const auto site = request.staging / "site";
            report(ImportJobState::extracting());
            try {
                fs::create_directory(site);
                platform::ZipExtractor::extract(source, site, archiveLimits, cancelled);
            } catch (const platform::ArchiveError& error) {
                // Both kinds of error get the same wording. For file system errors the text comes
                // from the error code, since the exception's own text may also contain paths.
                throw ImportError(tr("解压失败：%@", std::string(error.what())));
            } catch (const fs::filesystem_error& error) {
                throw ImportError(tr("解压失败：%@", std::string(error.code().message())));
            }
            ImportService::makeOwnerWritable(site);
            return Prepared{WallpaperKind::web, FolderInspection::webEntryPath(site), WebSource::zip};
        }
    }
    // Each enumerator returns or throws above, so only a value outside the enumeration gets here.
    throw unsupported();
}

// Runs one queue entry and calls `done` once the job has left its last stage, whether it
// succeeded, failed or was cancelled. The service and this importer must stay alive until then, as
// the callbacks hold plain references to both.
void FileImporter::run(ImportService& service, const QueuedFile& entry, std::shared_ptr<ImportTask> task,
                       std::function<void()> done) {
    // Such an entry belongs to an item already in the library, so it takes another route without
    // staging or a new item.
    if (entry.convertedItem) {
        GIFConversionJobs::run(service, converters_, isPlayableVideo_, entry, std::move(task), std::move(done));
        return;
    }
    const auto id = entry.id;
    const auto staging = service.paths().stagingDirectory() / id.toString();
    const auto destination = service.paths().itemDirectory(id);
    auto cancellation = std::make_shared<StepCancellation>();
    task->onCancel([cancellation] { cancellation->cancel(); });
    auto report = service.stateReporter(id);
    // Points into the shared cancellation object. The work captures that object as well, which
    // keeps the flag alive while the background thread reads it.
    const auto* cancelled = &cancellation->cancelled;
    auto conversion = std::make_shared<EntryConversion>(
        EntryConversion{&converters_, cancellation, TranscodeStep::Reports{report, service.progressReporter(id)}});

    // Everything that touches the disk, in one step off the main thread: it ends with the
    // item in Wallpapers, or with nothing left of it in Staging.
    auto work = [entry, staging, destination, cancellation, cancelled, conversion, report, paths = service.paths(),
                 isPlayableVideo = isPlayableVideo_, limits = archiveLimits_]() -> Staged {
        Staged staged;
        auto source = entry.source;
        auto kind = entry.kind;
        auto project = entry.project;
        auto inspected = entry.source;
        // An entry that already carries its project needs no inspection; the others are searched
        // for a project, a page or a set of workshop projects.
        if (!project && kind == ImportKind::webFolder) {
            report(ImportJobState::copying());
            const auto content = FolderInspection::inspectFolder(entry.source);
            if (std::holds_alternative<FolderInspection::Nothing>(content)) {
                throw ImportError(tr("没有找到网页入口文件（index.html）"));
            }
            if (auto* workshop = std::get_if<FolderInspection::Workshop>(&content)) {
                staged.workshop = std::move(*workshop);
                // Returns before the staging folder exists, so there is nothing to clean up.
                return staged;
            }
            if (const auto* found = std::get_if<FolderInspection::Project>(&content)) {
                project = found->project;
                inspected = found->folder;
            }
        }
        // Named after the path the user handed in, not the source, which may differ from it. A
        // project found below or given with the entry replaces the name.
        staged.name = itemName(entry.original, entry.kind);
        if (project) {
            // A project decides the real source and kind: a folder that came in as a web folder
            // may turn out to hold a video or a scene.
            auto target = FolderInspection::importTarget(*project, inspected);
            source = target.source;
            kind = target.kind;
            staged.preview = target.preview;
            staged.name = FolderInspection::projectName(*project, entry.original);
        }
        staged.scene = kind == ImportKind::scenePackage;
        paths.ensureDirectories();
        std::error_code error;
        // An existing folder returns false without an error and must fail as well, or old content
        // would mix with the new. This stays outside the `try` block below, so a folder this job
        // did not create is never removed.
        if (!fs::create_directory(staging, error) || error) {
            throw ImportError(error ? error.message() : std::string("File exists"));
        }
        try {
            staged.prepared =
                prepare(PrepareRequest{source, kind, staging, conversion.get(), project ? &*project : nullptr}, report,
                        cancelled, isPlayableVideo, limits);
            // The last point where a cancel stops the import. After the rename the work returns
            // normally, and the completion does not ask the task again.
            checkCancelled(cancelled);
            requireEntry(staging, staged.prepared.entryPath);
            // One rename moves the finished folder, so the item's place holds either all of it or
            // nothing. The entry check has to come first, while a failure can still be undone by
            // removing staging.
            fs::rename(staging, destination);
        } catch (...) {
            removeTree(staging);
            throw;
        }
        return staged;
    };

    // A job of a workshop batch tells the batch how it ended, once.
    auto ended = [this, &service, id, batchID = entry.batchID](const std::optional<std::string>& failure) {
        if (batchID) batches_.batchJobEnded(service, *batchID, id, failure);
    };
    service.background(std::move(work), [this, &service, id, destination, task, entry, ended,
                                         done = std::move(done)](platform::BackgroundResult<Staged>& result) mutable {
        if (!result.hasValue()) {
            const auto failure = failureOf(result.error());
            // An interrupted step may end with an ordinary error, so the task is asked too. A
            // cancelled job disappears from the list, whereas a failed one stays with its message.
            if (failure.cancelled || task->isCancelled()) {
                service.removeJob(id);
                ended(ImportService::cancelledReason());
            } else {
                service.setState(id, ImportJobState::failed(failure.message));
                ended(failure.message);
            }
            done();
            return;
        }
        auto& staged = result.value();
        // The folder gave no item of its own: the batch starts jobs for its projects, and this run
        // ends without a library entry.
        if (staged.workshop) {
            batches_.startWorkshopImport(service, entry, *staged.workshop);
            done();
            return;
        }
        WallpaperItem item;
        item.id = id;
        item.name = staged.name;
        item.kind = staged.prepared.kind;
        item.entryPath = staged.prepared.entryPath;
        item.webSource = staged.prepared.webSource;
        item.addedAt = std::chrono::system_clock::now();
        if (staged.scene) item.staticScene = true;
        try {
            service.library().add(item);
        } catch (const Error& error) {
            const std::string message = tr("无法保存壁纸库：%@", std::string(error.what()));
            ended(message);
            // A failed save may still leave the item in the library's memory, and then its files
            // must stay. Otherwise the folder is deleted in the background, and the failure is
            // shown and `done` called only after that.
            if (!service.library().item(id)) {
                service.background([destination] { removeTree(destination); },
                                   [&service, id, message, done](platform::BackgroundResult<void>&) {
                                       service.setState(id, ImportJobState::failed(message));
                                       done();
                                   });
                return;
            }
            service.setState(id, ImportJobState::failed(message));
            done();
            return;
        }
        if (service.onLibraryChanged) service.onLibraryChanged();
        // The batch counts the item as imported once the library holds it; what happens to the
        // thumbnail no longer changes that.
        ended(std::nullopt);
        service.setState(id, ImportJobState::generatingThumbnail());
        makeThumbnail(service, item, (destination / staged.prepared.entryPath).string(), staged.preview,
                      std::move(done));
    });
}

void FileImporter::makeThumbnail(ImportService& service, const WallpaperItem& item, const std::string& entry,
                                 const std::optional<fs::path>& preview, std::function<void()> done) {
    const auto destination = service.paths().thumbnailURL(item.id);
    thumbnails_.make(item, entry, preview, destination, [&service, id = item.id, done = std::move(done)](bool written) {
        if (written) {
            // Fetched again by id, since the item may have been changed or removed while the
            // thumbnail was made. Updating the captured copy would undo such changes.
            if (auto stored = service.library().item(id)) {
                stored->hasThumbnail = true;
                try {
                    service.library().update(*stored);
                } catch (const Error& error) {
                    service.setState(id, ImportJobState::failed(tr("无法保存壁纸库：%@", std::string(error.what()))));
                    done();
                    // Leaves without `finish`, which would replace the failed state just set.
                    return;
                }
                if (service.onLibraryChanged) service.onLibraryChanged();
            }
        }
        // Also reached when no thumbnail was written or the item is gone: a missing thumbnail does
        // not fail the import.
        service.finish(id);
        done();
    });
}

// Returns the text of a refusal or failed save, and nothing once the item is stored. The job is
// added only afterwards and covers just the thumbnail, whose outcome shows in the job and not in
// the return value.
std::optional<std::string> FileImporter::importWebURL(ImportService& service, const std::string& text) {
    const auto parsed = WebAddress::parse(text);
    if (const auto* refusal = std::get_if<WebAddress::Refusal>(&parsed)) return refusal->message;
    const auto& address = std::get<WebAddress::Parsed>(parsed);
    const auto id = Uuid::random();
    const auto folder = service.paths().itemDirectory(id);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return tr("无法创建壁纸目录：%@", error.message());
    WallpaperItem item;
    item.id = id;
    item.name = address.displayHost;
    item.kind = WallpaperKind::web;
    item.remoteURL = address.text;
    item.webSource = WebSource::url;
    item.addedAt = std::chrono::system_clock::now();
    try {
        service.library().add(item);
    } catch (const Error& failure) {
        // Same rule as for files: the folder goes only if the library does not hold the item after
        // the failed save.
        if (!service.library().item(id)) fs::remove_all(folder, error);
        return tr("无法保存壁纸库：%@", std::string(failure.what()));
    }
    if (service.onLibraryChanged) service.onLibraryChanged();
    service.addJob(ImportJob{id, item.name, ImportJobState::generatingThumbnail(), std::nullopt});
    auto task = std::make_shared<ImportTask>();
    // Registered before the thumbnail starts, because its callback unregisters the task by the
    // same id.
    service.registerTask(id, task);
    makeThumbnail(service, item, address.text, std::nullopt, [&service, id] { service.unregisterTask(id); });
    return std::nullopt;
}

}  // namespace vorlith
