/*
 * Serializes writers of one folder in two stages: the constructor takes a per-folder mutex found
 * through a process-wide registry, then tries an flock on the folder. The destructor closes the
 * descriptor first; the mutex is released afterwards, when lock_ is destroyed.
 */
#include "core/wallpaperstore/StoreWriteLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string>

namespace vorlith {

struct StoreWriteLock::Entry {
    std::mutex mutex;
    std::atomic<int> waiting{0};
};

namespace {

std::mutex registryMutex;

// Entries live as long as the process: there is one transaction folder in practice, a
// few in tests. Guarded by registryMutex.
std::map<std::string, std::shared_ptr<StoreWriteLock::Entry>>& registry() {
    static std::map<std::string, std::shared_ptr<StoreWriteLock::Entry>> entries;
    return entries;
}

std::shared_ptr<StoreWriteLock::Entry>& entryFor(const std::filesystem::path& directory) {
    // The normalized absolute path is the key, so "/a/./b" and "/a/b" share one mutex; symbolic
    // links are not resolved.
    auto& entry = registry()[std::filesystem::absolute(directory).lexically_normal().string()];
    if (!entry) entry = std::make_shared<StoreWriteLock::Entry>();
    return entry;
}

}  // namespace

StoreWriteLock::StoreWriteLock(const std::filesystem::path& directory) : directory_(directory) {
    {
        const std::lock_guard guard(registryMutex);
        entry_ = entryFor(directory);
    }
    // Runs after the registry guard is gone, so waitingFor can read the count while this thread
    // blocks on the mutex.
    ++entry_->waiting;
    lock_ = std::unique_lock(entry_->mutex);
    --entry_->waiting;
    holdFolder();
}

StoreWriteLock::~StoreWriteLock() {
    // Closing the descriptor releases the flock.
    if (folderDescriptor_ >= 0) ::close(folderDescriptor_);
}

void StoreWriteLock::holdFolder() {
    if (folderDescriptor_ >= 0) return;
    const int descriptor = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened leaves the descriptor at -1, so a later call tries again.
    if (descriptor < 0) return;
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    folderDescriptor_ = descriptor;
}

int StoreWriteLock::waitingFor(const std::filesystem::path& directory) {
    const std::lock_guard guard(registryMutex);
    return entryFor(directory)->waiting.load();
}

}  // namespace vorlith
