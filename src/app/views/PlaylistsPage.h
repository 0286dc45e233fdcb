#pragma once

#include "app/views/PlaylistEditor.h"
#include "app/views/PlaylistsPageModel.h"

#include "app/views/GtkViewSupport.h"

#include <gtk/gtk.h>

#include <memory>

namespace vorlith {

// The library window's playlists page: a sidebar of the playlists with a bar to create
// and delete them, their context menus and the rename and delete dialogs, and the editor
// of the selected playlist; an empty state while there are none.
class PlaylistsPage {
public:
    static constexpr int kSidebarWidth = 190;

    // `model`, `selection` and `parent` must outlive the page.
    PlaylistsPage(AppModel& model, std::optional<Uuid>& selection, GtkWindow* parent);
    ~PlaylistsPage();
    PlaylistsPage(const PlaylistsPage&) = delete;
    PlaylistsPage& operator=(const PlaylistsPage&) = delete;

    GtkWidget* widget() const { return root_; }
    PlaylistsPageModel& state() { return state_; }
    // Redraws from the model; `shown` runs the selection rule as the page appears.
    void update();
    void shown();

    // The widgets a person uses, for tests that drive the page.
    GtkWidget* createButton() const { return createButton_; }
    GtkWidget* deleteButton() const { return deleteButton_; }
    GtkWidget* emptyState() const { return emptyState_; }
    GtkListBox* list() const { return list_; }
    PlaylistEditor* editor() const { return editor_.get(); }
    GtkDialog* dialog() const { return dialog_; }
    GtkEntry* dialogField() const { return dialogField_; }
    GtkMenu* menu(const Playlist& playlist);

    void askDelete();
    void showRename();

private:
    GtkWidget* buildEmptyState();
    GtkWidget* buildSidebar();
    GtkWidget* buildRow(const PlaylistsPageModel::Row& row);
    void showDialog(GtkDialog* dialog, GtkEntry* field, std::function<void(int response)> answered);
    void closeDialog();
    void scheduleUpdate();

    AppModel& model_;
    PlaylistsPageModel state_;
    GtkWindow* parent_;
    GtkWidget* root_;
    GtkStack* stack_;
    GtkWidget* emptyState_ = nullptr;
    GtkListBox* list_ = nullptr;
    GtkWidget* createButton_ = nullptr;
    GtkWidget* deleteButton_ = nullptr;
    GtkStack* detail_ = nullptr;
    std::unique_ptr<PlaylistEditor> editor_;
    GtkDialog* dialog_ = nullptr;
    GtkEntry* dialogField_ = nullptr;
    bool updating_ = false;
    views::IdleOnce updateSoon_{[this] { update(); }};
};

}  // namespace vorlith
