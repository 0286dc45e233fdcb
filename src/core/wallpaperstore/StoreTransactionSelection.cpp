// The extension selection of StoreTransaction: keeping the store from before the
// selection, writing the selection, and undoing it without undoing the user's later
// changes.

#include "core/wallpaperstore/StoreTransaction.h"

#include "core/wallpaperstore/StoreWriteLock.h"
#include "core/wallpaperstore/WallpaperStoreError.h"

namespace vorlith {

namespace {

bool showsProvider(const PlistDictionary& store, const std::string& provider) {
    for (const auto& path : WallpaperIndex::targetPaths(store)) {
        const PlistDictionary* node = WallpaperIndex::node(path, store);
        if (node == nullptr) continue;
        const auto choice = WallpaperIndex::desktopChoice(*node);
        if (choice && choice->provider == provider) return true;
    }
    return false;
}

std::optional<PlistDictionary> decodeDictionary(std::span<const std::uint8_t> bytes) {
    try {
        return PlistValue::dictionary(bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<Bytes> StoreTransaction::readSelectionFile(const std::optional<std::string>& name) const {
    // The names come from the journal: only plain names inside the folder are read.
    if (!name || !isPlainFileName(*name)) return std::nullopt;
    return readIfPresent(directory_ / *name);
}

std::optional<Bytes> StoreTransaction::usableOriginal(const Journal::Selection& selection) const {
    auto bytes = readSelectionFile(selection.original);
    if (!bytes || sha256(*bytes) != selection.originalSHA256) return std::nullopt;
    const auto store = decodeDictionary(*bytes);
    if (!store || WallpaperIndex::targetPaths(*store).empty()) return std::nullopt;
    return bytes;
}

std::optional<StoreTransaction::SelectionStores> StoreTransaction::selectionStores() const {
    const Journal current = journal();
    if (!current.selection) return std::nullopt;
    auto original = usableOriginal(*current.selection);
    if (!original) return std::nullopt;
    return SelectionStores{std::move(*original), readSelectionFile(current.selection->written)};
}

bool StoreTransaction::wasReset(const Journal::Selection& selection, const PlistDictionary& current) const {
    const auto bytes = readSelectionFile(selection.written);
    const auto written = bytes ? decodeDictionary(*bytes) : std::nullopt;
    if (!written) return false;
    bool any = false;
    for (const auto& path : WallpaperIndex::targetPaths(*written)) {
        const PlistDictionary* wroteNode = WallpaperIndex::node(path, *written);
        const auto wroteChoice = wroteNode != nullptr ? WallpaperIndex::desktopChoice(*wroteNode) : std::nullopt;
        if (!wroteChoice || wroteChoice->provider != selection.provider) continue;
        const PlistDictionary* now = WallpaperIndex::node(path, current);
        if (now == nullptr) continue;
        any = true;
        const auto choice = WallpaperIndex::desktopChoice(*now);
        if (!choice || choice->provider != WallpaperIndex::defaultProvider) return false;
    }
    return any;
}

PlistDictionary StoreTransaction::keepingScreenSavers(const PlistDictionary& current, const PlistDictionary& edited) {
    PlistDictionary result = edited;
    for (const auto& path : WallpaperIndex::changedPaths(current, edited)) {
        const PlistDictionary* editedNode = WallpaperIndex::node(path, edited);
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

void StoreTransaction::endSelection(const Journal::Selection& selection) const {
    // The copies go only once the journal no longer names them: a failed save keeps the
    // selection whole.
    Journal current = journal();
    current.selection.reset();
    save(current);
    if (isPlainFileName(selection.original)) (void)files_->remove(directory_ / selection.original);
    if (selection.written && isPlainFileName(*selection.written)) (void)files_->remove(directory_ / *selection.written);
}

bool StoreTransaction::select(const WallpaperIndex::Selection& selection, platform::PlistDate now,
                              const StoreTransform& original, const Confirm& confirm) const {
    StoreWriteLock lock(directory_);
    const Bytes storeBytes = files_->readFile(store_);
    const PlistDictionary current = PlistValue::dictionary(storeBytes);
    const auto edited = WallpaperIndex::selecting(selection, current, now);
    if (!edited) return false;
    const Bytes written = PlistValue::binary(Plist(*edited));

    Journal journalNow = journal();
    std::optional<PlistDictionary> keptOriginal;
    bool stillInEffect = false;
    if (journalNow.selection) {
        const auto& previous = *journalNow.selection;
        if (const auto bytes = usableOriginal(previous)) keptOriginal = decodeDictionary(*bytes);
        if (keptOriginal) {
            stillInEffect = (previous.writtenSHA256 && *previous.writtenSHA256 == sha256(storeBytes)) ||
                            showsProvider(current, previous.provider);
            if (!stillInEffect && !wasReset(previous, current)) keptOriginal.reset();
        }
    }

    files_->createDirectories(directory_);
    lock.holdFolder();

    if (keptOriginal) {
        auto& record = *journalNow.selection;
        if (stillInEffect) {
            const PlistDictionary base = original ? original(current) : current;
            const PlistDictionary merged =
                WallpaperIndex::mergingOriginal(*keptOriginal, base, WallpaperIndex::showsAsWallpaper(record.provider));
            const PlistDictionary refreshed = keepingScreenSavers(base, merged);
            if (!WallpaperIndex::changedPaths(*keptOriginal, refreshed).empty() && isPlainFileName(record.original)) {
                const Bytes bytes = PlistValue::binary(Plist(refreshed));
                files_->writeAtomically(directory_ / record.original, bytes);
                record.originalSHA256 = sha256(bytes);
            }
        }
        record.provider = selection.provider();
    } else {
        // The previous original copy is not deleted first: the atomic write replaces it, so
        // a failure on the way leaves it in place.
        Bytes content = storeBytes;
        if (original) {
            const PlistDictionary transformed = original(current);
            if (!WallpaperIndex::changedPaths(current, transformed).empty())
                content = PlistValue::binary(Plist(transformed));
        }
        const std::filesystem::path originalFile = directory_ / kSelectionOriginalName;
        files_->writeAtomically(originalFile, content);
        const Bytes readBack = files_->readFile(originalFile);
        journalNow.selection = Journal::Selection{selection.provider(), kSelectionOriginalName, sha256(readBack),
                                                  std::nullopt, std::nullopt};
    }
    save(journalNow);

    (void)writeLocked(written, storeBytes, "select " + selection.provider(), confirm);

    files_->writeAtomically(directory_ / kSelectionWrittenName, written);
    Journal after = journal();
    if (after.selection) {
        after.selection->written = kSelectionWrittenName;
        after.selection->writtenSHA256 = sha256(written);
    }
    save(after);
    return true;
}

StoreTransaction::UndoOutcome StoreTransaction::undoSelection(const Confirm& confirm) const {
    StoreWriteLock lock(directory_);
    const Journal journalNow = journal();
    if (!journalNow.selection) return UndoOutcome::nothing;
    const Journal::Selection selection = *journalNow.selection;

    const Bytes storeBytes = files_->readFile(store_);
    const PlistDictionary store = PlistValue::dictionary(storeBytes);
    const std::string storeDigest = sha256(storeBytes);

    if (storeDigest == selection.originalSHA256 || !showsProvider(store, selection.provider)) {
        endSelection(selection);
        return UndoOutcome::nothing;
    }
    const auto originalBytes = usableOriginal(selection);
    if (!originalBytes) {
        endSelection(selection);
        throw WallpaperStoreError::originalUnreadable();
    }

    const auto writtenBytes = readSelectionFile(selection.written);
    const auto writtenStore = writtenBytes ? decodeDictionary(*writtenBytes) : std::nullopt;
    const bool untouched = (selection.writtenSHA256 && *selection.writtenSHA256 == storeDigest) ||
                           (writtenStore && PlistValue::equal(PlistValue::normalized(Plist(*writtenStore)),
                                                              PlistValue::normalized(Plist(store))));
    const std::string reason = "undo " + selection.provider;
    if (untouched) {
        (void)writeLocked(*originalBytes, storeBytes, reason, confirm);
        endSelection(selection);
        return UndoOutcome::exact;
    }

    const PlistDictionary originalStore = PlistValue::dictionary(*originalBytes);
    const PlistDictionary merged =
        WallpaperIndex::mergingOriginal(originalStore, store, WallpaperIndex::showsAsWallpaper(selection.provider));
    const PlistDictionary kept = keepingScreenSavers(store, merged);
    (void)writeLocked(PlistValue::binary(Plist(kept)), storeBytes, reason, confirm);
    endSelection(selection);
    return UndoOutcome::merged;
}

}  // namespace vorlith
