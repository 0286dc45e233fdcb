#pragma once

#include "app/views/ExportedBusObject.h"
#include "app/views/MenuBarContent.h"
#include "platform/log/Logger.h"

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vorlith {

// The menu-bar menu served over com.canonical.dbusmenu, for tray hosts that draw an item's
// menu themselves (KDE Plasma, GNOME's AppIndicator extension, Waybar…): they read the
// layout, say when they are about to show it and send a "clicked" event for a chosen row.
// Row ids are the rows' positions plus one (0 is the root); a host holding an id from an
// older layout gets an error instead of another row's action. Main thread only.
class DBusMenuExport {
public:
    static constexpr const char* kPath = "/MenuBar";
    static constexpr const char* kInterface = "com.canonical.dbusmenu";

    // Exports the menu on `bus` at `kPath`; throws `Error` when the object cannot be exported.
    explicit DBusMenuExport(GDBusConnection* bus);
    DBusMenuExport(const DBusMenuExport&) = delete;
    DBusMenuExport& operator=(const DBusMenuExport&) = delete;

    // Replaces the rows and tells hosts that the layout changed.
    void setRows(std::vector<MenuBarRow> rows);
    std::uint32_t revision() const { return revision_; }

private:
    static const GDBusInterfaceVTable vtable;
    static void handleMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* handleProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer data);
    GVariant* layout(std::int32_t parent, std::int32_t depth) const;
    GVariant* properties(std::int32_t id) const;
    bool exists(std::int32_t id) const;
    // Runs the row's action after the reply, from the main loop: the action may change the rows.
    bool activate(std::int32_t id);

    platform::Logger log_;
    ExportedBusObject export_;
    std::vector<MenuBarRow> rows_;
    std::uint32_t revision_ = 1;
};

}  // namespace vorlith
