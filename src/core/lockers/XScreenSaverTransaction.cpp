/*
 * Applies the edits of XScreenSaverSettings to the real file and remembers in a journal how to
 * take them back. select() reads the file, works out the new text, has the selection record keep
 * the person's version, and writes through the store. undo() reads the journal and the file again
 * and lets the record choose between the whole original, a merge and nothing. No selection is held
 * in memory, so a later process can undo what an earlier one chose.
 */
#include "core/lockers/XScreenSaverTransaction.h"

#include "core/lockers/XScreenSaverSettings.h"
#include "platform/files/AtomicFile.h"

namespace vorlith {

namespace {

// A view, not a copy: the string has to outlive the span.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The second code means that a part of the path which should be a folder is something else, so the
// file can't be there either.
bool isMissing(const platform::FileError& error) {
    return error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory;
}

}  // namespace

// The parameters are moved from first, so store_ is built from the members. That works because
// both paths are declared before it. The file system is kept by pointer and must outlive this
// object.
XScreenSaverTransaction::XScreenSaverTransaction(std::filesystem::path settingsFile, std::filesystem::path directory,
                                                 StoreFileSystem& files)
    : settingsFile_(std::move(settingsFile)),
      directory_(std::move(directory)),
      files_(&files),
      store_(settingsFile_, directory_, files, {}, StoreTransaction::BackupNames{"xscreensaver.", ".backup"}) {}

std::string XScreenSaverTransaction::readSettings() const { return textOf(files_->readFile(settingsFile_)); }

SelectionRecord XScreenSaverTransaction::selectionRecord() const {
    return SelectionRecord(store_, *files_, {kOriginalName, kWrittenName});
}

bool XScreenSaverTransaction::select(const std::string& program, const Confirm& confirm) const {
    const auto bytes = files_->readIfPresent(settingsFile_);
    // XScreenSaver reads a missing file and an empty one alike: its own defaults.
    if (!bytes) files_->writeAtomically(settingsFile_, {});
    const std::string current = bytes ? textOf(*bytes) : std::string();
    const std::string edited = XScreenSaverSettings::selecting(current, program);
    // Returns before the folder, the record or the journal is touched.
    if (edited == current) return false;

    files_->createDirectories(directory_);
    const SelectionRecord record = selectionRecord();
    StoreJournal journal = store_.journal();
    // The person's file from before an earlier selection stays theirs while that selection
    // still holds; once they chose something else, what they have now is theirs.
    const bool keepsOriginal = journal.selection && record.original(*journal.selection) &&
                               XScreenSaverSettings::selects(current, journal.selection->provider);
    if (keepsOriginal) {
        journal.selection->provider = program;
    } else {
        journal.selection = record.keepOriginal(program, bytesOf(current));
    }
    record.select(journal, bytesOf(edited), [&](std::span<const std::uint8_t> written, const std::string& reason) {
        (void)store_.write(written, bytesOf(current), reason, confirm);
    });
    return true;
}

XScreenSaverTransaction::UndoOutcome XScreenSaverTransaction::undo(const Confirm& confirm) const {
    const StoreJournal journal = store_.journal();
    if (!journal.selection) return UndoOutcome::nothing;
    const StoreJournal::Selection selection = *journal.selection;
    const SelectionRecord record = selectionRecord();
    const auto bytes = files_->readIfPresent(settingsFile_);
    if (!bytes) {
        // With no file there is nothing to give back into, so the selection just ends.
        record.end(selection);
        return UndoOutcome::nothing;
    }
    const std::string current = textOf(*bytes);
    // An unchanged digest allows the whole original to go back; otherwise the merge puts the three
    // entries into the current text. When the program is no longer chosen, the file stays as it
    // is.
    return record.giveBack(
        selection, *bytes,
        {
            .stillChosen = XScreenSaverSettings::selects(current, selection.provider),
            .untouched = [&](const std::string& digest) { return selection.writtenSHA256 == digest; },
            .merging =
                [&](const Bytes& original) {
                    const std::string restored = XScreenSaverSettings::restoring(current, textOf(original));
                    return Bytes(restored.begin(), restored.end());
                },
            .write = [&](std::span<const std::uint8_t> restored,
                         const std::string& reason) { (void)store_.write(restored, *bytes, reason, confirm); },
        });
}

std::optional<std::string> XScreenSaverTransaction::selectedProgram() const {
    const StoreJournal journal = store_.journal();
    if (!journal.selection) return std::nullopt;
    return journal.selection->provider;
}

bool XScreenSaverTransaction::wasPicked() const {
    const auto program = selectedProgram();
    if (!program) return false;
    try {
        // Read afresh on each call, since the person can change the file at any time.
        return !XScreenSaverSettings::selects(readSettings(), *program);
    } catch (const platform::FileError& error) {
        // A file the person deleted chose nothing of ours; one that cannot be read says nothing.
        return isMissing(error);
    }
}

void XScreenSaverTransaction::endSelection() const {
    const StoreJournal journal = store_.journal();
    if (journal.selection) selectionRecord().end(*journal.selection);
}

}  // namespace vorlith
