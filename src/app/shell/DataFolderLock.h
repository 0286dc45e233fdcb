#pragma once

#include "platform/base/Error.h"

#include <filesystem>
#include <optional>
#include <variant>

namespace vorlith {

// The claim of one running application on its data folder: an advisory lock (flock) on a
// file in the folder, held from start to exit, so that two processes never write the same
// stores. The kernel lets go of it when the process ends in any way, a crash included; the
// file itself stays and means nothing once unlocked. Child processes do not inherit it.
class DataFolderLock {
public:
    static constexpr const char* kFileName = ".instance.lock";

    // Another process holds the folder.
    struct Taken {
        // As that process wrote it; none when it could not be read.
        std::optional<long> processID;
    };

    // Claims `folder` (created when missing) for this process. Throws `Error` when the lock
    // file can be neither made nor opened.
    static std::variant<DataFolderLock, Taken> acquire(const std::filesystem::path& folder);

    DataFolderLock(DataFolderLock&& other) noexcept;
    DataFolderLock& operator=(DataFolderLock&& other) noexcept;
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;
    ~DataFolderLock();

private:
    explicit DataFolderLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace vorlith
