#include "core/lockers/XScreenSaverTransaction.h"

#include "core/lockers/XScreenSaverSettings.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/files/AtomicFile.h"

namespace vorlith {

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool isMissing(const platform::FileError& error) {
    return error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory;
}

}  // namespace

XScreenSaverTransaction::XScreenSaverTransaction(std::filesystem::path settingsFile, std::filesystem::path directory,
                                                 StoreFileSystem& files)
    : settingsFile_(std::move(settingsFile)),
      directory_(std::move(directory)),
      files_(&files),
      store_(settingsFile_, directory_, files, {}, StoreTransaction::BackupNames{"xscreensaver.", ".backup"}) {}

std::string XScreenSaverTransaction::readSettings() const { return textOf(files_->readFile(settingsFile_)); }

std::optional<std::string> XScreenSaverTransaction::usableOriginal(const StoreJournal::Selection& selection) const {
    if (selection.original != kOriginalName) return std::nullopt;
    try {
        auto original = textOf(files_->readFile(directory_ / kOriginalName));
        if (StoreTransaction::sha256(bytesOf(original)) != selection.originalSHA256) return std::nullopt;
        return original;
    } catch (const platform::FileError&) {
        return std::nullopt;
    }
}

bool XScreenSaverTransaction::select(const std::string& program, const Confirm& confirm) const {
    std::string current;
    try {
        current = readSettings();
    } catch (const platform::FileError& error) {
        if (!isMissing(error)) throw;
        // XScreenSaver reads a missing file and an empty one alike: its own defaults.
        files_->writeAtomically(settingsFile_, {});
    }
    const std::string edited = XScreenSaverSettings::selecting(current, program);
    if (edited == current) return false;

    files_->createDirectories(directory_);
    StoreJournal journal = store_.journal();
    // The person's file from before an earlier selection stays theirs while that selection
    // still holds; once they chose something else, what they have now is theirs.
    const bool keepsOriginal = journal.selection && usableOriginal(*journal.selection) &&
                               XScreenSaverSettings::selects(current, journal.selection->provider);
    if (keepsOriginal) {
        journal.selection->provider = program;
    } else {
        files_->writeAtomically(directory_ / kOriginalName, bytesOf(current));
        if (textOf(files_->readFile(directory_ / kOriginalName)) != current)
            throw WallpaperStoreError::verification(std::string(kOriginalName) + " reads back differently");
        journal.selection =
            StoreJournal::Selection{program, kOriginalName, StoreTransaction::sha256(bytesOf(current)), {}, {}};
    }
    store_.saveJournal(journal);

    (void)store_.write(bytesOf(edited), bytesOf(current), "select " + program, confirm);

    files_->writeAtomically(directory_ / kWrittenName, bytesOf(edited));
    journal = store_.journal();
    if (journal.selection) {
        journal.selection->written = kWrittenName;
        journal.selection->writtenSHA256 = StoreTransaction::sha256(bytesOf(edited));
    }
    store_.saveJournal(journal);
    return true;
}

XScreenSaverTransaction::UndoOutcome XScreenSaverTransaction::undo(const Confirm& confirm) const {
    const StoreJournal journal = store_.journal();
    if (!journal.selection) return UndoOutcome::nothing;
    const StoreJournal::Selection selection = *journal.selection;
    std::string current;
    try {
        current = readSettings();
    } catch (const platform::FileError& error) {
        if (!isMissing(error)) throw;
        endSelection();
        return UndoOutcome::nothing;
    }
    const std::string digest = StoreTransaction::sha256(bytesOf(current));
    if (digest == selection.originalSHA256 || !XScreenSaverSettings::selects(current, selection.provider)) {
        endSelection();
        return UndoOutcome::nothing;
    }
    const auto original = usableOriginal(selection);
    if (!original) {
        endSelection();
        throw WallpaperStoreError::originalUnreadable();
    }
    const bool exact = selection.writtenSHA256 && *selection.writtenSHA256 == digest;
    const std::string restored = exact ? *original : XScreenSaverSettings::restoring(current, *original);
    (void)store_.write(bytesOf(restored), bytesOf(current), "undo " + selection.provider, confirm);
    endSelection();
    return exact ? UndoOutcome::exact : UndoOutcome::merged;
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
        return !XScreenSaverSettings::selects(readSettings(), *program);
    } catch (const platform::FileError& error) {
        // A file the person deleted chose nothing of ours; one that cannot be read says nothing.
        return isMissing(error);
    }
}

void XScreenSaverTransaction::endSelection() const {
    StoreJournal journal = store_.journal();
    (void)files_->remove(directory_ / kOriginalName);
    (void)files_->remove(directory_ / kWrittenName);
    journal.selection.reset();
    store_.saveJournal(journal);
}

}  // namespace vorlith
