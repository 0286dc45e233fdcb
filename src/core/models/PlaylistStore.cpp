/*
 * Keeps playlists and the rotation state of each display in memory and writes both together to
 * playlists.json after a change. Loading replaces the contents, and a file that cannot be decoded
 * is moved aside so the store starts empty. When items leave a sequential playlist, its rotations
 * move on to the next remaining item. That step needs the old item order, so it runs before the
 * playlist itself is changed.
 */
#include "core/models/PlaylistStore.h"

#include "core/models/CoreLog.h"
#include "core/models/StoreCoding.h"
#include "core/models/StoreFields.h"
#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

namespace vorlith {

namespace {

bool contains(const std::vector<Uuid>& ids, const Uuid& id) { return std::ranges::find(ids, id) != ids.end(); }

// All or nothing: a single unreadable state throws, and the states read before it are lost with
// the local map.
PlaylistStore::Rotations decodeRotations(const platform::JsonValue& object) {
    if (!object.isObject()) object.fail("expected an object, found " + object.typeName());
    PlaylistStore::Rotations rotations;
    for (const auto& key : object.keys()) rotations.emplace(key, RotationState::fromJson(object[key]));
    return rotations;
}

}  // namespace

// Only the clock's address is kept, so the clock must outlive the store.
PlaylistStore::PlaylistStore(AppPaths paths, const platform::Clock& clock) : paths_(std::move(paths)), clock_(&clock) {}

void PlaylistStore::load() {
    // Emptied first, so both early returns below leave an empty store and not the previous
    // contents.
    contents_ = Contents();
    const auto file = paths_.root / "playlists.json";
    if (!storefields::fileIsThere(file)) return;

    Decoded decoded;
    try {
        decoded = decode(platform::readFile(file, storefields::kMaxStoreFileBytes));
    } catch (const Error& failure) {
        // Moving the file keeps its content, which the next save to the same path would replace.
        // If the move fails too, that is only logged, and loading still ends with an empty store.
        try {
            const auto movedTo = moveAsideCorruptFile();
            coreLog().error("playlists.json is corrupt ({}); moved to {}, starting empty", failure.what(),
                            movedTo.filename().string());
        } catch (const Error& moveError) {
            coreLog().error("playlists.json is corrupt ({}) and can't be moved aside ({}); starting empty",
                            failure.what(), moveError.what());
        }
        return;
    }
    // Not fatal: the playlists were read and are kept, and only the rotations start over.
    if (decoded.rotationsError) {
        coreLog().error("playlists.json has unreadable rotation states ({}); starting them over",
                        *decoded.rotationsError);
    }
    contents_ = std::move(decoded.contents);
}

// Writes the complete contents each time, so a method that touches both playlists and rotations
// finishes both before calling this once.
void PlaylistStore::save() const { StoreCoding::write(encode(contents_), paths_.root / "playlists.json"); }

// Returns a copy of the first match; editing it changes nothing until it is passed to update.
std::optional<Playlist> PlaylistStore::playlist(const Uuid& id) const {
    const auto& playlists = contents_.playlists;
    const auto found = std::ranges::find(playlists, id, &Playlist::id);
    if (found == playlists.end()) return std::nullopt;
    return *found;
}

void PlaylistStore::add(const Playlist& playlist) {
    contents_.playlists.push_back(withoutDuplicateItems(playlist));
    save();
}

void PlaylistStore::update(const Playlist& playlist) {
    auto& playlists = contents_.playlists;
    const auto found = std::ranges::find(playlists, playlist.id, &Playlist::id);
    // An unknown playlist is neither added nor written.
    if (found == playlists.end()) return;
    const auto index = static_cast<std::size_t>(found - playlists.begin());

    // Cleaned before the rotations are continued, as they must be matched against the items that
    // will really be stored.
    Playlist cleaned = withoutDuplicateItems(playlist);
    // A shuffled rotation drops vanished items from its round by itself.
    if (cleaned.order == PlaylistOrder::sequential)
        continueRotations(playlists[index], cleaned.itemIDs, clock_->wallNow());
    // Must come after the rotations were continued: the old order lives only in this element, and
    // without it there is no telling which item came next.
    playlists[index] = std::move(cleaned);
    save();
}

void PlaylistStore::remove(const Uuid& id) {
    std::erase_if(contents_.playlists, [&](const Playlist& playlist) { return playlist.id == id; });
    // States are stored under their own keys, so those belonging to the playlist have to be
    // removed separately or they would stay in the file for good.
    std::erase_if(contents_.rotations, [&](const auto& entry) { return RotationKey::belongsTo(entry.first, id); });
    save();
}

void PlaylistStore::removeItemEverywhere(const Uuid& item) {
    const Date now = clock_->wallNow();
    // A first pass, while the item is still in every list, moves sequential rotations past it.
    // Erasing it first would lose its position and so its successor.
    for (const auto& playlist : contents_.playlists) {
        if (playlist.order != PlaylistOrder::sequential || !contains(playlist.itemIDs, item)) continue;
        std::vector<Uuid> kept = playlist.itemIDs;
        std::erase(kept, item);
        continueRotations(playlist, kept, now);
    }
    for (auto& playlist : contents_.playlists) {
        std::erase(playlist.itemIDs, item);
        for (auto& slot : playlist.timeSlots) {
            if (slot.itemID == item) slot.itemID.reset();
        }
    }
    // Sequential rotations showing the item have already moved on. A shuffled one only loses its
    // current item here, with no successor chosen.
    for (auto& [key, state] : contents_.rotations) {
        std::erase(state.upcoming, item);
        if (state.currentItemID == item) state.currentItemID.reset();
    }
    save();
}

// An empty state deletes the entry, and deleting an unknown key does no harm. The file is written
// either way.
void PlaylistStore::setRotation(const std::optional<RotationState>& state, const std::string& key) {
    if (state) {
        contents_.rotations.insert_or_assign(key, *state);
    } else {
        contents_.rotations.erase(key);
    }
    save();
}

std::vector<std::uint8_t> PlaylistStore::encode(const Contents& contents) {
    nlohmann::json playlists = nlohmann::json::array();
    for (const auto& playlist : contents.playlists) playlists.push_back(playlist.toJson());
    // Begun as an object, so that a store without rotations writes {} and not null.
    nlohmann::json rotations = nlohmann::json::object();
    for (const auto& [key, state] : contents.rotations) rotations[key] = state.toJson();
    return StoreCoding::encode({{"playlists", std::move(playlists)}, {"rotations", std::move(rotations)}});
}

PlaylistStore::Decoded PlaylistStore::decode(std::span<const std::uint8_t> bytes) {
    const auto document = platform::JsonDocument::parse(bytes);
    const auto root = document.root();
    if (!root.isObject()) root.fail("expected an object, found " + root.typeName());

    Decoded decoded;
    // The playlists are required and one bad playlist fails the whole file, while rotations may be
    // missing or unreadable.
    for (const auto& element : root["playlists"].elements()) {
        decoded.contents.playlists.push_back(Playlist::fromJson(element));
    }
    if (auto rotations = storefields::present(root, "rotations")) {
        try {
            decoded.contents.rotations = decodeRotations(*rotations);
        } catch (const platform::JsonError& error) {
            decoded.rotationsError = error.what();
        }
    }
    return decoded;
}

Playlist PlaylistStore::withoutDuplicateItems(const Playlist& playlist) {
    Playlist copy = playlist;
    std::unordered_set<Uuid> seen;
    // Inserting fails for an identifier seen before, so the first occurrence stays and the order
    // holds: A, B, A becomes A, B.
    std::erase_if(copy.itemIDs, [&](const Uuid& id) { return !seen.insert(id).second; });
    return copy;
}

void PlaylistStore::continueRotations(const Playlist& old, const std::vector<Uuid>& kept, Date now) {
    const auto& oldItems = old.itemIDs;
    for (auto& [key, state] : contents_.rotations) {
        if (!RotationKey::belongsTo(key, old.id)) continue;
        // A rotation moves only if its current item is being dropped; without a current item, or
        // with one that stays, it is left untouched.
        if (!state.currentItemID || contains(kept, *state.currentItemID)) continue;
        const auto position = std::ranges::find(oldItems, *state.currentItemID);
        if (position == oldItems.end()) continue;

        // The items after the current one, then from the start up to it.
        std::optional<Uuid> successor;
        const auto start = static_cast<std::size_t>(position - oldItems.begin());
        // With A, B, C, D, current item C and only A and B kept, step 1 tries D and step 2 wraps
        // to index (2 + 2) % 4 = 0 and picks A. If no item is kept, the successor stays empty.
        for (std::size_t step = 1; step < oldItems.size(); ++step) {
            const Uuid& candidate = oldItems[(start + step) % oldItems.size()];
            if (contains(kept, candidate)) {
                successor = candidate;
                break;
            }
        }
        // The upcoming items carry over unchanged, and the date becomes the time of this change.
        state = RotationState{successor, state.upcoming, now};
    }
}

// The time comes from the store's clock, so a fixed clock gives a predictable name.
std::filesystem::path PlaylistStore::moveAsideCorruptFile() const {
    return StoreCoding::moveAside(paths_.root / "playlists.json", clock_->wallNow());
}

}  // namespace vorlith
