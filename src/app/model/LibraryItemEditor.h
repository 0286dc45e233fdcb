#pragma once

#include "core/models/AppPaths.h"
#include "core/models/LibraryStore.h"
#include "core/models/Playlist.h"
#include "core/models/PlaylistStore.h"
#include "core/models/WallpaperItem.h"
#include "platform/log/Logger.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/values/Uuid.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace vorlith {

// Renames, deletes and reveals library items. A delete takes the item out of every
// playlist first, then removes its files once no still is being written into its folder,
// and puts the playlists back when the library refuses. Main thread only.
class LibraryItemEditor {
public:
    struct Dependencies {
        platform::Scheduler& scheduler;
        AppPaths paths;
        LibraryStore& library;
        PlaylistStore& playlists;
        // Shows a path in the file manager; none reveals nothing (a process that is not the
        // application itself).
        std::function<void(const std::filesystem::path&)> revealFile = {};
        // Whether a still of the item is being written into its folder now.
        std::function<bool(const Uuid&)> isWritingStill = {};
        // The first step of a delete after the playlists: nothing may show the item any
        // more when its files go.
        std::function<void(const Uuid&)> letGo = {};
        // The playlist store changed.
        std::function<void()> onPlaylistsChange = {};
        // The playlists were put back as they were: the displays may play the item again.
        std::function<void()> onPlaylistsRestored = {};
        // The library store changed, or a change of it was refused.
        std::function<void()> onLibraryChange = {};
        // The item left the library: whatever refers to it is forgotten.
        std::function<void(const Uuid&)> onItemGone = {};
        std::function<void(std::string_view title, const std::exception& error)> showAlert = {};
        platform::Logger log;
    };

    // How often a delete looks again whether the item's still writes have ended, and how
    // many times before it goes on regardless: a write that hangs must not keep the item
    // forever.
    static constexpr auto kStillWriteCheckInterval = std::chrono::milliseconds(100);
    static constexpr int kStillWriteChecks = 100;

    explicit LibraryItemEditor(Dependencies dependencies);
    LibraryItemEditor(const LibraryItemEditor&) = delete;
    LibraryItemEditor& operator=(const LibraryItemEditor&) = delete;

    // Gives the item a new name, trimmed of white space at both ends. An empty name, the
    // current name or an item that left the library changes nothing.
    void rename(const WallpaperItem& item, std::string_view name);
    // Deletes the item with its playlist places and time slots. When the library refuses,
    // the item goes back into its playlists and an alert says why. Only the item's own
    // folder is deleted; links in it are removed, never followed.
    void deleteItem(const WallpaperItem& item);
    // Deletes each item in turn, as `deleteItem` does.
    void deleteItems(const std::vector<WallpaperItem>& items);
    // Whether a delete of the item waits for its still writes.
    bool isDeleting(const Uuid& itemID) const { return pendingDeletes_.contains(itemID); }
    // Shows the item's file, or its folder for an item without one (a web address), in the
    // file manager.
    void reveal(const WallpaperItem& item);

private:
    // What `reveal` selects.
    std::filesystem::path revealedPath(const WallpaperItem& item) const;
    // The part of a delete that touches the item's files: waits (without blocking the main
    // thread) while a still of the item is being written into its folder, then removes it.
    void removeDeletedItem(const Uuid& itemID, std::vector<Playlist> snapshot, int checksLeft);
    // Puts the items and time slots of the playlists in `snapshot` back as they were.
    void restorePlaylistMemberships(const std::vector<Playlist>& snapshot);

    platform::Scheduler& scheduler_;
    AppPaths paths_;
    LibraryStore& library_;
    PlaylistStore& playlists_;
    std::function<void(const std::filesystem::path&)> revealFile_;
    std::function<bool(const Uuid&)> isWritingStill_;
    std::function<void(const Uuid&)> letGo_;
    std::function<void()> onPlaylistsChange_;
    std::function<void()> onPlaylistsRestored_;
    std::function<void()> onLibraryChange_;
    std::function<void(const Uuid&)> onItemGone_;
    std::function<void(std::string_view, const std::exception&)> showAlert_;
    platform::Logger log_;

    // Deletes waiting for still writes of their item to end, by item id.
    std::map<Uuid, platform::Timer> pendingDeletes_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
