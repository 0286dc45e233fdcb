/*
 * Turns the model's playlists and displays into rows, menu entries and dialog texts, and hands a
 * person's choices back to the model. Rename and delete take two steps: the first parks a copy of
 * the playlist in `renaming` or `deleting`, and the confirm step acts on that copy's id. The
 * selection is only an id, looked up afresh on each use, so it may name a playlist that is gone.
 * The add sheet collects its picks in a set and sends them to the model in one call.
 */
#include "app/views/PlaylistsPageModel.h"

#include "platform/i18n/Localization.h"

#include <algorithm>

namespace vorlith {

PlaylistsPageModel::PlaylistsPageModel(AppModel& model, std::optional<Uuid>& selection)
    : model_(model), selection_(selection) {}

std::vector<PlaylistsPageModel::Row> PlaylistsPageModel::rows() const {
    std::vector<Row> rows;
    for (const auto& list : model_.playlists.get()) {
        const auto count = static_cast<long long>(model_.wallpapers(list).size());
        rows.push_back(Row{
            .id = list.id,
            .name = list.name,
            .detail = trCount("%lld 张 · %@", count, {count, displayName(list.mode)}),
            .isTimeOfDay = list.mode == PlaylistMode::timeOfDay,
            .isInUse = !model_.displaysUsingPlaylist(list.id).empty(),
        });
    }
    return rows;
}

std::vector<MenuEntry> PlaylistsPageModel::menu(const Playlist& playlist) {
    std::vector<MenuEntry> entries;
    const Uuid id = playlist.id;
    for (const auto& display : model_.displays.get()) {
        // Copied because the action runs after this loop, when the reference to the display may no
        // longer hold. The actions also capture `this`, so they must not outlive the page model.
        const std::string displayID = display.id;
        entries.push_back({.title = tr("设为「%@」的播放列表", display.name),
                           .action = [this, id, displayID] { model_.applyPlaylist(id, displayID); }});
    }
    entries.push_back({.title = tr("应用到所有显示器"), .enabled = !model_.displays->empty(), .action = [this, id] {
                           model_.applyPlaylistToAll(id);
                       }});
    entries.push_back({.kind = MenuEntry::Kind::separator});
    entries.push_back({.title = tr("重命名…"), .action = [this, playlist] { beginRename(playlist); }});
    entries.push_back({.kind = MenuEntry::Kind::separator});
    entries.push_back({.title = tr("删除…"), .destructive = true, .action = [this, playlist] { deleting = playlist; }});
    return entries;
}

std::optional<Playlist> PlaylistsPageModel::selectedPlaylist() const {
    return selection_ ? model_.playlist(*selection_) : std::nullopt;
}

void PlaylistsPageModel::selectFirstIfNeeded() {
    if (selectedPlaylist()) return;
    const auto& lists = model_.playlists.get();
    selection_ = lists.empty() ? std::nullopt : std::optional(lists.front().id);
}

void PlaylistsPageModel::playlistsChanged() {
    std::vector<Uuid> ids;
    for (const auto& list : model_.playlists.get()) ids.push_back(list.id);
    // Order counts too: going from A, B to B, A is a change, but a new name alone is not. If A was
    // selected and the ids go from A, B to B, the rule then selects B.
    const bool changed = seenIDs_ && *seenIDs_ != ids;
    seenIDs_ = std::move(ids);
    if (changed) selectFirstIfNeeded();
}

void PlaylistsPageModel::create() {
    // When no id comes back, the selection stays as it was.
    if (auto id = model_.createPlaylist("", {})) selection_ = *id;
}

void PlaylistsPageModel::askDeleteSelected() { deleting = selectedPlaylist(); }

void PlaylistsPageModel::beginRename(const Playlist& playlist) {
    newName = playlist.name;
    renaming = playlist;
}

void PlaylistsPageModel::confirmRename() {
    if (renaming) model_.renamePlaylist(renaming->id, newName);
}

std::string PlaylistsPageModel::deleteTitle() const {
    return deleting ? tr("删除播放列表“%@”？", deleting->name) : std::string();
}

std::string PlaylistsPageModel::deleteMessage() const {
    // With nothing in `deleting` this is false, which gives the shorter text.
    const bool inUse = deleting && !model_.displaysUsingPlaylist(deleting->id).empty();
    return tr(inUse ? "列表中的壁纸不会被删除。正在使用它的显示器将恢复为系统壁纸。" : "列表中的壁纸不会被删除。");
}

void PlaylistsPageModel::confirmDelete() {
    if (deleting) model_.deletePlaylist(deleting->id);
}

std::string AddWallpapersSheetModel::title() const { return tr("添加壁纸到「%@」", playlist_.name); }

bool AddWallpapersSheetModel::isInPlaylist(const Uuid& itemID) const {
    return std::find(playlist_.itemIDs.begin(), playlist_.itemIDs.end(), itemID) != playlist_.itemIDs.end();
}

void AddWallpapersSheetModel::toggle(const Uuid& itemID) {
    if (isInPlaylist(itemID)) return;
    // erase returns the number removed: 1 means the item was picked and is now unpicked, 0 means
    // it was not, so it is inserted.
    if (!selection_.erase(itemID)) selection_.insert(itemID);
}

std::string AddWallpapersSheetModel::addTitle() const {
    return selection_.empty() ? tr("添加") : tr("添加 %lld 张", static_cast<long long>(selection_.size()));
}

void AddWallpapersSheetModel::add() {
    // Walks the library because the set is sorted by id, not by library order. A pick whose item
    // has left the library is skipped.
    std::vector<Uuid> picked;
    for (const auto& item : model_.items.get())
        if (selection_.contains(item.id)) picked.push_back(item.id);
    model_.addItems(picked, playlist_.id);
}

bool dropOnPlaylistTile(AppModel& model, std::string_view droppedText, const Uuid& targetID, const Uuid& playlistID) {
    // Parsed before the model is touched, so text that is no id changes nothing.
    const auto dropped = Uuid::fromString(droppedText);
    if (!dropped) return false;
    model.moveItem(*dropped, targetID, playlistID);
    return true;
}

}  // namespace vorlith
