/*
 * Keeps the list of import jobs and works through a queue one entry at a time. A file handed to
 * `importFiles` gets a row in `jobs_`, and if it can be imported also an entry in `queue_`;
 * `runNextEntry` passes that entry to the runner, whose `done` callback leads to the next one. The
 * job id ties together row, queue entry and running task. No entry starts before the staging
 * folder has been cleaned. Changes to rows are made on a copy of the list, which is then handed to
 * `setJobs` as a whole.
 */
#include "core/import/ImportService.h"

#include "platform/base/BuildInfo.h"
#include "platform/base/Text.h"
#include "platform/i18n/Localization.h"
#include "platform/image/ImageHeaderReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace vorlith {

namespace {

// Resolves links as far as the disk allows. `canonical` demands that the whole path exists,
// `weakly_canonical` resolves the part that does, and if both fail the path comes back as given.
std::filesystem::path resolveLinks(const std::filesystem::path& url) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(url, error);
    if (!error) return resolved;
    // A broken link or a missing file: resolve what can be, and let the work that opens it
    // fail.
    resolved = std::filesystem::weakly_canonical(url, error);
    return error ? url : resolved;
}

}  // namespace

ImportService::ImportService(LibraryStore& library, AppPaths paths, platform::Scheduler& scheduler,
                             platform::Workers& workers, ImportEntryRunner& runner)
    : library_(library),
      paths_(std::move(paths)),
      scheduler_(scheduler),
      workers_(workers),
      runner_(runner),
      log_(buildinfo::bundleIdentifier, "Import") {
    // Removes what earlier work left in the staging folder, away from the main thread. The path is
    // captured by value, so the background step touches no member of the service. Entries wait for
    // it, since a clean-up running beside an import could delete that import's files.
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::utility,
        [staging = paths_.stagingDirectory()] {
            std::error_code error;
            std::vector<std::filesystem::path> entries;
            for (std::filesystem::directory_iterator it(staging, error), end; !error && it != end;
                 it.increment(error)) {
                // Collected first and deleted afterwards, because changing a folder while
                // iterating over it makes the iteration unreliable.
                entries.push_back(it->path());
            }
            for (const auto& entry : entries) {
                // Must come before the removal: the contents of a folder without write permission
                // cannot be deleted.
                makeOwnerWritable(entry);
                std::error_code ignored;
                std::filesystem::remove_all(entry, ignored);
            }
        },
        lifetime_.wrap([this](platform::BackgroundResult<void>&) {
            stagingCleaned_ = true;
            // Only a worker that found the clean-up unfinished waits for this; one whose
            // posted start has not run yet takes the queue itself when it runs.
            if (std::exchange(workerWaitsForCleanup_, false)) runNextEntry();
        }));
}

ImportService::~ImportService() = default;

// Gives each path its own row, also when it is refused, so the user sees why. A refused path gets
// a failed row and no queue entry.
void ImportService::importFiles(const std::vector<std::filesystem::path>& urls) {
    for (const auto& url : urls) {
        const auto id = Uuid::random();
        // The type is judged by the link's target, while the row shows the name the user gave.
        const auto source = resolveLinks(url);
        const auto kind = FileClassifier::classify(source);
        auto jobs = jobs_.get();
        const auto displayName = FileClassifier::lastComponent(url);
        // A path typed or handed over that leads nowhere is said as such, not as a file of
        // an unknown type.
        std::error_code missing;
        if (!std::filesystem::exists(source, missing)) {
            log_.notice("Not importing {}: there is nothing at this path", url.string());
            jobs.push_back(Job{id, displayName, JobState::failed(missingMessage(url)), std::nullopt});
            setJobs(std::move(jobs));
            continue;
        }
        if (kind == ImportKind::unsupported) {
            jobs.push_back(Job{id, displayName, JobState::failed(unsupportedMessage(source)), std::nullopt});
            setJobs(std::move(jobs));
            continue;
        }
        jobs.push_back(Job{id, displayName, JobState::queued(), std::nullopt});
        setJobs(std::move(jobs));
        queue_.push_back(QueuedFile{id, url, source, kind, std::nullopt, std::nullopt, std::nullopt});
    }
    // Also reached when nothing was queued; the worker then finds the queue empty and ends.
    startWorkerIfNeeded();
}

