#pragma once

#include "app/views/DBusMenuExport.h"
#include "app/views/MenuBarContent.h"
#include "app/views/StatusNotifierItem.h"
#include "platform/log/Logger.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace vorlith {

// The menu-bar item as this desktop can show it: a status-notifier item (the tray) with the
// menu, where a host shows such items; otherwise a small window of its own holding the same
// rows, so that the application can always be reached. Either way the menu follows the
// model while the application runs. With the tray, a left (or middle) click on the icon
// runs the menu's first command, and a right click pops the menu up where the host says;
// where a window may not place itself (Wayland), the small window opens instead. Main thread
// only; GTK must be initialised.
class MenuBarItem {
public:
    enum class Presentation { statusNotifier, window };

    // `iconFolder` receives the icon pictures the tray host reads; `bus` is the session bus
    // the tray is served on (the default session bus when null).
    MenuBarItem(MenuBarContent content, MenuBarLabel label, Presentation presentation, std::filesystem::path iconFolder,
                GDBusConnection* bus = nullptr);
    ~MenuBarItem();
    MenuBarItem(const MenuBarItem&) = delete;
    MenuBarItem& operator=(const MenuBarItem&) = delete;

    Presentation presentation() const { return presentation_; }
    // Shows the fallback window or brings it to the front; nothing with the tray.
    void show();
    // What the tray's right click does: the menu at (x, y) of the screen, or the small window
    // where the menu cannot be placed.
    void popUp(int x, int y);
    // What the tray's left click does: the first command of the menu that can be chosen.
    void activate();

    // The menu the tray shows; with the window, the rows are the window's buttons.
    GtkMenu* menu() const { return menu_; }
    // With the tray, none until a right click needed it.
    GtkWindow* window() const { return window_; }
    // The rows as drawn now, and the widget of each (menu items or the window's rows).
    const std::vector<MenuBarRow>& rows() const { return rows_; }
    std::vector<GtkWidget*> rowWidgets() const;
    // Whether the icon shows the update dot now.
    bool showsDot() const { return showsDot_; }

private:
    void rebuild();
    // Runs the action of the row at `index` as the rows are now.
    void runRow(std::size_t index);
    void rebuildMenu();
    void rebuildWindow();
    void updateIcon();
    void buildWindow();
    void scheduleRebuild();
    StatusNotifierItem::Icon trayIcon() const;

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
    std::unique_ptr<DBusMenuExport> menuExport_;
    std::unique_ptr<StatusNotifierItem> trayItem_;
    bool showsDot_ = false;
    guint pendingRebuild_ = 0;
    std::vector<GtkWidget*> rowWidgets_;
};

}  // namespace vorlith
