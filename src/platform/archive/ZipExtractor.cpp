#include "platform/archive/ZipExtractor.h"

#include "platform/archive/ArchiveError.h"
#include "platform/base/Utf8.h"
#include "platform/i18n/Localization.h"
#include "platform/process/CancellationError.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {

namespace {

constexpr std::size_t readBlockSize = 64 * 1024;

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

std::string displayed(const char* name) { return repairUtf8(name ? name : ""); }

std::string libraryReason(archive* handle) {
    const char* reason = archive_error_string(handle);
    return repairUtf8(reason ? reason : "unknown error");
}

[[noreturn]] void unreadable(archive* handle) { throw ArchiveError(tr("无法读取压缩包：%@", libraryReason(handle))); }

// The name as a path below the destination: "/" separated, without empty and "."
// components. Nothing for an absolute name, a ".." component or a name with nothing left.
std::optional<std::string> confinedName(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::string joined;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const auto component = name.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") return std::nullopt;
        if (!joined.empty()) joined += '/';
        joined += component;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}

// A symbolic link stays inside the folder when its target is relative and never climbs:
// every link it passes through obeys the same rule, so resolving only ever descends.
bool linkStaysInside(std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    std::size_t start = 0;
    while (start <= target.size()) {
        auto end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        if (target.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

void checkCancelled(const std::atomic<bool>* cancelled) {
    if (cancelled && cancelled->load(std::memory_order_relaxed)) throw CancellationError();
}

Reader openReader(const std::filesystem::path& archivePath) {
    Reader reader(archive_read_new());
    if (!reader) throw ArchiveError(tr("无法读取压缩包：%@", std::string("out of memory")));
    archive_read_support_format_zip(reader.get());
    // Tar is read too (what some tools write under a .zip name); it is the one format here
    // with hard links and special files, refused like the rest.
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), readBlockSize) != ARCHIVE_OK) {
        unreadable(reader.get());
    }
    return reader;
}

// The next header, or null at the end of the archive.
archive_entry* nextHeader(archive* reader) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) return nullptr;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) unreadable(reader);
    return entry;
}

std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)); }

// Refuses the `entries`-th entry for what its header says; `declaredBytes` sums the sizes
// headers give.
void checkHeader(archive_entry* entry, std::uint64_t entries, std::uint64_t& declaredBytes,
                 const ZipExtractor::Limits& limits) {
    if (entries > limits.maximumEntries) {
        throw ArchiveError(tr("压缩包中的条目超过 %@ 个的上限", std::to_string(limits.maximumEntries)));
    }
    const char* rawName = archive_entry_pathname(entry);
    const auto name = displayed(rawName);
    if (!rawName || !confinedName(rawName)) throw ArchiveError(tr("压缩包中有不安全的路径：%@", name));
    if (archive_entry_is_encrypted(entry)) throw ArchiveError(tr("压缩包中有加密的文件：%@", name));
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        if (!confinedName(hardlink)) throw ArchiveError(tr("压缩包中的链接指向文件夹之外：%@", name));
        return;
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !linkStaysInside(target)) throw ArchiveError(tr("压缩包中的链接指向文件夹之外：%@", name));
        return;
    }
    if (type != AE_IFREG && type != AE_IFDIR) throw ArchiveError(tr("压缩包中有不支持的特殊文件：%@", name));
    if (type == AE_IFREG && (archive_entry_mode(entry) & (S_ISUID | S_ISGID)) != 0) {
        throw ArchiveError(tr("压缩包中有不支持的特殊文件：%@", name));
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
        declaredBytes += static_cast<std::uint64_t>(archive_entry_size(entry));
        if (declaredBytes > limits.maximumBytes) {
            throw ArchiveError(tr("压缩包解压后超过 %@ MB 的上限", megabytes(limits.maximumBytes)));
        }
    }
}

void checkHeaders(const std::filesystem::path& archivePath, const ZipExtractor::Limits& limits,
                  const std::atomic<bool>* cancelled) {
    auto reader = openReader(archivePath);
    std::uint64_t entries = 0;
    std::uint64_t declaredBytes = 0;
    while (auto* entry = nextHeader(reader.get())) {
        checkCancelled(cancelled);
        checkHeader(entry, ++entries, declaredBytes, limits);
        // Skipping reads nothing of a seekable archive's data, but walks a streamed one to
        // the end, so a truncated archive is found here, before anything is written.
        if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) unreadable(reader.get());
    }
}

Writer openWriter() {
    Writer writer(archive_write_disk_new());
    if (!writer) throw ArchiveError(tr("无法读取压缩包：%@", std::string("out of memory")));
    // The names were checked already; libarchive's own checks stay on as a second guard.
    // Owners, ACLs, extended attributes and file flags are never restored.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    return writer;
}

// Points the entry below `root` and makes its permissions harmless: owner-readable and
// -writable (-searchable for folders), never setuid, setgid or sticky.
void confineEntry(archive_entry* entry, const std::filesystem::path& root) {
    archive_entry_copy_pathname(entry, (root / *confinedName(archive_entry_pathname(entry))).c_str());
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        archive_entry_copy_hardlink(entry, (root / *confinedName(hardlink)).c_str());
    }
    const auto type = archive_entry_filetype(entry);
    const mode_t permissions = archive_entry_perm(entry) & 0777;
    if (type == AE_IFDIR) archive_entry_set_perm(entry, permissions | 0700);
    if (type == AE_IFREG) archive_entry_set_perm(entry, permissions | 0600);
    archive_entry_set_uid(entry, 0);
    archive_entry_set_gid(entry, 0);
}

void writeEntries(const std::filesystem::path& archivePath, const std::filesystem::path& root,
                  const ZipExtractor::Limits& limits, const std::atomic<bool>* cancelled) {
    auto reader = openReader(archivePath);
    auto writer = openWriter();
    std::uint64_t entries = 0;
    std::uint64_t written = 0;
    std::uint64_t declaredBytes = 0;
    while (auto* entry = nextHeader(reader.get())) {
        checkCancelled(cancelled);
        // Checked again: the archive may have changed on disk since the first pass.
        checkHeader(entry, ++entries, declaredBytes, limits);
        confineEntry(entry, root);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            throw ArchiveError(tr("无法写入解压的文件：%@", libraryReason(writer.get())));
        }
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int status = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) unreadable(reader.get());
            checkCancelled(cancelled);
            written += size;
            if (written > limits.maximumBytes) {
                throw ArchiveError(tr("压缩包解压后超过 %@ MB 的上限", megabytes(limits.maximumBytes)));
            }
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
                throw ArchiveError(tr("无法写入解压的文件：%@", libraryReason(writer.get())));
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            throw ArchiveError(tr("无法写入解压的文件：%@", libraryReason(writer.get())));
        }
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
        throw ArchiveError(tr("无法写入解压的文件：%@", libraryReason(writer.get())));
    }
}

}  // namespace

void ZipExtractor::extract(const std::filesystem::path& archivePath, const std::filesystem::path& destination,
                           const Limits& limits, const std::atomic<bool>* cancelled) {
    checkHeaders(archivePath, limits, cancelled);
    // Resolved, so that libarchive's link check does not stop at a link above the folder.
    std::error_code error;
    auto root = std::filesystem::canonical(destination, error);
    if (error) throw ArchiveError(tr("无法写入解压的文件：%@", error.message()));
    writeEntries(archivePath, root, limits, cancelled);
}

}  // namespace vorlith::platform
