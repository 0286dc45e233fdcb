#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace vorlith::platform {

// Extracts a zip archive into a folder of its own, refusing anything that could write
// outside that folder or fill the disk. The archive is read twice: the first pass reads
// only the entry headers and refuses the archive before anything is written when one entry
// is refused; the second writes and counts the bytes actually inflated, since a header may
// lie about its size.
class ZipExtractor {
public:
    struct Limits {
        // Together, what the entries may inflate to.
        std::uint64_t maximumBytes = 512ull * 1024 * 1024;
        // Files, folders and links together.
        std::uint64_t maximumEntries = 65536;
    };

    // Extracts `archive` into `destination`, which must exist and is expected to be empty.
    // Refused: an entry whose name is absolute, has a ".." component or cannot be read as
    // a name, a symbolic link whose target is absolute or leaves the folder (read from the
    // link's own folder, and checked on disk once written, since a target may pass through
    // other links), a hard link whose target is not a safe name, a device, FIFO or socket,
    // a file with the setuid or setgid bit, an encrypted entry, an entry whose checksum
    // does not match, more entries or more bytes than `limits` allow, and an archive that
    // does not read to its end. Refusals name the entry as it is inside the archive. Throws `ArchiveError` for those,
    // `CancellationError` when `cancelled` becomes true (checked between entries and between blocks); what was written
    // stays for the caller to remove. Files are written owner-readable and -writable without their setuid, setgid and
    // sticky bits; owners are not restored.
    static void extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                        const Limits& limits, const std::atomic<bool>* cancelled = nullptr);

    static void extract(const std::filesystem::path& archive, const std::filesystem::path& destination) {
        extract(archive, destination, Limits{});
    }
};

}  // namespace vorlith::platform
