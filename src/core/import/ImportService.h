#pragma once

#include "core/import/FileClassifier.h"
#include "core/import/ImportEntryRunner.h"
#include "core/import/ImportJob.h"
#include "core/import/QueuedFile.h"
#include "core/models/AppPaths.h"
#include "platform/base/Error.h"
#include "platform/base/Observed.h"
#include "platform/log/Logger.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorlith {

class LibraryStore;

// The one error of the import steps that carries a text for the user.
class ImportError : public Error {
public:
    explicit ImportError(const std::string& message) : Error(message) {}
    std::string message() const { return what(); }
};

// Turns what the user hands to the library into jobs the views show, queues them and runs
// them one at a time on a single worker. All state belongs to the main thread; blocking
// work leaves it through `background`.
class ImportService {
public:
    using Job = ImportJob;
    using JobState = ImportJobState;

    static constexpr auto finishedJobLifetime = std::chrono::milliseconds(1500);

    // Starts the clean-up of the staging folder at once, on `workers` at utility priority;
    // the worker starts nothing before it has ended. `scheduler`, `workers`, `library` and
    // `runner` must outlive the service.
    ImportService(LibraryStore& library, AppPaths paths, platform::Scheduler& scheduler, platform::Workers& workers,
                  ImportEntryRunner& runner);
    ~ImportService();
    ImportService(const ImportService&) = delete;
    ImportService& operator=(const ImportService&) = delete;

    // The jobs in the order they were created; every change is announced.
    const Observed<std::vector<Job>>& jobs() const { return jobs_; }
    [[nodiscard]] ObservationToken observeJobs(std::function<void(const std::vector<Job>&)> observer) {
        return jobs_.observe(std::move(observer));
    }
    // How many times a worker has been started since launch.
    std::int64_t runs() const { return runs_; }

    void importFiles(const std::vector<std::filesystem::path>& urls);
    // A queued job leaves at once with its entry; a running one is asked to stop and leaves
    // when its work has stopped. Other ids are ignored.
    void cancel(const Uuid& id);
    // Removes a finished or failed job; others stay.
    void dismiss(const Uuid& id);
    // At termination: empties the queue and asks running work to stop; jobs stay.
    void cancelAll();

    std::function<void()> onLibraryChanged;
    // Called when a queued workshop entry is cancelled, with its batch id, job id and the
    // reason, so the workshop import can close the batch's slot.
    std::function<void(const Uuid& batchID, const Uuid& jobID, const std::string& reason)> onBatchEntryCancelled;

    // For the steps that plug into the worker.
    void setState(const Uuid& id, JobState state);
    // Marks the job finished and removes it `finishedJobLifetime` later if still finished.
    void finish(const Uuid& id);
    // Removes every job with the id (a cancelled running job, when its work has stopped).
    void removeJob(const Uuid& id);
    void startWorkerIfNeeded();
    // Appends a job and its entry, for the steps that create their own (conversions).
    void enqueue(Job job, QueuedFile entry);
    // Puts `replacements` in the place of the job with the id (one change of the list).
    void replaceJob(const Uuid& id, std::vector<Job> replacements);
    // Puts entries at the front of the queue, in order, ahead of everything queued.
    void queueFirst(std::vector<QueuedFile> entries) {
        queue_.insert(queue_.begin(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    }
    // Appends a job that runs outside the queue (a web address's thumbnail).
    void addJob(Job job);
    // Work running outside the queue under a job's id, so that `cancel` reaches it.
    void registerTask(const Uuid& id, std::shared_ptr<ImportTask> task) { tasks_[id] = std::move(task); }
    void unregisterTask(const Uuid& id) { tasks_.erase(id); }
    // Sets the job's state from any thread: the change is posted to the main thread and
    // dropped when the service is gone by then.
    std::function<void(JobState)> stateReporter(const Uuid& id) {
        return [this, &scheduler = scheduler_, owner = lifetime_.watch(), id](JobState state) {
            scheduler.post([this, owner, id, state = std::move(state)]() mutable {
                if (!owner.expired()) setState(id, std::move(state));
            });
        };
    }
    // Sets the fraction of a job that is transcoding, from any thread; dropped once the job
    // has left that state (or is gone, or the service is).
    std::function<void(std::optional<double>)> progressReporter(const Uuid& id) {
        return [this, &scheduler = scheduler_, owner = lifetime_.watch(), id](std::optional<double> fraction) {
            scheduler.post([this, owner, id, fraction] {
                if (!owner.expired()) updateTranscodeProgress(id, fraction);
            });
        };
    }
    void updateTranscodeProgress(const Uuid& id, std::optional<double> fraction);
    platform::Scheduler& scheduler() { return scheduler_; }
    bool workerRunning() const { return workerRunning_; }
    const std::deque<QueuedFile>& queue() const { return queue_; }
    LibraryStore& library() { return library_; }
    const AppPaths& paths() const { return paths_; }
    const platform::Logger& log() const { return log_; }

    // Runs blocking `work` (which must not touch the service) on a worker thread at
    // user-initiated priority and hands its result or exception to `completion` on the
    // main thread, as a `platform::BackgroundResult&`. The completion is dropped when the
    // service is gone by then.
    template <typename Work, typename Completion>
    void background(Work work, Completion completion) {
        platform::runInBackground(
            workers_, scheduler_, platform::TaskPriority::userInitiated, std::move(work),
            lifetime_.wrap([completion = std::move(completion)](auto& result) mutable { completion(result); }));
    }

    // "已取消": what a workshop batch records for a cancelled entry.
    static std::string cancelledReason();
    // The refusal text for a path of kind `unsupported`.
    static std::string unsupportedMessage(const std::filesystem::path& url);
    // "没有这个文件或文件夹：" and the path: what an import of a path that leads nowhere says.
    static std::string missingMessage(const std::filesystem::path& url);
    // Nothing for a project of a kind that is imported, else the refusal text.
    static std::optional<std::string> unsupportedReason(const WEProject& project);
    // Whether a .png or .webp file (by name) holds two or more frames (by content, so a
    // GIF named .png counts). Reads the header only; blocking.
    static bool isAnimatedImage(const std::filesystem::path& url);
    // Whether the file is an image whose header is readable, holds a frame and stays
    // within the pixel limit. Blocking.
    static bool canDecodeImage(const std::filesystem::path& url);
    // Gives every folder at or below `path` that lacks owner read, write or search all
    // three, without following links, so the tree can be removed.
    static void makeOwnerWritable(const std::filesystem::path& path);

private:
    void runNextEntry();
    void setJobs(std::vector<Job> jobs) { jobs_.set(std::move(jobs)); }

    LibraryStore& library_;
    AppPaths paths_;
    platform::Scheduler& scheduler_;
    platform::Workers& workers_;
    ImportEntryRunner& runner_;
    platform::Logger log_;

    Observed<std::vector<Job>> jobs_;
    std::deque<QueuedFile> queue_;
    bool workerRunning_ = false;
    std::int64_t runs_ = 0;
    std::map<Uuid, std::shared_ptr<ImportTask>> tasks_;
    bool stagingCleaned_ = false;
    // The worker has started and stopped at the unfinished clean-up, which resumes it.
    bool workerWaitsForCleanup_ = false;
    std::list<platform::Timer> removals_;
    // Goes with the service, so late completions find nothing to call.
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
