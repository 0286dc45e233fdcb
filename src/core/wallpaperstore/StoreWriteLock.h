#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace vorlith {

// Keeps writers of one transaction folder apart: the journal is read, changed and written
// whole, so two overlapping writes would lose entries or mix stores. Within the process a
// mutex per folder; across processes an flock on the folder itself, taken once it exists.
class StoreWriteLock {
public:
    explicit StoreWriteLock(const std::filesystem::path& directory);
    ~StoreWriteLock();
    StoreWriteLock(const StoreWriteLock&) = delete;
    StoreWriteLock& operator=(const StoreWriteLock&) = delete;

    // Takes the folder lock when the folder exists and it is not yet held; call again after
    // creating the folder.
    void holdFolder();

    // How many threads of this process wait for the folder's lock (for tests).
    static int waitingFor(const std::filesystem::path& directory);

    struct Entry;

private:
    std::filesystem::path directory_;
    std::shared_ptr<Entry> entry_;
    std::unique_lock<std::mutex> lock_;
    int folderDescriptor_ = -1;
};

}  // namespace vorlith
