/*
 * Checks the tray host query against a private D-Bus daemon, with a fake watcher that appears,
 * gains a host and goes away, so the watcher of the desktop running the tests has no influence.
 */
#include "app/views/StatusNotifierHost.h"

#include "testing/FakeBusServices.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::FakeBusService;
using testing::PrivateTestBus;

// The message-bus flag makes GDBus say hello to the daemon and get a unique name, without which
// calls to named services would not be routed. Returns null on failure; otherwise the caller owns
// the reference.
GDBusConnection* connect(const PrivateTestBus& bus) {
    return g_dbus_connection_new_for_address_sync(bus.address().c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
}

const char* kWatcherInterface =
    "<interface name='org.kde.StatusNotifierWatcher'>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface>";

// One connection sees four states in turn, and only the third, a watcher with a host, may answer
// true.
TEST(StatusNotifierHost, IsAvailableOnlyWhileAWatcherReportsAHost) {
    if (!PrivateTestBus::isAvailable()) GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateTestBus bus;
    GDBusConnection* connection = connect(bus);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(StatusNotifierHost::isAvailable(connection)) << "no watcher on the bus";
    {
        FakeBusService watcher(bus, StatusNotifierHost::kWatcherName);
        watcher.addObject(StatusNotifierHost::kWatcherPath, kWatcherInterface,
                          {{"IsStatusNotifierHostRegistered", g_variant_new_boolean(FALSE)},
                           {"ProtocolVersion", g_variant_new_int32(0)}});
        EXPECT_FALSE(StatusNotifierHost::isAvailable(connection)) << "a watcher without a host";
        watcher.setProperty(StatusNotifierHost::kWatcherPath, "IsStatusNotifierHostRegistered",
                            g_variant_new_boolean(TRUE));
        EXPECT_TRUE(StatusNotifierHost::isAvailable(connection));
        // The object is not removed, but the query addresses the watcher by name, so losing the
        // name is enough to make it fail.
        watcher.releaseName();
        EXPECT_FALSE(StatusNotifierHost::isAvailable(connection)) << "the watcher went away";
    }
    g_object_unref(connection);
}

}  // namespace
}  // namespace vorlith
