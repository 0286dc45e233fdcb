#include "app/shell/DataFolderLock.h"

#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vorlith {

namespace {

std::optional<long> readProcessID(int descriptor) {
    char text[32] = {};
    const ssize_t count = ::pread(descriptor, text, sizeof text - 1, 0);
    if (count <= 0) return std::nullopt;
    long processID = 0;
    const auto [end, error] = std::from_chars(text, text + count, processID);
    if (error != std::errc() || end == text || processID <= 0) return std::nullopt;
    return processID;
}

// Only a hint for the message a second start shows: the lock itself is what counts.
void writeProcessID(int descriptor) {
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(descriptor, 0) != 0) return;
    (void)!::pwrite(descriptor, text.data(), text.size(), 0);
}

}  // namespace

std::variant<DataFolderLock, DataFolderLock::Taken> DataFolderLock::acquire(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const auto file = folder / kFileName;
    // Not following a link: the lock is a file of ours in the folder.
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        const std::error_code cause(errno, std::generic_category());
        throw Error("Cannot open " + file.string() + ": " + cause.message());
    }
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int cause = errno;
        if (cause == EWOULDBLOCK) {
            Taken taken{readProcessID(descriptor)};
            ::close(descriptor);
            return taken;
        }
        ::close(descriptor);
        throw Error("Cannot lock " + file.string() + ": " + std::error_code(cause, std::generic_category()).message());
    }
    writeProcessID(descriptor);
    return DataFolderLock(descriptor);
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

// Closing the last descriptor of the open file lets go of the lock.
DataFolderLock::~DataFolderLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace vorlith
