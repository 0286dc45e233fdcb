#include "app/views/StatusNotifierHost.h"

#include "platform/system/BusReplies.h"

namespace vorlith {

bool StatusNotifierHost::isAvailable(GDBusConnection* bus) {
    GDBusConnection* connection =
        bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection) return false;
    // A short wait: a watcher that does not answer at once is as good as none, and the
    // application must not start late because of it.
    constexpr int timeoutMilliseconds = 1000;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMilliseconds, nullptr, nullptr);
    g_object_unref(connection);
    if (!reply) return false;
    const bool registered = platform::booleanPropertyReply(reply).value_or(false);
    g_variant_unref(reply);
    return registered;
}

}  // namespace vorlith
