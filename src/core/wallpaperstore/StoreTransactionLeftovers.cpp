// Tidying after a crash: a process killed inside a write leaves its temporary files, and
// one killed between a backup copy and its journal record leaves a backup nothing names
// and nothing would ever delete.

#include "core/wallpaperstore/StoreTransaction.h"

#include "core/wallpaperstore/StoreWriteLock.h"
#include "platform/files/AtomicFile.h"

#include <set>

namespace vorlith {

namespace {

namespace fs = std::filesystem;

// The regular files (not links, not folders) of `folder` whose names `matches` accepts,
// with their modification times.
template <typename Matches>
std::vector<std::pair<fs::path, fs::file_time_type>> filesNamed(const fs::path& folder, const Matches& matches) {
    std::vector<std::pair<fs::path, fs::file_time_type>> found;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (!matches(entry->path().filename().string())) continue;
        std::error_code statusError;
        if (entry->symlink_status(statusError).type() != fs::file_type::regular) continue;
        const auto modified = fs::last_write_time(entry->path(), statusError);
        if (!statusError) found.emplace_back(entry->path(), modified);
    }
    return found;
}

}  // namespace

std::vector<fs::path> StoreTransaction::removeLeftovers() const {
    // Held so that no write of another process is half-way while its files are judged.
    StoreWriteLock lock(directory_);
    std::vector<fs::path> removed;
    const auto remove = [&](const fs::path& file) {
        if (files_->remove(file)) removed.push_back(file);
    };

    for (const auto& [file, modified] : filesNamed(store_.parent_path(), isStoreTemporaryFileName)) remove(file);
    const std::string written[] = {kJournalName, kSelectionOriginalName, kSelectionWrittenName};
    for (auto& file : platform::removeTemporaryFiles(directory_, written)) removed.push_back(std::move(file));

    const Journal current = journal();
    std::set<std::string> named;
    for (const auto& write : current.writes) named.insert(write.backup);
    const auto backups = filesNamed(directory_, [this](const std::string& name) {
        return isBackupFileName(name, backupNames_.prefix, backupNames_.suffix);
    });
    std::optional<fs::file_time_type> newestNamed;
    for (const auto& [file, modified] : backups) {
        if (named.contains(file.filename().string()) && (!newestNamed || modified > *newestNamed))
            newestNamed = modified;
    }
    // A backup newer than every named one may belong to a write still on its way to the
    // journal; without a named one there is nothing to tell the two apart by.
    if (!newestNamed) return removed;
    for (const auto& [file, modified] : backups) {
        if (!named.contains(file.filename().string()) && modified < *newestNamed) remove(file);
    }
    return removed;
}

}  // namespace vorlith
