#pragma once

#include "app/views/ExportedBusObject.h"
#include "platform/log/Logger.h"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlith {

// The application's tray icon as an org.kde.StatusNotifierItem of its own, registered with
// the session's StatusNotifierWatcher (again whenever a watcher appears, as after a panel
// restart). Every call a host may make is answered: swaybar and most panels call `Activate`
// on a left click, `SecondaryActivate` on a middle click, `ContextMenu` on a right click and
// `Scroll` on the wheel; KDE Plasma and GNOME's AppIndicator extension read the `Menu`
// property and draw the menu served at that path themselves. Main thread only.
class StatusNotifierItem {
public:
    static constexpr const char* kPath = "/StatusNotifierItem";
    static constexpr const char* kInterface = "org.kde.StatusNotifierItem";

    // One picture of the icon: ARGB32 pixels, each in network byte order, not premultiplied.
    struct Pixmap {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> argb;
    };
    struct Icon {
        std::string name;
        std::string themePath;
        std::vector<Pixmap> pixmaps;
    };
    struct Actions {
        std::function<void(int x, int y)> activate;
        std::function<void(int x, int y)> secondaryActivate;
        std::function<void(int x, int y)> contextMenu;
    };

    // Exports the item on `bus`, announcing `menuPath` as its menu; throws `Error` when it
    // cannot be exported or its name cannot be asked for.
    StatusNotifierItem(GDBusConnection* bus, std::string id, std::string title, Icon icon, std::string menuPath,
                       Actions actions);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // The bus name hosts reach the item by.
    const std::string& busName() const { return busName_; }
    void setIcon(Icon icon);

private:
    static const GDBusInterfaceVTable vtable;
    static void handleMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* handleProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer data);
    GVariant* pixmaps() const;
    void registerWithWatcher();

    std::string id_;
    std::string title_;
    Icon icon_;
    std::string menuPath_;
    Actions actions_;
    std::string busName_;
    platform::Logger log_;
    ExportedBusObject export_;
    guint nameOwner_ = 0;
    guint watcherWatch_ = 0;
    GCancellable* cancellable_;
};

}  // namespace vorlith
