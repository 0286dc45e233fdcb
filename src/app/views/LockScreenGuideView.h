#pragma once

#include "app/model/services/SystemWallpaperServices.h"
#include "app/views/LockScreenGuideModel.h"
#include "platform/base/Observed.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <vector>

namespace vorlith {

// The floating panel that tells the user how to pick the wallpaper extension in the
// system's wallpaper settings: the guide's lines over a row with "close" (Escape) and
// "open the settings" (Return). It redraws when the selection's status changes. Main
// thread only.
class LockScreenGuideView final : public Gtk::Window {
public:
    LockScreenGuideView(Observed<LockScreenSelectionService::Status>& status, LockScreenSelectionService& selection);
    ~LockScreenGuideView() override;

    // Near the top-right corner of the screen the panel is on.
    void placeNearTopRight();

    // The texts shown now, in order, for tests.
    std::vector<LockScreenGuideModel::Line> shownLines() const { return lines_; }
    Gtk::Button& closeButton() { return close_; }
    Gtk::Button& openSettingsButton() { return open_; }

private:
    void rebuild();
    void mainAction();
    bool keyPressed(GdkEventKey* event);

    Observed<LockScreenSelectionService::Status>& status_;
    LockScreenSelectionService& selection_;
    Gtk::Box stack_{Gtk::ORIENTATION_VERTICAL, LockScreenGuideModel::spacing};
    Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, LockScreenGuideModel::spacing};
    Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Button close_;
    Gtk::Button open_;
    std::vector<LockScreenGuideModel::Line> lines_;
    std::vector<std::unique_ptr<Gtk::Widget>> labels_;
    ObservationToken observation_;
};

}  // namespace vorlith
