#pragma once

#include "app/model/AppModel.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>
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

    // `model` must outlive the panel.
    DisplayPanel(AppModel& model, std::function<void(const std::string& displayID)> onSelect);
    ~DisplayPanel();
    DisplayPanel(const DisplayPanel&) = delete;
    DisplayPanel& operator=(const DisplayPanel&) = delete;

    GtkWidget* widget() const { return root_; }
    // Redraws from the model with `selectedDisplayID` marked.
    void update(const std::optional<std::string>& selectedDisplayID);
    // Serves the window's request to bring a display's card into view, clearing it.
    void reveal(std::optional<std::string>& request);

    // Each card's frame and its wallpaper choice, by display id.
    GtkWidget* card(const std::string& displayID) const;
    GtkComboBox* wallpaperChoice(const std::string& displayID) const;

private:
    AppModel& model_;
    std::function<void(const std::string&)> onSelect_;
    GtkWidget* root_;
    GtkWidget* content_;
    std::map<std::string, GtkWidget*> cards_;
    std::map<std::string, GtkWidget*> choices_;
    bool updating_ = false;
};

}  // namespace vorlith
