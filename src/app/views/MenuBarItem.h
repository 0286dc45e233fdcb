#pragma once

#include "app/views/MenuBarContent.h"
#include "platform/log/Logger.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace vorlith {

// The menu-bar item as this desktop can show it: a status-notifier item (the tray) with the
// menu, where a host shows such items; otherwise a small window of its own holding the same
// rows, so that the application can always be reached. Either way the menu follows the
// model while the application runs. Main thread only; GTK must be initialised.
class MenuBarItem {
public:
    enum class Presentation { statusNotifier, window };

    // `iconFolder` receives the icon pictures the tray host reads.
    MenuBarItem(MenuBarContent content, MenuBarLabel label, Presentation presentation,
                std::filesystem::path iconFolder);
    ~MenuBarItem();
    MenuBarItem(const MenuBarItem&) = delete;
    MenuBarItem& operator=(const MenuBarItem&) = delete;

    Presentation presentation() const { return presentation_; }
    // Shows the fallback window or brings it to the front; nothing with the tray.
    void show();

    // The menu the tray shows; with the window, the rows are the window's buttons.
    GtkMenu* menu() const { return menu_; }
    // None with the tray.
    GtkWindow* window() const { return window_; }
    // The rows as drawn now, and the widget of each (menu items or the window's rows).
    const std::vector<MenuBarRow>& rows() const { return rows_; }
    std::vector<GtkWidget*> rowWidgets() const;
    // Whether the icon shows the update dot now.
    bool showsDot() const { return showsDot_; }

private:
    void rebuild();
    void rebuildMenu();
    void rebuildWindow();
    void updateIcon();
    void buildWindow();
    void scheduleRebuild();

    MenuBarContent content_;
    MenuBarLabel label_;
    Presentation presentation_;
    std::filesystem::path iconFolder_;
    platform::Logger log_;
    std::vector<MenuBarRow> rows_;
    std::vector<ObservationToken> observations_;
    GtkMenu* menu_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    GtkWindow* window_ = nullptr;
    GtkWidget* windowRows_ = nullptr;
    GtkWidget* windowIcon_ = nullptr;
    void* indicator_ = nullptr;
    bool showsDot_ = false;
    guint pendingRebuild_ = 0;
    std::vector<GtkWidget*> rowWidgets_;
};

}  // namespace vorlith
