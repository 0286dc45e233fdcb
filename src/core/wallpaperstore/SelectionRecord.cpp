#include "core/wallpaperstore/SelectionRecord.h"

#include "core/wallpaperstore/WallpaperStoreError.h"

#include <algorithm>

namespace vorlith {

SelectionRecord::SelectionRecord(const StoreTransaction& transaction, StoreFileSystem& files, CopyNames names,
                                 Accepts acceptsOriginal)
    : transaction_(&transaction),
      files_(&files),
      names_(std::move(names)),
      acceptsOriginal_(std::move(acceptsOriginal)) {}

std::optional<Bytes> SelectionRecord::copy(const std::optional<std::string>& name) const {
    // The names come from the journal: only plain names inside the folder are read.
    if (!name || !isPlainFileName(*name)) return std::nullopt;
    return files_->readIfPresent(transaction_->directory() / *name);
}

std::optional<Bytes> SelectionRecord::original(const Selection& selection) const {
    auto bytes = copy(selection.original);
    if (!bytes || StoreTransaction::sha256(*bytes) != selection.originalSHA256) return std::nullopt;
    if (acceptsOriginal_ && !acceptsOriginal_(*bytes)) return std::nullopt;
    return bytes;
}

SelectionRecord::Selection SelectionRecord::keepOriginal(const std::string& provider,
                                                         std::span<const std::uint8_t> bytes) const {
    // An earlier original copy is not deleted first: the atomic write replaces it, so a
    // failure on the way leaves it in place.
    const std::filesystem::path file = transaction_->directory() / names_.original;
    files_->writeAtomically(file, bytes);
    const Bytes readBack = files_->readFile(file);
    if (!std::equal(readBack.begin(), readBack.end(), bytes.begin(), bytes.end()))
        throw WallpaperStoreError::verification(names_.original + " reads back differently");
    return Selection{provider, names_.original, StoreTransaction::sha256(bytes), std::nullopt, std::nullopt};
}

void SelectionRecord::select(const StoreJournal& journal, std::span<const std::uint8_t> bytes,
                             const Write& write) const {
    transaction_->saveJournal(journal);
    write(bytes, "select " + journal.selection->provider);

    files_->writeAtomically(transaction_->directory() / names_.written, bytes);
    StoreJournal after = transaction_->journal();
    if (after.selection) {
        after.selection->written = names_.written;
        after.selection->writtenSHA256 = StoreTransaction::sha256(bytes);
    }
    transaction_->saveJournal(after);
}

SelectionRecord::UndoOutcome SelectionRecord::giveBack(const Selection& selection,
                                                       std::span<const std::uint8_t> current,
                                                       const GivingBack& how) const {
    const std::string digest = StoreTransaction::sha256(current);
    if (digest == selection.originalSHA256 || !how.stillChosen) {
        end(selection);
        return UndoOutcome::nothing;
    }
    const auto originalBytes = original(selection);
    if (!originalBytes) {
        end(selection);
        throw WallpaperStoreError::originalUnreadable();
    }
    const bool exact = how.untouched(digest);
    how.write(exact ? *originalBytes : how.merging(*originalBytes), "undo " + selection.provider);
    end(selection);
    return exact ? UndoOutcome::exact : UndoOutcome::merged;
}

void SelectionRecord::end(const Selection& selection) const {
    StoreJournal current = transaction_->journal();
    current.selection.reset();
    transaction_->saveJournal(current);
    const std::filesystem::path& folder = transaction_->directory();
    if (isPlainFileName(selection.original)) (void)files_->remove(folder / selection.original);
    if (selection.written && isPlainFileName(*selection.written)) (void)files_->remove(folder / *selection.written);
}

std::string_view toString(StoreTransaction::UndoOutcome outcome) {
    switch (outcome) {
        case StoreTransaction::UndoOutcome::exact: return "exact";
        case StoreTransaction::UndoOutcome::merged: return "merged";
        case StoreTransaction::UndoOutcome::nothing: return "nothing";
    }
    return "nothing";
}

}  // namespace vorlith
