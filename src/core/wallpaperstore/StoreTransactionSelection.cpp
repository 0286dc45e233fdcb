// The extension selection of StoreTransaction: keeping the store from before the
// selection, writing the selection, and undoing it without undoing the user's later
// changes.

#include "core/wallpaperstore/StoreTransaction.h"

#include "core/wallpaperstore/SelectionRecord.h"
#include "core/wallpaperstore/StoreWriteLock.h"
#include "platform/base/Error.h"

namespace vorlith {

namespace {

// True as soon as one target path of the store has a desktop choice of this provider. Paths
// without a node or without a choice are passed over, so a store with no targets gives false.
bool showsProvider(const PlistDictionary& store, const std::string& provider) {
    for (const auto& path : WallpaperIndex::targetPaths(store)) {
        const PlistDictionary* node = WallpaperIndex::node(path, store);
        if (node == nullptr) continue;
        const auto choice = WallpaperIndex::desktopChoice(*node);
        if (choice && choice->provider == provider) return true;
    }
    return false;
}

// Turns a decoding Error into nullopt, so that callers can treat a damaged copy like a missing
// one. The live store is decoded without this, so that damage there stops the operation.
std::optional<PlistDictionary> decodeDictionary(std::span<const std::uint8_t> bytes) {
    try {
        return PlistValue::dictionary(bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

SelectionRecord StoreTransaction::selectionRecord() const {
    // A copy of a store is whole when it decodes and has a wallpaper to give back.
    return SelectionRecord(*this, *files_, {kSelectionOriginalName, kSelectionWrittenName},
                           [](std::span<const std::uint8_t> bytes) {
                               const auto store = decodeDictionary(bytes);
                               return store && !WallpaperIndex::targetPaths(*store).empty();
                           });
}

// Nothing is returned without the original, while the written copy is handed on as the record
// gives it, present or not.
std::optional<StoreTransaction::SelectionStores> StoreTransaction::selectionStores() const {
    const Journal current = journal();
    if (!current.selection) return std::nullopt;
    const SelectionRecord record = selectionRecord();
    auto original = record.original(*current.selection);
    if (!original) return std::nullopt;
    return SelectionStores{std::move(*original), record.copy(current.selection->written)};
}

// Tells a store that went back to the default provider from one where the user picked something
// else. It looks at the paths where the written copy shows the selection's provider: of three such
// paths, one gone and two showing the default give true, but one showing a picture gives false.
bool StoreTransaction::wasReset(const Journal::Selection& selection, const PlistDictionary& current) const {
    const auto bytes = selectionRecord().copy(selection.written);
    const auto written = bytes ? decodeDictionary(*bytes) : std::nullopt;
    if (!written) return false;
    bool any = false;
    for (const auto& path : WallpaperIndex::targetPaths(*written)) {
        const PlistDictionary* wroteNode = WallpaperIndex::node(path, *written);
        const auto wroteChoice = wroteNode != nullptr ? WallpaperIndex::desktopChoice(*wroteNode) : std::nullopt;
        if (!wroteChoice || wroteChoice->provider != selection.provider) continue;
        const PlistDictionary* now = WallpaperIndex::node(path, current);
        // A path that no longer exists says nothing about a reset, so it neither counts for one
        // nor against it.
        if (now == nullptr) continue;
        any = true;
        const auto choice = WallpaperIndex::desktopChoice(*now);
        if (!choice || choice->provider != WallpaperIndex::defaultProvider) return false;
    }
    // Stays false when no path could be compared, so a reset is never concluded from nothing.
    return any;
}

// Takes the edited store but puts back the "Idle" part of the current one at changed paths whose
// edited node has the Type "individual". The argument order matters: the first store gives the
// "Idle" parts, the second everything else.
PlistDictionary StoreTransaction::keepingScreenSavers(const PlistDictionary& current, const PlistDictionary& edited) {
    PlistDictionary result = edited;
    for (const auto& path : WallpaperIndex::changedPaths(current, edited)) {
        const PlistDictionary* editedNode = WallpaperIndex::node(path, edited);
        // A node the edit removed or emptied stays that way; adding "Idle" would bring it back.
        if (editedNode == nullptr || editedNode->empty()) continue;
        const auto type = editedNode->find("Type");
        if (type == editedNode->end() || type->second.string() == nullptr || *type->second.string() != "individual")
            continue;
        const PlistDictionary* currentNode = WallpaperIndex::node(path, current);
        if (currentNode == nullptr) continue;
        const auto idle = currentNode->find("Idle");
        if (idle == currentNode->end()) continue;
        PlistDictionary kept = *editedNode;
        kept.insert_or_assign("Idle", idle->second);
        WallpaperIndex::setNode(&kept, path, result);
    }
    return result;
}

// Returns false, with no folder made, when the store already shows the selection. Otherwise it
// settles which original an undo will return, then writes the edited store through the record.
bool StoreTransaction::select(const WallpaperIndex::Selection& selection, platform::PlistDate now,
                              const StoreTransform& original, const Confirm& confirm) const {
    // Taken before the first read, so the store bytes, the journal and the copies judged below
    // belong to one state.
    StoreWriteLock lock(directory_);
    const Bytes storeBytes = files_->readFile(store_);
    const PlistDictionary current = PlistValue::dictionary(storeBytes);
    const auto edited = WallpaperIndex::selecting(selection, current, now);
    if (!edited) return false;
    const Bytes written = PlistValue::binary(Plist(*edited));

    const SelectionRecord record = selectionRecord();
    Journal journalNow = journal();
    std::optional<PlistDictionary> keptOriginal;
    bool stillInEffect = false;
    if (journalNow.selection) {
        const auto& previous = *journalNow.selection;
        // If the earlier original is missing or does not decode, keptOriginal stays empty and the
        // present store is kept as a new original further down.
        if (const auto bytes = record.original(previous)) keptOriginal = decodeDictionary(*bytes);
        if (keptOriginal) {
            // Either sign is enough: the store is byte for byte what was written, or the provider
            // still shows somewhere after the user changed other places.
            stillInEffect = (previous.writtenSHA256 && *previous.writtenSHA256 == sha256(storeBytes)) ||
                            showsProvider(current, previous.provider);
            // Neither in effect nor reset means the user chose something else since, so the old
            // original is out of date. After a reset it stays, or a store of defaults would take
            // its place.
            if (!stillInEffect && !wasReset(previous, current)) keptOriginal.reset();
        }
    }

    // Comes after the early return and the decoding, so a refused or needless selection leaves no
    // folder behind.
    files_->createDirectories(directory_);
    lock.holdFolder();

    if (keptOriginal) {
        auto& recorded = *journalNow.selection;
        if (stillInEffect) {
            // Works out what an undo would give back now, by the same merge as undoSelection, so
            // changes made since the first selection become part of the kept original.
            const PlistDictionary base = original ? original(current) : current;
            const PlistDictionary merged = WallpaperIndex::mergingOriginal(
                *keptOriginal, base, WallpaperIndex::showsAsWallpaper(recorded.provider));
            const PlistDictionary refreshed = keepingScreenSavers(base, merged);
            // An equal original is not rewritten, which keeps its bytes as they were. The name
            // comes from the journal, and one such as "../x.plist" would put the write outside the
            // folder.
            if (!WallpaperIndex::changedPaths(*keptOriginal, refreshed).empty() && isPlainFileName(recorded.original)) {
                const Bytes bytes = PlistValue::binary(Plist(refreshed));
                files_->writeAtomically(directory_ / recorded.original, bytes);
                recorded.originalSHA256 = sha256(bytes);
            }
        }
        // Must follow the merge above, which still needs the previous provider to tell the
        // selection's own nodes from the user's.
        recorded.provider = selection.provider();
    } else {
        // The raw bytes are kept unless the transform really changes a path, since encoding them
        // again would turn an XML store into a binary one and undo could not return it exactly.
        Bytes content = storeBytes;
        if (original) {
            const PlistDictionary transformed = original(current);
            if (!WallpaperIndex::changedPaths(current, transformed).empty())
                content = PlistValue::binary(Plist(transformed));
        }
        journalNow.selection = record.keepOriginal(selection.provider(), content);
    }
    record.select(journalNow, written, [&](std::span<const std::uint8_t> bytes, const std::string& reason) {
        (void)writeLocked(bytes, storeBytes, reason, confirm);
    });
    return true;
}

// Collects the facts and callbacks from which the record picks the way back: the exact original,
// or a merge that keeps later changes.
StoreTransaction::UndoOutcome StoreTransaction::undoSelection(const Confirm& confirm) const {
    StoreWriteLock lock(directory_);
    const Journal journalNow = journal();
    if (!journalNow.selection) return UndoOutcome::nothing;
    const Journal::Selection selection = *journalNow.selection;

    const Bytes storeBytes = files_->readFile(store_);
    const PlistDictionary store = PlistValue::dictionary(storeBytes);
    const SelectionRecord record = selectionRecord();
    return record.giveBack(
        selection, storeBytes,
        {
            .stillChosen = showsProvider(store, selection.provider),
            .untouched =
                [&](const std::string& digest) {
                    // Equal content counts as untouched even when the bytes differ, as when the
                    // store was rewritten in another plist format; a hash alone would miss that.
                    const auto writtenBytes = record.copy(selection.written);
                    const auto writtenStore = writtenBytes ? decodeDictionary(*writtenBytes) : std::nullopt;
                    return (selection.writtenSHA256 && *selection.writtenSHA256 == digest) ||
                           (writtenStore && PlistValue::equal(PlistValue::normalized(Plist(*writtenStore)),
                                                              PlistValue::normalized(Plist(store))));
                },
            .merging =
                [&](const Bytes& originalBytes) {
                    const PlistDictionary merged =
                        WallpaperIndex::mergingOriginal(PlistValue::dictionary(originalBytes), store,
                                                        WallpaperIndex::showsAsWallpaper(selection.provider));
                    return PlistValue::binary(Plist(keepingScreenSavers(store, merged)));
                },
            .write = [&](std::span<const std::uint8_t> bytes,
                         const std::string& reason) { (void)writeLocked(bytes, storeBytes, reason, confirm); },
        });
}

}  // namespace vorlith
