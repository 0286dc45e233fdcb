#include "core/wallpaperstore/StoreFileSystem.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vorlith {

namespace {

using platform::FileError;

// A rename's error number that is no POSIX error code becomes the input/output error.
std::error_code lastError() {
    const int number = errno;
    return {number > 0 ? number : EIO, std::generic_category()};
}

void syncDescriptor(int descriptor, const char* operation, const std::filesystem::path& file) {
    int result = 0;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    if (result != 0) throw FileError(operation, file, lastError());
}

void writeAll(int descriptor, std::span<const std::uint8_t> bytes, const std::filesystem::path& file) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            throw FileError("write", file, lastError());
        }
        written += static_cast<std::size_t>(result);
    }
}

class LocalStoreFileSystem final : public StoreFileSystem {
public:
    void createDirectories(const std::filesystem::path& folder) override { platform::createDirectories(folder); }

    void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
        platform::FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (source.get() < 0) throw FileError("copy", from, lastError());
        struct stat status {};
        if (::fstat(source.get(), &status) != 0) throw FileError("copy", from, lastError());
        if (!S_ISREG(status.st_mode)) throw FileError("copy", from, std::make_error_code(std::errc::invalid_argument));
        platform::FileDescriptor target(
            ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777));
        if (target.get() < 0) throw FileError("copy", to, lastError());
        try {
            (void)::fchmod(target.get(), status.st_mode & 07777);
            std::uint8_t buffer[64 * 1024];
            for (;;) {
                const ssize_t count = ::read(source.get(), buffer, sizeof buffer);
                if (count < 0) {
                    if (errno == EINTR) continue;
                    throw FileError("copy", from, lastError());
                }
                if (count == 0) break;
                writeAll(target.get(), std::span(buffer, static_cast<std::size_t>(count)), to);
            }
            if (target.close() != 0) throw FileError("copy", to, lastError());
        } catch (...) {
            ::unlink(to.c_str());
            throw;
        }
    }

    std::vector<std::uint8_t> readFile(const std::filesystem::path& file) override { return platform::readFile(file); }

    void overwrite(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) override {
        platform::FileDescriptor descriptor(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
        if (descriptor.get() < 0) throw FileError("write", file, lastError());
        if (::ftruncate(descriptor.get(), 0) != 0) throw FileError("write", file, lastError());
        writeAll(descriptor.get(), bytes, file);
        syncDescriptor(descriptor.get(), "write", file);
        if (descriptor.close() != 0) throw FileError("write", file, lastError());
    }

    void flush(const std::filesystem::path& file) override {
        platform::FileDescriptor descriptor(::open(file.c_str(), O_RDWR | O_CLOEXEC));
        if (descriptor.get() < 0) throw FileError("write", file, lastError());
        syncDescriptor(descriptor.get(), "write", file);
        if (descriptor.close() != 0) throw FileError("write", file, lastError());
    }

    void move(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) throw FileError("move", to, lastError());
        // Make the rename itself durable; a folder that cannot be synced is as durable as
        // it gets.
        const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : ".";
        platform::FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (descriptor.get() >= 0) (void)::fsync(descriptor.get());
    }

    bool remove(const std::filesystem::path& file) override { return ::unlink(file.c_str()) == 0; }

    void writeAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) override {
        platform::writeFileAtomically(file, bytes);
    }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> StoreFileSystem::readIfPresent(const std::filesystem::path& file) {
    try {
        return readFile(file);
    } catch (const FileError& error) {
        if (error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory) {
            return std::nullopt;
        }
        throw;
    }
}

StoreFileSystem& StoreFileSystem::local() {
    static LocalStoreFileSystem fileSystem;
    return fileSystem;
}

}  // namespace vorlith
