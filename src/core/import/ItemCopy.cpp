#include "core/import/ItemCopy.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/process/CancellationError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace vorlith {

namespace {

using platform::FileDescriptor;
using platform::FileError;

// Large enough that the kernel copies at full speed, small enough to notice a cancellation
// within a fraction of a second.
constexpr std::size_t copyChunk = 64 * 1024 * 1024;

[[noreturn]] void fail(const char* operation, const std::filesystem::path& path) {
    throw FileError(operation, path, std::error_code(errno, std::generic_category()));
}

void checkCancelled(const std::atomic<bool>* cancelled) {
    if (cancelled && cancelled->load(std::memory_order_relaxed)) throw platform::CancellationError();
}

bool linkStaysInside(const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    std::size_t start = 0;
    while (start <= target.size()) {
        auto end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        if (target.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// Copies `[offset, end)` in kernel-side chunks.
bool copyRange(int from, int to, off_t offset, off_t end, const std::filesystem::path& source,
               const std::atomic<bool>* cancelled) {
    while (offset < end) {
        checkCancelled(cancelled);
        off_t in = offset;
        off_t out = offset;
        const auto length = static_cast<std::size_t>(std::min<off_t>(end - offset, copyChunk));
        const auto copied = ::copy_file_range(from, &in, to, &out, length, 0);
        if (copied > 0) {
            offset += copied;
            continue;
        }
        if (copied == 0) return true;  // the file shrank meanwhile
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) return false;
        fail("copy", source);
    }
    return true;
}

// Plain reads and writes, where the kernel cannot copy between the two files.
void copyByReading(int from, int to, const std::filesystem::path& source, const std::atomic<bool>* cancelled) {
    if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0 || ::ftruncate(to, 0) != 0) fail("copy", source);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        checkCancelled(cancelled);
        const auto count = ::read(from, buffer.data(), buffer.size());
        if (count == 0) return;
        if (count < 0) {
            if (errno == EINTR) continue;
            fail("read", source);
        }
        for (ssize_t written = 0; written < count;) {
            const auto step = ::write(to, buffer.data() + written, static_cast<std::size_t>(count - written));
            if (step < 0) {
                if (errno == EINTR) continue;
                fail("write", source);
            }
            written += step;
        }
    }
}

// Copies the data regions only and keeps the holes of a sparse file as holes, as `cp` does.
void copyFileContent(int from, int to, off_t size, const std::filesystem::path& source,
                     const std::atomic<bool>* cancelled) {
    off_t offset = 0;
    while (offset < size) {
        off_t data = ::lseek(from, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            data = offset;              // no hole support: copy everything
        }
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        if (!copyRange(from, to, data, hole, source, cancelled)) {
            copyByReading(from, to, source, cancelled);
            return;
        }
        offset = hole;
    }
    if (::ftruncate(to, size) != 0) fail("write", source);
}

void copyFile(const std::filesystem::path& source, const std::filesystem::path& destination, mode_t mode,
              const std::atomic<bool>* cancelled) {
    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!from.valid()) fail("open", source);
    struct stat info {};
    if (::fstat(from.get(), &info) != 0) fail("stat", source);
    if (!S_ISREG(info.st_mode)) return;  // replaced by something else since it was listed
    FileDescriptor to(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode & 0777) | 0600));
    if (!to.valid()) fail("create", destination);
    copyFileContent(from.get(), to.get(), info.st_size, source, cancelled);
}

void copyEntry(const std::filesystem::path& source, const std::filesystem::path& destination,
               const std::atomic<bool>* cancelled) {
    checkCancelled(cancelled);
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) fail("stat", source);
    if (S_ISREG(info.st_mode)) {
        copyFile(source, destination, info.st_mode, cancelled);
    } else if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(source, error);
        if (error) throw FileError("read link", source, error);
        if (!linkStaysInside(target.string())) return;
        std::filesystem::create_symlink(target, destination, error);
        if (error) throw FileError("create link", destination, error);
    } else if (S_ISDIR(info.st_mode)) {
        if (::mkdir(destination.c_str(), (info.st_mode & 0777) | 0700) != 0) fail("create folder", destination);
        std::vector<std::string> names;
        const int folder = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) fail("open", source);
        DIR* listing = ::fdopendir(folder);
        if (!listing) {
            ::close(folder);
            fail("list", source);
        }
        while (auto* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(listing);
        for (const auto& name : names) copyEntry(source / name, destination / name, cancelled);
    }
    // FIFOs, sockets and devices: never opened, never copied.
}

}  // namespace

void ItemCopy::copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const std::atomic<bool>* cancelled) {
    copyEntry(source, destination, cancelled);
}

}  // namespace vorlith
