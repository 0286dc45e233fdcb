#pragma once

#include "app/views/AddWallpapersSheet.h"
#include "app/views/PlaylistEditorModel.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>

namespace vorlith {

// The GTK editor of one playlist: its name, its wallpapers as tiles that reorder by drag
// and drop, how it rotates (interval options or time slots) and how several displays
// share it. Every control writes at once through the model. The page makes one editor per
// selected playlist and hands it each new value of that playlist.
class PlaylistEditor {
public:
    static constexpr int kTileWidth = 120;

    // `model` and `parent` must outlive the editor.
    PlaylistEditor(AppModel& model, Playlist playlist, GtkWindow* parent);
    // Commits a typed name and pending slot edits.
    ~PlaylistEditor();
    PlaylistEditor(const PlaylistEditor&) = delete;
    PlaylistEditor& operator=(const PlaylistEditor&) = delete;

    GtkWidget* widget() const { return root_; }
    PlaylistEditorModel& state() { return state_; }
    void update(Playlist playlist);

    // The controls, for tests that drive the editor.
    GtkEntry* nameField() const { return nameField_; }
    GtkWidget* addButton() const { return addButton_; }
    AddWallpapersSheet* sheet() const { return sheet_.get(); }
    void showAddSheet();
    GtkWidget* tile(const Uuid& itemID) const;
    GtkComboBox* intervalChoice() const { return intervalChoice_; }
    GtkWidget* modeButton(PlaylistMode mode) const;
    GtkWidget* orderButton(PlaylistOrder order) const;
    SlotStartPicker* slotPicker(const Uuid& slotID) const;

private:
    void rebuild();
    GtkWidget* buildNameSection();
    GtkWidget* buildWallpapersSection();
    GtkWidget* buildTile(const WallpaperItem& item);
    GtkWidget* buildRotationSection();
    GtkWidget* buildSlotRow(const TimeSlot& slot);
    GtkWidget* buildDisplaysSection();

    AppModel& model_;
    PlaylistEditorModel state_;
    GtkWindow* parent_;
    GtkWidget* root_;
    GtkWidget* content_;
    GtkEntry* nameField_ = nullptr;
    GtkWidget* addButton_ = nullptr;
    GtkComboBox* intervalChoice_ = nullptr;
    std::map<PlaylistMode, GtkWidget*> modeButtons_;
    std::map<PlaylistOrder, GtkWidget*> orderButtons_;
    std::map<Uuid, GtkWidget*> tiles_;
    std::map<Uuid, std::unique_ptr<SlotStartPicker>> pickers_;
    std::unique_ptr<AddWallpapersSheet> sheet_;
    bool rebuilding_ = false;
};

}  // namespace vorlith