// Does not start the worker; that takes a call of `startWorkerIfNeeded`. The row is added first
// because `setState` ignores ids without one.
void ImportService::enqueue(Job job, QueuedFile entry) {
    addJob(std::move(job));
    queue_.push_back(std::move(entry));
}

void ImportService::addJob(Job job) {
    auto jobs = jobs_.get();
    jobs.push_back(std::move(job));
    setJobs(std::move(jobs));
}

// Puts the replacements where the old row stood: replacing B by X and Y turns A, B, C into A, X,
// Y, C. If the row is gone they go to the end, and an empty list just removes it.
void ImportService::replaceJob(const Uuid& id, std::vector<Job> replacements) {
    auto jobs = jobs_.get();
    auto found = std::find_if(jobs.begin(), jobs.end(), [&](const Job& job) { return job.id == id; });
    if (found == jobs.end()) {
        jobs.insert(jobs.end(), replacements.begin(), replacements.end());
    } else {
        const auto position = jobs.erase(found);
        jobs.insert(position, replacements.begin(), replacements.end());
    }
    setJobs(std::move(jobs));
}

// The flag is set before posting, so further calls before the first step runs do not start a
// second worker. It stays set while the worker waits for the clean-up.
void ImportService::startWorkerIfNeeded() {
    if (workerRunning_) return;
    workerRunning_ = true;
    ++runs_;
    scheduler_.post(lifetime_.wrap([this] { runNextEntry(); }));
}

// One step of the worker: takes the next entry, or ends the worker when there is none. The
// empty test and the reset of `workerRunning_` happen in one step on the main thread, so an
// entry appended later either is taken here or starts a new worker.
void ImportService::runNextEntry() {
    if (!stagingCleaned_) {
        workerWaitsForCleanup_ = true;  // the clean-up's completion calls again
        return;
    }
    if (queue_.empty()) {
        workerRunning_ = false;
        return;
    }
    auto entry = std::move(queue_.front());
    queue_.pop_front();
    auto task = std::make_shared<ImportTask>();
    const auto id = entry.id;
    // Registered before the runner starts, so `cancel` finds the entry either in the queue or
    // here.
    tasks_[id] = task;
    auto done = [this, id] {
        // Posted, so the work's own stack has unwound before the next entry starts.
        scheduler_.post(lifetime_.wrap([this, id] {
            tasks_.erase(id);
            runNextEntry();
        }));
    };
    // `entry` is a local that ends with this function, so a runner that continues later needs its
    // own copy. The task is shared with `tasks_`, which keeps it reachable for cancelling.
    runner_.run(*this, entry, std::move(task), std::move(done));
}

// A waiting entry disappears at once together with its row. A running one is merely asked to stop,
// and its row is left to the runner. An unknown id does nothing.
void ImportService::cancel(const Uuid& id) {
    auto queued = std::find_if(queue_.begin(), queue_.end(), [&](const QueuedFile& entry) { return entry.id == id; });
    if (queued != queue_.end()) {
        // Copied out because erasing the entry invalidates the iterator.
        const auto batchID = queued->batchID;
        queue_.erase(queued);
        removeJob(id);
        if (batchID && onBatchEntryCancelled) onBatchEntryCancelled(*batchID, id, cancelledReason());
        return;
    }
    if (auto running = tasks_.find(id); running != tasks_.end()) running->second->cancel();
}

void ImportService::cancelAll() {
    // Emptied first, so a worker step that follows a cancelled task finds nothing more to take.
    queue_.clear();
    // Copied: a cancellation handler may end its work and change the map.
    auto tasks = tasks_;
    for (auto& [id, task] : tasks) task->cancel();
}

// Rows still queued or running are kept, whatever the caller asks; those go through `cancel`.
void ImportService::dismiss(const Uuid& id) {
    auto jobs = jobs_.get();
    std::erase_if(jobs, [&](const Job& job) { return job.id == id && job.state.hasEnded(); });
    setJobs(std::move(jobs));
}

void ImportService::removeJob(const Uuid& id) {
    auto jobs = jobs_.get();
    std::erase_if(jobs, [&](const Job& job) { return job.id == id; });
    setJobs(std::move(jobs));
}

void ImportService::setState(const Uuid& id, JobState state) {
    auto jobs = jobs_.get();
    auto job = std::find_if(jobs.begin(), jobs.end(), [&](const Job& candidate) { return candidate.id == id; });
    // A report may arrive after its row was removed, and must not bring it back.
    if (job == jobs.end()) return;
    job->state = std::move(state);
    setJobs(std::move(jobs));
}

