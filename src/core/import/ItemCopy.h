#pragma once

#include <atomic>
#include <filesystem>

namespace vorlith {

// Copies a file or a folder tree into a new place for an item folder. Links stay links
// when they are relative and never climb (so they resolve inside the copy); any other link
// is left out, so nothing outside the source is ever read through one. FIFOs, sockets and
// devices are left out unopened. Files are opened without following links and written
// owner-readable and -writable; folders owner-searchable too.
class ItemCopy {
public:
    // `destination` must not exist. Throws `platform::FileError` naming the failing path,
    // `platform::CancellationError` when `cancelled` becomes true (checked between files
    // and between chunks of a file); what was written stays for the caller to remove.
    static void copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::atomic<bool>* cancelled = nullptr);
};

}  // namespace vorlith
