#pragma once

#include "app/model/AppModel.h"
#include "app/views/DisplayCard.h"
#include "app/views/DisplayCardModel.h"

#include "app/views/GtkViewSupport.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace vorlith {

// The column of the library window with one card per connected display: the title, a
// notice while every sound is muted, the cards, or a line when no display is connected. A
// click on a card selects its display in the window. Main thread only.
class DisplayPanel {
public:
    static constexpr int kWidth = 300;

    // `model` and `openProperties` (the ids of displays whose properties section is open)
    // must outlive the panel.
    DisplayPanel(AppModel& model, std::function<void(const std::string& displayID)> onSelect,
                 std::set<std::string>* openProperties = nullptr, UserClock clock = UserClock::system());
    ~DisplayPanel();
    DisplayPanel(const DisplayPanel&) = delete;
    DisplayPanel& operator=(const DisplayPanel&) = delete;

    GtkWidget* widget() const { return root_; }
    // Redraws from the model with `selectedDisplayID` marked.
    void update(const std::optional<std::string>& selectedDisplayID);
    // Serves the window's request to bring a display's card into view, clearing it.
    void reveal(std::optional<std::string>& request);

    // Each card's frame and its wallpaper choice (in wallpaper mode), by display id.
    GtkWidget* card(const std::string& displayID) const;
    GtkComboBox* wallpaperChoice(const std::string& displayID) const;
    DisplayCardModel* cardModel(const std::string& displayID) const;

    // Makes the Wallpaper Engine properties editor shown in an open properties section.
    std::function<GtkWidget*(const WallpaperItem&)> makePropertiesEditor;

private:
    void addWallpaperChoice(GtkWidget* frame, DisplayCardModel& card);
    void scheduleUpdate();

    AppModel& model_;
    std::function<void(const std::string&)> onSelect_;
    GtkWidget* root_;
    GtkWidget* content_;
    std::map<std::string, GtkWidget*> cards_;
    std::map<std::string, GtkWidget*> choices_;
    std::map<std::string, std::unique_ptr<DisplayCardModel>> models_;
    std::set<std::string>* openProperties_;
    std::set<std::string> ownOpenProperties_;
    UserClock clock_;
    std::optional<std::string> selected_;
    bool updating_ = false;
    // While a slider is dragged the cards stay; the redraw follows the release.
    bool dragging_ = false;
    bool updateDeferred_ = false;
    views::IdleOnce updateSoon_{[this] { update(selected_); }};
};

}  // namespace vorlith
