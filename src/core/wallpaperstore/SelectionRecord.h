#pragma once

#include "core/wallpaperstore/StoreFileSystem.h"
#include "core/wallpaperstore/StoreJournal.h"
#include "core/wallpaperstore/StoreTransaction.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlith {

// The selection a transaction keeps in its journal (the system wallpaper store's, the
// person's ~/.xscreensaver), with the two copies it names beside the journal: the person's
// own file from before the selection first changed it, and what the selection wrote. The
// record is journalled before the file changes, so that turning off, also in a later run,
// gives the person's file back; it is forgotten once that is done, or once they chose
// something else meanwhile. Names read from the journal are read only as plain names inside
// its folder. Blocks the calling thread.
class SelectionRecord {
public:
    using Selection = StoreJournal::Selection;
    using UndoOutcome = StoreTransaction::UndoOutcome;

    // The names the two copies get in the journal's folder.
    struct CopyNames {
        std::string original;
        std::string written;
    };
    // Whether a copy's bytes are a whole file of its kind; empty: any bytes are.
    using Accepts = std::function<bool(std::span<const std::uint8_t> bytes)>;
    // Writes `bytes` over the file through the transaction, the journal's entry saying `reason`.
    using Write = std::function<void(std::span<const std::uint8_t> bytes, const std::string& reason)>;

    // What giving the person's file back needs to know of the file as it is now.
    struct GivingBack {
        // Whether it still chooses the selection's provider: otherwise the person chose
        // something else, which stands.
        bool stillChosen = false;
        // Whether it is what the selection wrote, given its digest: then the original comes
        // back whole.
        std::function<bool(const std::string& digest)> untouched;
        // The original with what the person changed since put into it.
        std::function<Bytes(const Bytes& original)> merging;
        Write write;
    };

    SelectionRecord(const StoreTransaction& transaction, StoreFileSystem& files, CopyNames names,
                    Accepts acceptsOriginal = {});

    // A copy the journal names; none when the name is no plain name or the file is not
    // there. Any other read error is thrown (`platform::FileError`): a copy that cannot be
    // read this moment is not a lost one.
    std::optional<Bytes> copy(const std::optional<std::string>& name) const;
    // The original copy, when it is there, has the digest the journal gives it and is accepted.
    std::optional<Bytes> original(const Selection& selection) const;

    // Keeps `bytes` as the original copy of a new selection of `provider`, read back whole;
    // returns the record for the journal.
    Selection keepOriginal(const std::string& provider, std::span<const std::uint8_t> bytes) const;
    // Saves `journal`, whose selection is the one being made, writes `bytes` through `write`,
    // then keeps a copy of them and names it in the journal.
    void select(const StoreJournal& journal, std::span<const std::uint8_t> bytes, const Write& write) const;
    // Gives the person's file back from the original copy: whole when the file is untouched
    // since the selection wrote it, else merged into what they changed; nothing when the file
    // is their original again or chooses something else. Forgets the selection either way.
    // Throws `WallpaperStoreError::originalUnreadable` when the original copy is altered or gone.
    UndoOutcome giveBack(const Selection& selection, std::span<const std::uint8_t> current,
                         const GivingBack& how) const;
    // Forgets the selection: the journal first, so that a failed save keeps it whole, then
    // the copies it names.
    void end(const Selection& selection) const;

private:
    const StoreTransaction* transaction_;
    StoreFileSystem* files_;
    CopyNames names_;
    Accepts acceptsOriginal_;
};

std::string_view toString(StoreTransaction::UndoOutcome outcome);

}  // namespace vorlith
