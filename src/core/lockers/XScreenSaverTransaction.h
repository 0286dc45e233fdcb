#pragma once

#include "core/wallpaperstore/SelectionRecord.h"
#include "core/wallpaperstore/StoreFileSystem.h"
#include "core/wallpaperstore/StoreTransaction.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vorlith {

// Chooses our program in the person's ~/.xscreensaver and gives their choice back. Every
// edit goes through the store transaction's write: a backup and a journal entry before the
// file changes, the exact bytes it replaces compared first, the new file moved into place
// whole and read back, the caller's confirmation (the daemon reloads its settings and they
// are read back), and the backup put back when that fails. The person's own file is kept
// beside the journal while the selection lasts. Blocks the calling thread.
class XScreenSaverTransaction {
public:
    using Confirm = StoreTransaction::Confirm;
    using UndoOutcome = StoreTransaction::UndoOutcome;

    static constexpr const char* kOriginalName = "xscreensaver.selection-original";
    static constexpr const char* kWrittenName = "xscreensaver.selection-written";

    XScreenSaverTransaction(std::filesystem::path settingsFile, std::filesystem::path directory,
                            StoreFileSystem& files = StoreFileSystem::local());

    const std::filesystem::path& settingsFile() const { return settingsFile_; }
    const StoreTransaction& store() const { return store_; }

    // Makes `program` (an absolute path) what XScreenSaver shows; false when the file
    // chooses it already. A file that is not there is made, empty, first.
    bool select(const std::string& program, const Confirm& confirm) const;
    // Puts the person's mode, selected program and list back: their whole file when it is
    // still what the selection wrote, else those three entries into what they changed since.
    // Nothing when there is no selection or the person has chosen something else meanwhile.
    UndoOutcome undo(const Confirm& confirm) const;
    // The program the selection in force chose; none without one.
    std::optional<std::string> selectedProgram() const;
    // Whether the selection in force was replaced by a pick of the person's (the file no
    // longer chooses our program); false without a selection.
    bool wasPicked() const;
    // Forgets the selection without touching the person's file (they picked something else).
    void endSelection() const;

private:
    std::string readSettings() const;
    SelectionRecord selectionRecord() const;

    std::filesystem::path settingsFile_;
    std::filesystem::path directory_;
    StoreFileSystem* files_;
    StoreTransaction store_;
};

}  // namespace vorlith
