#pragma once

#include "app/views/PlaylistsPageModel.h"

#include "app/views/GtkViewSupport.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>

namespace vorlith {

// The sheet that adds library wallpapers to a playlist: the whole library as a grid, the
// ones the playlist holds dimmed, any number of the others picked by clicks. Closing it in
// any way calls `onClose`, once; the owner then destroys the sheet.
class AddWallpapersSheet {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    static constexpr int kTileWidth = 140;

    // `model` and `parent` must outlive the sheet.
    AddWallpapersSheet(AppModel& model, const Playlist& playlist, GtkWindow* parent, std::function<void()> onClose);
    ~AddWallpapersSheet();
    AddWallpapersSheet(const AddWallpapersSheet&) = delete;
    AddWallpapersSheet& operator=(const AddWallpapersSheet&) = delete;

    GtkDialog* dialog() const { return dialog_; }
    AddWallpapersSheetModel& state() { return state_; }
    // A wallpaper's tile, for tests that click it; none for an id not in the library.
    GtkWidget* tile(const Uuid& itemID) const;
    GtkWidget* addButton() const { return addButton_; }

private:
    void updateTiles();
    void scheduleUpdate();

    AppModel& model_;
    AddWallpapersSheetModel state_;
    std::function<void()> onClose_;
    GtkDialog* dialog_;
    GtkFlowBox* grid_;
    GtkWidget* addButton_;
    std::map<Uuid, GtkWidget*> tiles_;
    views::IdleOnce updateSoon_{[this] { updateTiles(); }};
};

}  // namespace vorlith
