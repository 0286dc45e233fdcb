#pragma once

#include "core/wallpaperstore/PlistValue.h"
#include "core/wallpaperstore/StoreFileSystem.h"
#include "core/wallpaperstore/StoreJournal.h"
#include "core/wallpaperstore/WallpaperIndex.h"
#include "platform/values/IsoDate.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlith {

class SelectionRecord;
class StoreWriteLock;

// How the store transaction names its backups: prefix + "yyyyMMdd-HHmmss-XXXXXXXX" + suffix.
struct StoreBackupNames {
    std::string prefix = "Index.";
    std::string suffix = ".plist";
};

// The only writer of the system wallpaper store. Every edit is backed up, journalled
// before the store changes, replaced atomically and read back, confirmed by the caller's
// step, and rolled back from the backup when that fails, but only over the transaction's
// own bytes. Operations block the calling thread; writers of one folder are serialised.
class StoreTransaction {
public:
    using Journal = StoreJournal;
    enum class UndoOutcome { exact, merged, nothing };

    // Called once the new bytes are in the store, with the bytes written and the bytes they
    // replaced; throwing means the edit did not hold.
    using Confirm = std::function<void(std::span<const std::uint8_t> written, std::span<const std::uint8_t> replaced)>;
    using StoreTransform = std::function<PlistDictionary(const PlistDictionary&)>;
    using Clock = std::function<Date()>;

    struct SelectionStores {
        Bytes original;
        std::optional<Bytes> written;

        friend bool operator==(const SelectionStores&, const SelectionStores&) = default;
    };

    using BackupNames = StoreBackupNames;

    StoreTransaction(std::filesystem::path store, std::filesystem::path directory,
                     StoreFileSystem& files = StoreFileSystem::local(), Clock clock = {}, BackupNames backupNames = {});

    const std::filesystem::path& store() const { return store_; }
    const std::filesystem::path& directory() const { return directory_; }

    // The journal on disk; missing or undecodable reads as empty. A journal that is there
    // but cannot be read (an input/output error, no permission) throws the file layer's
    // `platform::FileError`: read as empty, the next record would drop every entry.
    Journal journal() const;
    // Writes the journal atomically; for callers that keep a selection record in it.
    void saveJournal(const Journal& journal) const { save(journal); }

    // Throws the file layer's `platform::FileError`, `WallpaperStoreError`, the journal's
    // write error or the confirmation step's error (see the failure table of the store).
    Journal::Write write(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> replacing,
                         const std::string& reason, const Confirm& confirm) const;

    // Whether what a write changed is still in the store after the agent restarted.
    static bool holds(std::span<const std::uint8_t> written, std::span<const std::uint8_t> replaced,
                      std::span<const std::uint8_t> current);

    // Replaces a file with verified content through a temporary file beside it.
    void replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) const;

    // Removes what a process killed inside a write leaves: our temporary files beside the
    // store and in the folder, by their exact names, and backups that no journal entry
    // names once they are older than the newest named one. Nothing else is touched. Call
    // it at start. Returns the files removed; throws `platform::FileError` when the journal
    // cannot be read, after the temporary files but before any backup was considered.
    std::vector<std::filesystem::path> removeLeftovers() const;

    // 64 lower-case hexadecimal digits.
    static std::string sha256(std::span<const std::uint8_t> bytes);

    // The extension selection (see StoreTransactionSelection.cpp).
    bool select(const WallpaperIndex::Selection& selection, platform::PlistDate now, const StoreTransform& original,
                const Confirm& confirm) const;
    UndoOutcome undoSelection(const Confirm& confirm) const;
    // Absent without a selection or with an original copy that is missing, altered or
    // undecodable; a copy or journal that cannot be read throws `platform::FileError`.
    std::optional<SelectionStores> selectionStores() const;

    static constexpr const char* kJournalName = "journal.json";
    static constexpr const char* kSelectionOriginalName = "Index.selection-original.plist";
    static constexpr const char* kSelectionWrittenName = "Index.selection-written.plist";

private:
    Journal::Write writeLocked(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> replacing,
                               const std::string& reason, const Confirm& confirm) const;
    void record(const Journal::Write& entry) const;
    void save(const Journal& journal) const;
    std::string stamp() const;
    void restore(const std::filesystem::path& target, const std::filesystem::path& backup) const;
    std::filesystem::path temporaryBeside(const std::filesystem::path& target) const;

    SelectionRecord selectionRecord() const;
    bool wasReset(const Journal::Selection& selection, const PlistDictionary& current) const;
    static PlistDictionary keepingScreenSavers(const PlistDictionary& current, const PlistDictionary& edited);

    std::filesystem::path store_;
    std::filesystem::path directory_;
    StoreFileSystem* files_;
    Clock clock_;
    BackupNames backupNames_;
};

// Whether a name read from the journal is a plain file name that stays inside its folder:
// not empty, no "/", not "." or "..", no NUL.
bool isPlainFileName(const std::string& name);
// Whether a name is one the transaction gives its backups: "Index.yyyyMMdd-HHmmss-XXXXXXXX.plist".
bool isBackupFileName(const std::string& name);
// The same for backups named with another prefix and suffix.
bool isBackupFileName(const std::string& name, const std::string& prefix, const std::string& suffix);
// Whether a name is one the transaction gives the temporary file beside the store:
// ".vorlith-" + a UUID + ".tmp".
bool isStoreTemporaryFileName(const std::string& name);

}  // namespace vorlith
