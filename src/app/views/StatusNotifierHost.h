#pragma once

#include <gio/gio.h>

namespace vorlith {

// Whether the desktop shows status-notifier items (the tray icons of KDE, of GNOME with the
// AppIndicator extension, of Xfce's and MATE's panels…): a watcher owns its name on the
// session bus and reports a registered host. Without one, a status-notifier item would be
// invisible, and the application shows its own small window instead.
class StatusNotifierHost {
public:
    static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

    // Asks `bus` (the session bus when null); false when there is no bus, no watcher, or a
    // watcher that says no host is registered.
    static bool isAvailable(GDBusConnection* bus = nullptr);
};

}  // namespace vorlith
