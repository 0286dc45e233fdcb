/*
 * Keeps the user's playlists and the displays that play them in step. An edit copies the playlist
 * held by playlistStore_, changes the copy, and goes on to writePlaylist when the copy differs;
 * that updates the store, publishes its list through playlists and recomputes. Which display plays
 * which playlist is recorded in settings, not in the playlist, so applying one changes settings
 * alone, and deleting one may have to change both. Lookups for the interface read the published
 * list, while edits start from the store.
 */
#include "app/model/AppModel.h"

#include "platform/base/Text.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <map>
#include <set>

namespace vorlith {

namespace {

constexpr std::string_view kCreateFailedTitle = "无法新建播放列表";
constexpr std::string_view kSaveFailedTitle = "无法保存播放列表";
constexpr std::string_view kDeleteFailedTitle = "无法删除播放列表";

// Keeps the first occurrence of each id and the order of the rest: {a, b, a} becomes {a, b}. The
// set answers whether an id was seen, since it could not keep the caller's order itself.
std::vector<Uuid> withoutRepeats(const std::vector<Uuid>& ids) {
    std::vector<Uuid> result;
    std::set<Uuid> seen;
    for (const auto& id : ids) {
        if (seen.insert(id).second) result.push_back(id);
    }
    return result;
}

}  // namespace

std::optional<Playlist> AppModel::playlist(const Uuid& id) const {
    auto found =
        std::find_if(playlists->begin(), playlists->end(), [&](const Playlist& list) { return list.id == id; });
    if (found == playlists->end()) return std::nullopt;
    return *found;
}

std::vector<WallpaperItem> AppModel::wallpapers(const Playlist& list) const {
    // The map points into items rather than copying, so items must not change while this runs. The
    // wallpapers returned are copies and outlive it.
    std::map<Uuid, const WallpaperItem*> byID;
    for (const auto& item : items.get()) byID.emplace(item.id, &item);
    std::vector<WallpaperItem> result;
    for (const auto& id : list.itemIDs) {
        auto found = byID.find(id);
        // An id whose item is gone from the library is skipped here but stays in the playlist. An
        // id listed twice gives its item twice.
        if (found != byID.end()) result.push_back(*found->second);
    }
    return result;
}

// Looks at connected displays; an offline display whose saved configuration names the playlist is
// not reported.
std::vector<DisplayInfo> AppModel::displaysUsingPlaylist(const Uuid& playlistID) const {
    std::vector<DisplayInfo> result;
    for (const auto& display : displays.get()) {
        if (config(display).playlistID == playlistID) result.push_back(display);
    }
    return result;
}

bool AppModel::canShowNextWallpaper(const Playlist& list) const {
    auto shown = wallpapers(list);
    auto playable = std::count_if(shown.begin(), shown.end(),
                                  [&](const WallpaperItem& item) { return entries_.contains(item.id); });
    return playable >= 2;
}

bool AppModel::canShowNextWallpaper() const {
    return std::any_of(displays->begin(), displays->end(), [&](const DisplayInfo& display) {
        auto playlistID = config(display).playlistID;
        if (!playlistID) return false;
        auto list = playlist(*playlistID);
        // A time-of-day playlist shows what the clock says; there is nothing to skip to.
        if (!list || list->mode != PlaylistMode::interval) return false;
        // Both conditions are needed: the display must have a current playlist item, and there
        // must be a second playable one to move to.
        return playlistItemIDs->contains(display.id) && canShowNextWallpaper(*list);
    });
}

std::string AppModel::newPlaylistName() const {
    std::set<std::string, std::less<>> names;
    for (const auto& list : playlists.get()) names.insert(list.name);
    // The loop ends because the names are finite: with n playlists, a free number turns up within
    // n + 1 tries. With 1 and 3 taken the answer is 2. The candidate is translated first, so names
    // are compared in the current language.
    for (long long number = 1;; ++number) {
        auto candidate = tr("播放列表 %lld", number);
        if (!names.contains(candidate)) return candidate;
    }
}

std::optional<Uuid> AppModel::createPlaylist(std::string_view name, const std::vector<Uuid>& itemIDs) {
    auto cleanName = std::string(platform::trimmed(name, platform::kAsciiWhiteSpace));
    Playlist made;
    made.id = Uuid::random();
    made.name = cleanName.empty() ? newPlaylistName() : std::move(cleanName);
    made.itemIDs = withoutRepeats(itemIDs);
    made.mode = PlaylistMode::interval;
    made.interval = 900;
    made.order = PlaylistOrder::sequential;
    made.waitForVideoEnd = false;
    made.advanceOnUnlock = false;
    made.syncDisplays = true;
    made.timeSlots = TimeSlot::defaults();
    try {
        playlistStore_.add(made);
    } catch (const std::exception& error) {
        // The store keeps the playlist in memory; the next write saves it.
        showAlert(kCreateFailedTitle, error);
    }
    // Published on failure too, because the store may hold the new playlist even when the write
    // threw.
    playlists.set(playlistStore_.playlists());
    recompute();
    // The store decides the result, not the exception, so a failed save can still return an id.
    if (!playlistStore_.playlist(made.id)) return std::nullopt;
    return made.id;
}

// Shared last step of the edits. The caller passes a complete playlist, which replaces the stored
// one, and the list is published whether or not the write succeeded.
void AppModel::writePlaylist(const Playlist& edited, std::string_view failureTitle) {
    try {
        playlistStore_.update(edited);
    } catch (const std::exception& error) {
        showAlert(failureTitle, error);
    }
    playlists.set(playlistStore_.playlists());
    recompute();
}

void AppModel::renamePlaylist(const Uuid& playlistID, std::string_view name) {
    auto cleanName = platform::trimmed(name, platform::kAsciiWhiteSpace);
    if (cleanName.empty()) return;
    auto stored = playlistStore_.playlist(playlistID);
    // Compared after trimming, so adding spaces around the present name causes no write.
    if (!stored || stored->name == cleanName) return;
    auto edited = *stored;
    edited.name = std::string(cleanName);
    writePlaylist(edited, kSaveFailedTitle);
}

void AppModel::deletePlaylist(const Uuid& playlistID) {
    // Searches the saved configurations, not the connected displays, and skips the settings write
    // when none names the playlist.
    bool inUse = std::any_of(settings->displays.begin(), settings->displays.end(),
                             [&](const auto& entry) { return entry.second.playlistID == playlistID; });
    if (inUse) {
        // Displays not connected now lose it too: a reconnected display must not name a
        // playlist that is gone.
        auto next = settings.get();
        for (auto& [displayID, config] : next.displays) {
            if (config.playlistID == playlistID) config.playlistID.reset();
        }
        settings.set(std::move(next));
        saveSettings();
        recompute();
    }
    try {
        // Removed after the settings let go of it, so no recompute here sees a configuration
        // naming a playlist already removed.
        playlistStore_.remove(playlistID);
    } catch (const std::exception& error) {
        showAlert(kDeleteFailedTitle, error);
    }
    playlists.set(playlistStore_.playlists());
    recompute();
}

void AppModel::addItems(const std::vector<Uuid>& itemIDs, const Uuid& playlistID) {
    auto stored = playlistStore_.playlist(playlistID);
    if (!stored) return;
    auto edited = *stored;
    for (const auto& id : itemIDs) {
        // Searches the growing copy, so repeats inside itemIDs are caught as well: adding {c, b,
        // c} to {b} gives {b, c}.
        if (std::find(edited.itemIDs.begin(), edited.itemIDs.end(), id) == edited.itemIDs.end()) {
            edited.itemIDs.push_back(id);
        }
    }
    if (edited == *stored) return;
    writePlaylist(edited, kSaveFailedTitle);
}

void AppModel::removeItem(const Uuid& itemID, const Uuid& playlistID) {
    auto stored = playlistStore_.playlist(playlistID);
    if (!stored) return;
    auto edited = *stored;
    // Drops every occurrence, then empties the time slots that name the item, which would
    // otherwise still point to it.
    std::erase(edited.itemIDs, itemID);
    for (auto& slot : edited.timeSlots) {
        if (slot.itemID == itemID) slot.itemID.reset();
    }
    if (edited == *stored) return;
    writePlaylist(edited, kSaveFailedTitle);
}

void AppModel::moveItem(const Uuid& itemID, const Uuid& targetID, const Uuid& playlistID) {
    auto stored = playlistStore_.playlist(playlistID);
    if (!stored || itemID == targetID) return;
    auto edited = *stored;
    auto& ids = edited.itemIDs;
    auto from = std::find(ids.begin(), ids.end(), itemID);
    auto to = std::find(ids.begin(), ids.end(), targetID);
    if (from == ids.end() || to == ids.end()) return;
    // The index is taken before the erase, which invalidates both iterators. Moving a onto c in
    // {a, b, c, d} notes index 2, leaves {b, c, d}, and inserts to give {b, c, a, d}. An old last
    // index equals the new size, which is still a valid place to insert.
    auto targetIndex = to - ids.begin();
    ids.erase(from);
    ids.insert(ids.begin() + targetIndex, itemID);
    if (edited == *stored) return;
    writePlaylist(edited, kSaveFailedTitle);
}

void AppModel::applyPlaylist(const Uuid& playlistID, const std::string& displayID) {
    updateConfig(displayID, false, [&](DisplayConfig& config) {
        config.playlistID = playlistID;
        // A display has either a playlist or a single wallpaper as its source, so setting one
        // clears the other.
        config.wallpaperID.reset();
    });
}

void AppModel::applyPlaylistToAll(const Uuid& playlistID) {
    updateSettings(false, [&](AppSettings& next) {
        for (const auto& display : displays.get()) {
            // try_emplace leaves an existing entry alone, so its volume and other options survive;
            // the defaults serve a display with no entry yet.
            auto [entry, inserted] = next.displays.try_emplace(display.id, DisplayConfig::defaults(display.isPrimary));
            entry->second.playlistID = playlistID;
            entry->second.wallpaperID.reset();
        }
    });
}

void AppModel::showNextWallpaper() { rotation_->advanceAll(); }

void AppModel::showNextWallpaper(const std::string& displayID) { rotation_->advance(displayID); }

// General edit for fields without a method of their own. The change works on a copy, and leaving
// that copy equal to the stored playlist means no write and no recompute.
void AppModel::editPlaylist(const Uuid& playlistID, const std::function<void(Playlist&)>& change) {
    auto stored = playlistStore_.playlist(playlistID);
    if (!stored) return;
    auto edited = *stored;
    change(edited);
    if (edited == *stored) return;
    writePlaylist(edited, kSaveFailedTitle);
}

}  // namespace vorlith
