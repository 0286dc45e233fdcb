#pragma once

#include "app/model/AppModel.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorlith {

// One entry of a context menu, whatever draws it.
struct MenuEntry {
    enum class Kind { command, separator };
    Kind kind = Kind::command;
    std::string title = {};
    bool enabled = true;
    bool destructive = false;
    std::function<void()> action = {};
};

// The playlists page's rules apart from any toolkit: the sidebar's rows and menus, the
// selection rule, creating, and the rename and delete dialogs. The selection belongs to
// the library window, so it survives switching pages.
class PlaylistsPageModel {
public:
    struct Row {
        Uuid id;
        std::string name;
        // "%lld 张 · %@": the wallpapers still in the library and the mode.
        std::string detail;
        bool isTimeOfDay = false;
        // Some connected display has it in its configuration.
        bool isInUse = false;
    };

    // `model` and `selection` must outlive the page model.
    PlaylistsPageModel(AppModel& model, std::optional<Uuid>& selection);

    AppModel& model() const { return model_; }
    std::optional<Uuid>& selection() { return selection_; }
    std::vector<Row> rows() const;
    std::vector<MenuEntry> menu(const Playlist& playlist);
    // The selected playlist, when it still exists.
    std::optional<Playlist> selectedPlaylist() const;

    // Keeps a selection that still exists, else selects the first playlist (or none).
    void selectFirstIfNeeded();
    // Runs the rule when the ordered playlist ids changed since the last call; the first
    // call only notes them (the page runs the rule itself when shown).
    void playlistsChanged();

    // "plus" and the empty state's button: a new playlist with the next free name, selected.
    void create();
    // "minus" and the Delete key: asks about the selected playlist, when there is one.
    void askDeleteSelected();
    bool canDeleteSelected() const { return selectedPlaylist().has_value(); }

    void beginRename(const Playlist& playlist);
    void confirmRename();
    std::string deleteTitle() const;
    std::string deleteMessage() const;
    void confirmDelete();

    std::optional<Playlist> renaming;
    std::string newName;
    std::optional<Playlist> deleting;

private:
    AppModel& model_;
    std::optional<Uuid>& selection_;
    std::optional<std::vector<Uuid>> seenIDs_;
};

// The add-wallpapers sheet's picks and its add button.
class AddWallpapersSheetModel {
public:
    AddWallpapersSheetModel(AppModel& model, Playlist playlist) : model_(model), playlist_(std::move(playlist)) {}

    const Playlist& playlist() const { return playlist_; }
    std::string title() const;
    bool isInPlaylist(const Uuid& itemID) const;
    bool isPicked(const Uuid& itemID) const { return selection_.contains(itemID); }
    // A wallpaper the playlist holds cannot be picked.
    void toggle(const Uuid& itemID);
    std::string addTitle() const;
    bool canAdd() const { return !selection_.empty(); }
    // Appends the picks in library order; the sheet closes after, whatever the outcome.
    void add();

private:
    AppModel& model_;
    Playlist playlist_;
    std::set<Uuid> selection_;
};

// A drop of text on a playlist tile: a wallpaper id in its textual form moves that
// wallpaper to the tile's place. False (nothing changed) for anything else.
bool dropOnPlaylistTile(AppModel& model, std::string_view droppedText, const Uuid& targetID, const Uuid& playlistID);

}  // namespace vorlith