void ImportService::updateTranscodeProgress(const Uuid& id, std::optional<double> fraction) {
    const auto& current = jobs_.get();
    auto job = std::find_if(current.begin(), current.end(), [&](const Job& candidate) { return candidate.id == id; });
    // Late progress must not turn a row that has moved on, for example to finished, back into a
    // transcoding one.
    if (job == current.end() || job->state.kind() != JobState::Case::transcoding) return;
    setState(id, JobState::transcoding(fraction));
}

// Shows the row as finished for `finishedJobLifetime`, then takes it out of the list.
void ImportService::finish(const Uuid& id) {
    setState(id, JobState::finished());
    // Timers that have already fired are dropped here, which keeps the list from growing with
    // every finished job.
    std::erase_if(removals_, [](const platform::Timer& timer) { return !timer.isPending(); });
    removals_.push_back(scheduler_.after(finishedJobLifetime, [this, id] {
        auto jobs = jobs_.get();
        // The state is checked again when the timer fires, so a row that is no longer finished
        // stays.
        std::erase_if(jobs, [&](const Job& job) { return job.id == id && job.state == JobState::finished(); });
        setJobs(std::move(jobs));
    }));
}

std::string ImportService::cancelledReason() {
    static const std::string reason = tr("已取消");
    return reason;
}

// Names the extension if there is one, otherwise the whole last component, as for a file called
// README.
std::string ImportService::unsupportedMessage(const std::filesystem::path& url) {
    const auto extension = FileClassifier::pathExtension(url);
    if (!extension.empty()) return tr("不支持的文件类型：.%@", extension);
    return tr("不支持的文件类型：%@", FileClassifier::lastComponent(url));
}

std::string ImportService::missingMessage(const std::filesystem::path& url) {
    return tr("没有这个文件或文件夹：%@", url.string());
}

// An empty result means that the project's kind is supported; otherwise it is the text to show.
std::optional<std::string> ImportService::unsupportedReason(const WEProject& project) {
    using Kind = WEProject::Kind;
    if (project.kind == Kind::video || project.kind == Kind::web || project.kind == Kind::scene) return std::nullopt;
    return tr("暂不支持这种 Wallpaper Engine 壁纸（%@）", project.typeName ? *project.typeName : tr("未知类型"));
}

bool ImportService::isAnimatedImage(const std::filesystem::path& url) {
    const std::string extension = platform::asciiLowercased(FileClassifier::pathExtension(url));
    // A name ending in .gif answers false here without the file being read.
    if (extension != "webp" && extension != "png") return false;
    try {
        const auto header = platform::ImageHeaderReader::readFile(url);
        // The container comes from the content, not the name, so a GIF saved as .png counts as
        // animated too.
        const bool animatable = header.container == platform::ImageContainer::png ||
                                header.container == platform::ImageContainer::webp ||
                                header.container == platform::ImageContainer::gif;
        return animatable && header.frameCount >= 2;
    } catch (const Error&) {
        return false;
    }
}

// Goes by the header alone: one frame is enough, and no pixels are decoded.
bool ImportService::canDecodeImage(const std::filesystem::path& url) {
    try {
        return platform::ImageHeaderReader::readFile(url).frameCount >= 1;
    } catch (const Error&) {
        return false;
    }
}

// Gives the owner full access to every folder it can open in the tree. Files keep their modes,
// since deleting one depends on the permissions of its folder.
void ImportService::makeOwnerWritable(const std::filesystem::path& path) {
    // An explicit stack rather than recursion: the depth comes from the disk. Links are
    // never followed (lstat, O_NOFOLLOW), so nothing outside the tree changes.
    std::vector<std::filesystem::path> pending{path};
    while (!pending.empty()) {
        const auto folder = std::move(pending.back());
        pending.pop_back();
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // not a folder, a link, or unreadable
        struct stat info {};
        if (::fstat(fd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU) {
            // Adds owner access and keeps the other bits: 0555 becomes 0755. Working on the open
            // descriptor makes sure the folder that was examined is the one changed.
            [[maybe_unused]] auto changed = ::fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
        }
        ::close(fd);
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code statusError;
            // `is_directory` follows links, so a link to a folder has to be excluded separately.
            if (it->is_directory(statusError) && !it->is_symlink(statusError)) pending.push_back(it->path());
        }
    }
}

}  // namespace vorlith
