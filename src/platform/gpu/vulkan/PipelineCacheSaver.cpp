/*
 * Writes the driver's pipeline cache out once a quiet time has passed since the last pipeline.
 * `pipelineMade` sets `pending_` and the time; `run`, `saveNow`, the destructor and the exit
 * handler all end in `saveLocked`, which takes the mark and does the write. `mutex_` guards the
 * flags, and `changed_` wakes those who wait on them. The registry's lock is taken before
 * `mutex_`, never while holding it.
 */
#include "platform/gpu/vulkan/PipelineCacheSaver.h"

#include "platform/base/BuildInfo.h"
#include "platform/log/Logger.h"

#include <cstdlib>
#include <set>
#include <string>

namespace vorlith::platform::gpu::vulkan {
namespace {

const Logger& cacheLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "gpu");
    return logger;
}

// The savers alive in the process, for the write at its end.
struct Registry {
    std::mutex mutex;
    std::set<PipelineCacheSaver*> savers;
};

Registry& registry() {
    // Never destroyed: the handler that reads it runs among the process's last steps.
    static Registry* const made = new Registry;
    return *made;
}

}  // namespace

PipelineCacheSaver::PipelineCacheSaver(std::unique_ptr<PipelineCacheFile> file, Read read,
                                       std::chrono::milliseconds quiet)
    : file_(std::move(file)), read_(std::move(read)), quiet_(quiet) {
    static const bool registered = [] { return std::atexit(&PipelineCacheSaver::saveAllAtExit) == 0; }();
    (void)registered;
    {
        std::lock_guard guard(registry().mutex);
        registry().savers.insert(this);
    }
    // Started last, since `run` uses the other members at once.
    thread_ = std::thread([this] { run(); });
}

PipelineCacheSaver::~PipelineCacheSaver() {
    {
        std::lock_guard guard(registry().mutex);
        registry().savers.erase(this);
    }
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Joined before the last write: `run` may stop with a pipeline still pending, which `saveNow`
    // then takes.
    thread_.join();
    saveNow();
}

void PipelineCacheSaver::pipelineMade() {
    {
        std::lock_guard guard(mutex_);
        pending_ = true;
        lastMade_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

bool PipelineCacheSaver::saveNow() {
    std::unique_lock lock(mutex_);
    return saveLocked(lock);
}

bool PipelineCacheSaver::saveLocked(std::unique_lock<std::mutex>& lock) {
    // One write at a time; a pipeline made during a write marks the cache pending again.
    changed_.wait(lock, [this] { return !writing_; });
    if (!pending_) return true;
    // Cleared before the read: clearing it after the write would lose a pipeline made meanwhile.
    pending_ = false;
    writing_ = true;
    lock.unlock();
    const std::vector<std::uint8_t> blob = read_();
    std::string problem;
    const bool saved = blob.empty() || file_->save(blob, problem);
    if (!saved) cacheLog().error("The pipeline cache was not saved: {}", problem);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
    return saved;
}

void PipelineCacheSaver::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!pending_ || writing_) {
            changed_.wait(lock);
            continue;
        }
        // Worked out anew on each pass: with 2 s of quiet, pipelines at 0 s and 1.5 s give one
        // write at 3.5 s.
        const auto due = lastMade_ + quiet_;
        if (std::chrono::steady_clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        saveLocked(lock);
    }
}

void PipelineCacheSaver::saveAllAtExit() {
    // Held throughout, so a saver being destroyed waits at its `erase` until the writes are done.
    std::lock_guard guard(registry().mutex);
    for (PipelineCacheSaver* saver : registry().savers) saver->saveNow();
}

}  // namespace vorlith::platform::gpu::vulkan
