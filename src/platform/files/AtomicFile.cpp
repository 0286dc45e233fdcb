#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/files/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <random>
#include <utility>

namespace vorlith::platform {

namespace {

// Descriptions are read by people and logged; the operation names stay short verbs.
constexpr const char* kWrite = "write";
constexpr const char* kRead = "read";
constexpr const char* kCreateFolder = "create folder";

// A name collision is vanishingly unlikely with 64 random bits; the bound only keeps a
// broken random source from looping forever.
constexpr int kTemporaryNameAttempts = 16;

// A temporary file is named "." + target + kTemporaryMark + kRandomDigits hexadecimal digits.
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kRandomDigits = 16;

std::error_code lastError() { return {errno, std::generic_category()}; }

std::uint64_t randomNumber() {
    std::uint64_t number = 0;
    if (::getrandom(&number, sizeof number, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof number)) return number;
    // Early in boot the pool may not be ready; the name only needs to be unlikely to clash.
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

std::string hexText(std::uint64_t number) {
    static constexpr char kHex[] = "0123456789abcdef";
    static_assert(kRandomDigits == 2 * sizeof number);
    std::string text(kRandomDigits, '0');
    for (std::size_t i = kRandomDigits; i-- > 0;) {
        text[i] = kHex[number & 0xF];
        number >>= 4;
    }
    return text;
}

// Writes everything, resuming after interruptions and short writes.
[[nodiscard]] bool writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(result);
    }
    return true;
}

[[nodiscard]] int fsyncRetrying(int descriptor) {
    int result = 0;
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Makes the rename itself durable. File systems that cannot sync a folder say EINVAL;
// on those the rename is as durable as it gets.
void syncFolder(const std::filesystem::path& folder, const std::filesystem::path& target) {
    FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() < 0) throw FileError(kWrite, target, lastError());
    if (fsyncRetrying(descriptor.get()) != 0 && errno != EINVAL) throw FileError(kWrite, target, lastError());
}

}  // namespace

FileError::FileError(std::string operation, std::filesystem::path path, std::error_code code)
    : Error("couldn't " + operation + " \"" + path.string() + "\": " + code.message()),
      path_(std::move(path)),
      code_(code) {}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         const AtomicWriteHooks& hooks) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        throw FileError(kWrite, path, std::make_error_code(std::errc::is_a_directory));
    }

    // The temporary file sits beside the target so the rename stays within one file
    // system; the leading dot keeps it out of casual listings should a crash leave it.
    std::filesystem::path temporary;
    int descriptorNumber = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && descriptorNumber < 0; ++attempt) {
        temporary = folder / ("." + name + std::string(kTemporaryMark) + hexText(randomNumber()));
        descriptorNumber = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptorNumber < 0 && errno != EEXIST) throw FileError(kWrite, path, lastError());
    }
    if (descriptorNumber < 0) throw FileError(kWrite, path, lastError());
    FileDescriptor descriptor(descriptorNumber);

    const auto removeTemporary = [&temporary] { ::unlink(temporary.c_str()); };
    try {
        if (!writeAll(descriptor.get(), bytes)) throw FileError(kWrite, path, lastError());
        if (fsyncRetrying(descriptor.get()) != 0) throw FileError(kWrite, path, lastError());
        if (descriptor.close() != 0) throw FileError(kWrite, path, lastError());
        if (hooks.beforeReplace) hooks.beforeReplace(temporary);
        if (::rename(temporary.c_str(), path.c_str()) != 0) throw FileError(kWrite, path, lastError());
    } catch (...) {
        removeTemporary();
        throw;
    }
    syncFolder(folder, path);
}

bool isTemporaryFileName(std::string_view name, std::string_view target) {
    if (name.size() != 1 + target.size() + kTemporaryMark.size() + kRandomDigits) return false;
    if (!name.starts_with('.')) return false;
    name.remove_prefix(1);
    if (!name.starts_with(target)) return false;
    name.remove_prefix(target.size());
    if (!name.starts_with(kTemporaryMark)) return false;
    name.remove_prefix(kTemporaryMark.size());
    return std::all_of(name.begin(), name.end(),
                       [](char digit) { return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'); });
}

std::vector<std::filesystem::path> removeTemporaryFiles(const std::filesystem::path& folder,
                                                        std::span<const std::string> targets) {
    std::vector<std::filesystem::path> removed;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const bool ours = std::any_of(targets.begin(), targets.end(),
                                      [&](const std::string& target) { return isTemporaryFileName(name, target); });
        if (!ours) continue;
        // Not following links: a link or a folder with such a name is not a file we wrote.
        std::error_code statusError;
        if (entry->symlink_status(statusError).type() != std::filesystem::file_type::regular) continue;
        if (::unlink(entry->path().c_str()) == 0) removed.push_back(entry->path());
    }
    return removed;
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view text, const AtomicWriteHooks& hooks) {
    writeFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), hooks);
}

void writeFileCreatingFolder(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                             const AtomicWriteHooks& hooks) {
    if (path.has_parent_path()) createDirectories(path.parent_path());
    writeFileAtomically(path, bytes, hooks);
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; it is refused below.
    FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (descriptor.get() < 0) throw FileError(kRead, path, lastError());

    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) throw FileError(kRead, path, lastError());
    if (S_ISDIR(status.st_mode)) throw FileError(kRead, path, std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(status.st_mode)) throw FileError(kRead, path, std::make_error_code(std::errc::invalid_argument));
    const auto statedSize = static_cast<std::uintmax_t>(status.st_size);
    if (statedSize > maxBytes) throw FileError(kRead, path, std::make_error_code(std::errc::file_too_large));

    // The stated size is a hint: the file may grow or shrink while it is read (and some
    // files, like those under /proc, state 0), so the cap is checked on what arrives.
    constexpr std::size_t kGrowth = 64 * 1024;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(statedSize));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // Whether more follows is asked with one byte: growing the buffer to find out would
            // copy what it holds into one twice its size, three times the file at the peak.
            std::uint8_t probe = 0;
            ssize_t result = 0;
            do {
                result = ::read(descriptor.get(), &probe, 1);
            } while (result < 0 && errno == EINTR);
            if (result < 0) throw FileError(kRead, path, lastError());
            if (result == 0) break;
            // At the cap, one more byte means the file is too large.
            if (filled >= maxBytes) throw FileError(kRead, path, std::make_error_code(std::errc::file_too_large));
            const std::uintmax_t room = maxBytes - filled;
            bytes.resize(filled + static_cast<std::size_t>(std::min<std::uintmax_t>(room, kGrowth)));
            bytes[filled++] = probe;
            continue;
        }
        const ssize_t result = ::read(descriptor.get(), bytes.data() + filled, bytes.size() - filled);
        if (result < 0) {
            if (errno == EINTR) continue;
            throw FileError(kRead, path, lastError());
        }
        if (result == 0) break;
        filled += static_cast<std::size_t>(result);
    }
    bytes.resize(filled);
    return bytes;
}

void createDirectories(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw FileError(kCreateFolder, folder, error);
    // Something other than a folder already at the path is not reported as an error by
    // every implementation of create_directories.
    if (!std::filesystem::is_directory(folder, error)) {
        throw FileError(kCreateFolder, folder, error ? error : std::make_error_code(std::errc::not_a_directory));
    }
}

}  // namespace vorlith::platform
