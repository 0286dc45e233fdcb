#pragma once

#include "app/views/AddURLSheet.h"
#include "app/views/DisplayPanel.h"
#include "app/views/ImportJobsBar.h"
#include "app/views/LibraryViewModel.h"
#include "app/views/PlaylistsPage.h"

#include "app/views/GtkViewSupport.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace vorlith {

// The library window: the wallpaper grid (or its empty state) and the playlists page beside
// the displays panel, the import jobs bar under them while jobs are listed, a toolbar that
// imports files and adds web addresses, dropping files onto the wallpaper area, and the
// dialogs to rename, delete and start a playlist from a wallpaper. Follows the model while
// it is open. Main thread only; GTK must be initialised.
class WEAssetsBanner;

class LibraryWindow {
public:
    static constexpr int kWidth = 1100;
    static constexpr int kHeight = 700;
    static constexpr int kMinimumCardWidth = 200;
    static constexpr int kMaximumCardWidth = 320;
    // The custom answer of the file chooser's import button: the chooser then hands over
    // folders as well as files, where its own accept answer would open a chosen folder.
    static constexpr int kImportResponse = 1;

    // `model` must outlive the window.
    explicit LibraryWindow(AppModel& model);
    ~LibraryWindow();
    LibraryWindow(const LibraryWindow&) = delete;
    LibraryWindow& operator=(const LibraryWindow&) = delete;

    GtkWindow* window() const { return window_; }
    LibraryViewModel& state() { return state_; }
    void present();

    // The widgets a person uses, for tests that drive the window.
    GtkWidget* wallpaperArea() const { return wallpaperArea_; }
    GtkStack* pages() const { return pages_; }
    GtkWidget* importButton() const { return importButton_; }
    GtkWidget* addURLButton() const { return addURLButton_; }
    GtkWidget* emptyState() const { return emptyState_; }
    GtkFlowBox* grid() const { return grid_; }
    ImportJobsBar& jobsBar() { return *jobsBar_; }
    bool showsJobsBar() const;
    DisplayPanel& displayPanel() { return *displayPanel_; }
    PlaylistsPage& playlistsPage() { return *playlistsPage_; }
    // The Wallpaper Engine assets banner above the wallpapers while the model shows it.
    GtkWidget* assetsBanner() const;

    // The assets guide, opened from the banner; shown by the settings views.
    std::function<void()> onShowAssetsGuide;
    // The open dialog (rename, new playlist, delete, file chooser), none without.
    GtkDialog* dialog() const { return dialog_; }
    GtkEntry* dialogField() const { return dialogField_; }
    AddURLSheet* addURLSheet() const { return addURLSheet_.get(); }
    // How many columns the grid lays out now, and how wide a card is.
    int columns() const { return columns_; }
    int cardWidth() const { return cardWidth_; }

    // The toolbar's and the cards' commands.
    void chooseFiles();
    void showAddURLSheet();
    void rename(const WallpaperItem& item);
    void newPlaylist(const WallpaperItem& item);
    void remove(const WallpaperItem& item);

private:
    void buildToolbar();
    GtkWidget* buildWallpaperArea();
    GtkWidget* buildEmptyState();
    GtkWidget* buildAssetsBanner();
    void updateAssetsBanner();
    void scheduleUpdate();
    void update();
    void updateGrid();
    void layoutGrid(int width);
    void showDialog(GtkDialog* dialog, GtkEntry* field, std::function<void(int response)> answered);
    void closeDialog();
    void dropped(GdkDragContext* context, GtkSelectionData* data, guint time);

    AppModel& model_;
    LibraryViewModel state_;
    GtkWindow* window_;
    GtkStack* pages_ = nullptr;
    GtkWidget* wallpaperArea_ = nullptr;
    GtkStack* wallpaperContent_ = nullptr;
    GtkWidget* emptyState_ = nullptr;
    GtkWidget* gridScroller_ = nullptr;
    GtkFlowBox* grid_ = nullptr;
    GtkWidget* importButton_ = nullptr;
    GtkWidget* addURLButton_ = nullptr;
    GtkWidget* jobsSeparator_ = nullptr;
    std::unique_ptr<ImportJobsBar> jobsBar_;
    std::unique_ptr<DisplayPanel> displayPanel_;
    std::unique_ptr<PlaylistsPage> playlistsPage_;
    std::unique_ptr<WEAssetsBanner> assetsBanner_;
    GtkWidget* assetsBannerSeparator_ = nullptr;
    std::unique_ptr<AddURLSheet> addURLSheet_;
    GtkDialog* dialog_ = nullptr;
    GtkEntry* dialogField_ = nullptr;
    // Where the import chooser opens: the folder of the last import, at first the home folder.
    std::string importFolder_;
    std::vector<ObservationToken> observations_;
    views::IdleOnce updateSoon_{[this] { update(); }};
    int columns_ = 0;
    int cardWidth_ = kMinimumCardWidth;
    int laidOutWidth_ = 0;
};

}  // namespace vorlith
