// Feeds arbitrary bytes to the data-folder lock as the text another running process wrote
// into the lock file it holds: a second start reads the holder's process ID from it, or
// none, and nothing else may happen.
#include "FuzzScratch.h"
#include "app/shell/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::DataFolderLock;
    const auto& folder = vorlith::fuzzing::scratchFolder("DataFolderLockFuzz");
    const auto file = folder / DataFolderLock::kFileName;
    vorlith::fuzzing::writeWhole(file, data, size);
    // The other process's hold: a lock on an open file description of its own.
    const int holder = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (holder < 0 || ::flock(holder, LOCK_EX | LOCK_NB) != 0) std::abort();
    const auto claim = DataFolderLock::acquire(folder);
    ::close(holder);
    const auto* taken = std::get_if<DataFolderLock::Taken>(&claim);
    if (!taken) std::abort();
    if (!taken->processID) return 0;
    // What was read is a positive number written at the start of the file.
    if (*taken->processID <= 0 || size == 0 || data[0] < '0' || data[0] > '9') std::abort();
    return 0;
}
