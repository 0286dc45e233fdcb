#pragma once

#include <atomic>
#include <filesystem>

namespace vorlith {

// Copies a file or a folder tree into a new place for an item folder. Links inside a folder
// stay links when their relative target, read from the link's own folder, stays inside the
// copy and also resolves inside the source on disk; any other link is left out, so nothing
// outside the source is ever read through one. FIFOs, sockets and devices inside a folder
// are left out unopened; as the thing to copy they are refused. Files are opened without
// following links and written owner-readable and -writable; folders owner-searchable too.
class ItemCopy {
public:
    // `destination` must not exist. Throws `platform::FileError` naming the failing entry by
    // the destination's name and its path below it (never the source or destination folder),
    // `platform::CancellationError` when `cancelled` becomes true (checked between files
    // and between chunks of a file); what was written stays for the caller to remove.
    static void copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::atomic<bool>* cancelled = nullptr);
};

}  // namespace vorlith
