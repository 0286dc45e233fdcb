#include "platform/archive/ZipExtractor.h"

#include "platform/archive/ArchiveError.h"
#include "platform/base/Utf8.h"
#include "platform/i18n/Localization.h"
#include "platform/process/CancellationError.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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

// The name bytes of the zip entry whose local header is the first one at or after
// `offset` (libarchive reports where the previous entry's data ended; a data descriptor may
// lie between), or nothing. Asked only when libarchive gives no name: it drops names
// flagged as UTF-8 that are not, and the user still has to be told which entry it was.
std::optional<std::string> localHeaderName(const std::filesystem::path& archivePath, la_int64_t offset) {
    constexpr std::size_t headerSize = 30;
    constexpr std::size_t searched = 4096;
    if (offset < 0) return std::nullopt;
    std::ifstream stream(archivePath, std::ios::binary);
    std::string window(searched + headerSize + 0xFFFF, '\0');
    if (!stream.seekg(offset)) return std::nullopt;
    stream.read(window.data(), static_cast<std::streamsize>(window.size()));
    window.resize(static_cast<std::size_t>(stream.gcount()));
    const auto at = window.find(std::string_view("PK\x03\x04", 4));
    if (at == std::string::npos || at > searched || window.size() < at + headerSize) return std::nullopt;
    const auto byte = [&](std::size_t index) {
        return static_cast<std::size_t>(static_cast<unsigned char>(window[at + index]));
    };
    const std::size_t length = byte(26) | (byte(27) << 8);
    if (window.size() < at + headerSize + length) return std::nullopt;
    return window.substr(at + headerSize, length);
}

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

// A symbolic link stays inside the folder when its relative target, read from the link's
// own folder, never climbs above the folder. Links the target passes through are checked
// on disk once everything is written (`checkWrittenLinks`).
bool linkStaysInside(std::string_view linkName, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string_view> components;
    const auto walk = [&components](std::string_view path) {
        std::size_t start = 0;
        while (start <= path.size()) {
            auto end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            const auto component = path.substr(start, end - start);
            start = end + 1;
            if (component.empty() || component == ".") continue;
            if (component != "..") {
                components.push_back(component);
            } else if (components.empty()) {
                return false;
            } else {
                components.pop_back();
            }
        }
        return true;
    };
    if (!walk(linkName)) return false;
    if (!components.empty()) components.pop_back();  // the link's own name
    return walk(target);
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
void checkHeader(archive* reader, const std::filesystem::path& archivePath, archive_entry* entry, std::uint64_t entries,
                 std::uint64_t& declaredBytes, const ZipExtractor::Limits& limits) {
    if (entries > limits.maximumEntries) {
        throw ArchiveError(tr("压缩包中的条目超过 %@ 个的上限", std::to_string(limits.maximumEntries)));
    }
    const char* rawName = archive_entry_pathname(entry);
    if (!rawName) {
        const auto bytes = localHeaderName(archivePath, archive_read_header_position(reader));
        throw ArchiveError(tr("压缩包中有无法识别的文件名：%@", repairUtf8(bytes ? *bytes : "")));
    }
    const auto name = displayed(rawName);
    if (!confinedName(rawName)) throw ArchiveError(tr("压缩包中有不安全的路径：%@", name));
    if (archive_entry_is_encrypted(entry)) throw ArchiveError(tr("压缩包中有加密的文件：%@", name));
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        if (!confinedName(hardlink)) throw ArchiveError(tr("压缩包中的链接指向文件夹之外：%@", name));
        return;
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !linkStaysInside(*confinedName(rawName), target)) {
            throw ArchiveError(tr("压缩包中的链接指向文件夹之外：%@", name));
        }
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
        checkHeader(reader.get(), archivePath, entry, ++entries, declaredBytes, limits);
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

// The writer's failure for one entry, named as it is inside the archive: libarchive's own
// text names the path on disk, a working folder the user never sees.
[[noreturn]] void unwritable(archive* writer, const std::string& name) {
    const int code = archive_errno(writer);
    const std::string reason = code > 0 ? std::error_code(code, std::generic_category()).message() : std::string();
    throw ArchiveError(tr("无法写入解压的文件：%@", reason.empty() ? name : name + "（" + reason + "）"));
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
        checkHeader(reader.get(), archivePath, entry, ++entries, declaredBytes, limits);
        const auto name = displayed(archive_entry_pathname(entry));
        confineEntry(entry, root);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) unwritable(writer.get(), name);
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int status = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (status == ARCHIVE_EOF) break;
            // A warning here is a checksum that does not match: the bytes are corrupt.
            if (status == ARCHIVE_WARN) throw ArchiveError(tr("压缩包中的文件已损坏：%@", name));
            if (status != ARCHIVE_OK) unreadable(reader.get());
            checkCancelled(cancelled);
            written += size;
            if (written > limits.maximumBytes) {
                throw ArchiveError(tr("压缩包解压后超过 %@ MB 的上限", megabytes(limits.maximumBytes)));
            }
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
                unwritable(writer.get(), name);
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) unwritable(writer.get(), name);
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
        throw ArchiveError(tr("无法写入解压的文件：%@", libraryReason(writer.get())));
    }
}

// Every link written must resolve inside the folder on disk too: a target that passes
// through another link ("up -> ..", then "x -> up/../y") can leave although each target
// alone stays inside.
void checkWrittenLinks(const std::filesystem::path& root) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        if (!it->is_symlink(statusError)) continue;
        // From the link's folder, not the link: a link whose target is missing resolves no
        // further by itself.
        const auto target = std::filesystem::read_symlink(it->path(), statusError);
        const auto resolved = std::filesystem::weakly_canonical(it->path().parent_path() / target, statusError);
        const auto relative = resolved.lexically_relative(root);
        if (statusError || relative.empty() || *relative.begin() == "..") {
            throw ArchiveError(tr("压缩包中的链接指向文件夹之外：%@",
                                  repairUtf8(it->path().lexically_relative(root).generic_string())));
        }
    }
    if (error) throw ArchiveError(tr("无法写入解压的文件：%@", error.message()));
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
    checkWrittenLinks(root);
}

}  // namespace vorlith::platform
