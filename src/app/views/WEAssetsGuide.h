#pragma once

#include "app/model/AppModel.h"
#include "platform/base/Observed.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

namespace vorlith {

// The folder chooser for the Wallpaper Engine assets: the chosen folder goes to the
// model, which checks and copies it.
class WEAssetsPicker {
public:
    // Opens the chooser, attached to the application's active window when there is one,
    // and returns it (it closes itself). On a choice `onChosen` runs first, then the
    // install; cancelling does nothing.
    static GtkWidget* choose(AppModel& model, std::function<void()> onChosen = {});
};

// The strip above the library's content while scenes wait for the assets: how many wait,
// why the chosen folder did not do, and the way to the guide and the chooser.
class WEAssetsBanner {
public:
    // `model` must outlive the banner.
    WEAssetsBanner(AppModel& model, std::function<void()> onShowGuide);
    ~WEAssetsBanner();
    WEAssetsBanner(const WEAssetsBanner&) = delete;
    WEAssetsBanner& operator=(const WEAssetsBanner&) = delete;

    // The banner's widget; its owner packs it and shows it while `showsAssetsBanner()`.
    GtkWidget* widget() const { return root_; }
    void refresh();

    GtkWidget* chooseButton() const { return choose_; }
    GtkWidget* guideButton() const { return guide_; }
    GtkWidget* closeButton() const { return close_; }

private:
    AppModel& model_;
    GtkWidget* root_;
    GtkWidget* count_;
    GtkWidget* detail_;
    GtkWidget* spinner_;
    GtkWidget* guide_;
    GtkWidget* choose_;
    GtkWidget* close_;
    std::vector<ObservationToken> observations_;
};

// How to bring the Wallpaper Engine assets over from a Windows computer, in three steps,
// with the chooser at hand. It closes once a folder was chosen.
class WEAssetsGuideSheet {
public:
    // `model` must outlive the sheet; `parent` may be null.
    WEAssetsGuideSheet(AppModel& model, GtkWindow* parent);
    ~WEAssetsGuideSheet();
    WEAssetsGuideSheet(const WEAssetsGuideSheet&) = delete;
    WEAssetsGuideSheet& operator=(const WEAssetsGuideSheet&) = delete;

    void present();
    // Whether the sheet is on screen (closing hides it).
    bool isShown() const;
    GtkWindow* window() const { return window_; }
    GtkWidget* chooseButton() const { return choose_; }
    GtkWidget* closeButton() const { return close_; }
    // The chooser the sheet opened last; null when none is open.
    GtkWidget* chooser() const { return chooser_; }

    // Opens the guide over the library window: the banner's "怎么获取…".
    static void show(AppModel& model, GtkWindow* parent);

private:
    AppModel& model_;
    GtkWindow* window_;
    GtkWidget* choose_;
    GtkWidget* close_;
    GtkWidget* chooser_ = nullptr;
    ObservationToken copying_;
};

}  // namespace vorlith
