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

// Failures name the item's own path (the folder's name and the path below it), not the
// user's folder or the working folder the copy goes to.
[[noreturn]] void fail(const char* operation, const std::filesystem::path& shown) {
    throw FileError(operation, shown, std::error_code(errno, std::generic_category()));
}

void checkCancelled(const std::atomic<bool>* cancelled) {
    if (cancelled && cancelled->load(std::memory_order_relaxed)) throw platform::CancellationError();
}

// Whether a relative link target, read from the folder `linkFolder` (the link's folder
// relative to the top of the copy), stays inside the copy.
bool targetStaysInside(const std::filesystem::path& linkFolder, const std::filesystem::path& target) {
    if (target.empty() || target.is_absolute()) return false;
    std::size_t depth = 0;
    for (const auto& component : linkFolder) {
        if (!component.empty() && component != ".") ++depth;
    }
    for (const auto& component : target) {
        if (component.empty() || component == ".") continue;
        if (component != "..") {
            ++depth;
        } else if (depth == 0) {
            return false;
        } else {
            --depth;
        }
    }
    return true;
}

// What one copy walks: the top of the source (resolved) for the on-disk check of links.
struct CopyRoot {
    std::filesystem::path resolvedSource;
};

// A link is kept when its target stays inside the copy read from the link's own folder,
// and the link also resolves inside the source on disk: a target that passes through
// another link (as in "up -> ..", "x -> up/../y") stays inside by its text alone but not
// when followed.
bool linkStaysInside(const CopyRoot& root, const std::filesystem::path& link, const std::filesystem::path& relative,
                     const std::filesystem::path& target) {
    if (!targetStaysInside(relative.parent_path(), target)) return false;
    // From the link's folder, not the link: a link whose target is missing resolves no
    // further by itself.
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(link.parent_path() / target, error);
    if (error) return false;
    const auto inside = resolved.lexically_relative(root.resolvedSource);
    return !inside.empty() && *inside.begin() != "..";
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

// False when the source is no longer a regular file (replaced since it was listed).
bool copyFile(const std::filesystem::path& source, const std::filesystem::path& destination, mode_t mode,
              const std::filesystem::path& shown, const std::atomic<bool>* cancelled) {
    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!from.valid()) fail("open", shown);
    struct stat info {};
    if (::fstat(from.get(), &info) != 0) fail("stat", shown);
    if (!S_ISREG(info.st_mode)) return false;
    FileDescriptor to(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode & 0777) | 0600));
    if (!to.valid()) fail("create", shown);
    copyFileContent(from.get(), to.get(), info.st_size, shown, cancelled);
    return true;
}

// `relative` is the entry's path below the top of the copy (empty for the top itself);
// `shown` is how failures name it.
void copyEntry(const CopyRoot& root, const std::filesystem::path& source, const std::filesystem::path& destination,
               const std::filesystem::path& relative, const std::filesystem::path& shown,
               const std::atomic<bool>* cancelled) {
    checkCancelled(cancelled);
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) fail("stat", shown);
    if (S_ISREG(info.st_mode)) {
        if (!copyFile(source, destination, info.st_mode, shown, cancelled) && relative.empty()) {
            errno = EINVAL;
            fail("copy", shown);
        }
    } else if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(source, error);
        if (error) throw FileError("read link", shown, error);
        if (relative.empty()) {
            // Sources come resolved: a link here was put in place since.
            errno = ELOOP;
            fail("copy", shown);
        }
        if (!linkStaysInside(root, source, relative, target)) return;
        std::filesystem::create_symlink(target, destination, error);
        if (error) throw FileError("create link", shown, error);
    } else if (S_ISDIR(info.st_mode)) {
        if (::mkdir(destination.c_str(), (info.st_mode & 0777) | 0700) != 0) fail("create folder", shown);
        std::vector<std::string> names;
        const int folder = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) fail("open", shown);
        DIR* listing = ::fdopendir(folder);
        if (!listing) {
            ::close(folder);
            fail("list", shown);
        }
        while (auto* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(listing);
        for (const auto& name : names) {
            copyEntry(root, source / name, destination / name, relative / name, shown / name, cancelled);
        }
    } else if (relative.empty()) {
        // What was asked for is a FIFO, socket or device: never opened.
        errno = EINVAL;
        fail("copy", shown);
    }
    // Inside a folder, FIFOs, sockets and devices are left out unopened.
}

}  // namespace

void ItemCopy::copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const std::atomic<bool>* cancelled) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(source, error);
    if (error) resolved = source.lexically_normal();
    copyEntry(CopyRoot{resolved}, source, destination, {}, destination.filename(), cancelled);
}

}  // namespace vorlith
