/*
 * Follows boolean signals of logind's manager over D-Bus and delivers when the value equals the
 * one chosen at construction. The base constructor connects, stores the owner and value,
 * subscribes and then makes one round trip to the bus; the two derived classes only supply the
 * member, the value and the wording for errors. Failure to connect is thrown as a
 * SystemSignalError, with a separate kind when no bus is there at all. The subscription carries a
 * raw pointer to the Impl, so it must end before the Impl does.
 */
#include "platform/system/WakeSignal.h"

#include "platform/system/SystemSignalError.h"

#include <gio/gio.h>

#include <string>

namespace vorlith::platform {

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kManagerPath = "/org/freedesktop/login1";

// Nothing listening at the address: the machine runs no such bus (containers, minimal
// sessions), which is how it is rather than a failure.
bool isNoBus(const GError* error) {
    // A missing socket file gives the first code; a socket file that nobody listens on gives the
    // second.
    return error != nullptr && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
                                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED));
}

// Takes ownership of `error`, which callers must not touch afterwards: the message and the kind
// are read out before it is freed. A null error is reported as a general failure, not as a missing
// bus.
[[noreturn]] void throwBusError(GError* error, const std::string& address, const char* unseen) {
    const std::string reason = error ? error->message : "unknown error";
    const bool noBus = isNoBus(error);
    if (error) g_error_free(error);
    if (noBus) {
        throw SystemSignalError(
            "no system bus runs on this machine (nothing answers at " + address + "), so " + unseen + " go unseen",
            SystemSignalError::Kind::unavailable);
    }
    throw SystemSignalError(std::string("Can't follow ") + unseen + " on the bus at " + address + ": " + reason);
}

// Serves only the error text, so a failed lookup is dropped and a phrase that fits the same
// sentence is returned instead.
std::string systemBusAddress() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address == nullptr) {
        if (error) g_error_free(error);
        return "the system bus's address";
    }
    std::string text(address);
    g_free(address);
    return text;
}

}  // namespace

struct LogindSignal::Impl {
    LogindSignal* owner = nullptr;
    bool firesOn = false;
    GDBusConnection* connection = nullptr;
    guint subscription = 0;

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer data) noexcept {
        auto* impl = static_cast<Impl*>(data);
        // g_variant_get needs a format that matches the value, so a signal with other parameters
        // is ignored here.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        // GLib writes a gboolean, which is an int, through this pointer; a C++ bool would be too
        // small to receive it.
        gboolean value = FALSE;
        g_variant_get(parameters, "(b)", &value);
        // Both are sent twice: `true` before the event, `false` after it or when it is called off.
        if (static_cast<bool>(value) == impl->firesOn) impl->owner->deliver();
    }
};

LogindSignal::LogindSignal(const char* member, bool firesOn, const char* unseen,
                           std::optional<std::string_view> busAddress)
    : impl_(std::make_unique<Impl>()) {
    GError* error = nullptr;
    if (busAddress) {
        const std::string address(*busAddress);
        // This makes a connection of our own, while g_bus_get_sync below returns the one shared by
        // the process. Either way we hold one reference, which the destructor drops. The message
        // bus flag makes GDBus introduce itself to the bus, as a bus requires before other
        // traffic.
        impl_->connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!impl_->connection) throwBusError(error, address, unseen);
    } else {
        impl_->connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (!impl_->connection) throwBusError(error, systemBusAddress(), unseen);
    }
    // Set before subscribing, because the callback reads both fields.
    impl_->owner = this;
    impl_->firesOn = firesOn;
    // Sender, interface, member and path must all match; the null leaves the first argument
    // unfiltered.
    impl_->subscription =
        g_dbus_connection_signal_subscribe(impl_->connection, kLogindName, kManagerInterface, member, kManagerPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onSignal, impl_.get(), nullptr);
    // Subscribing sends the match rule and asks who owns logind's name without waiting; one
    // round trip to the bus after them means both are answered, so an announcement made
    // once the constructor returns is heard. Its own failure changes nothing.
    if (GVariant* reply = g_dbus_connection_call_sync(impl_->connection, "org.freedesktop.DBus",
                                                      "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping",
                                                      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr))
        g_variant_unref(reply);
}

LogindSignal::~LogindSignal() {
    // The shared connection can outlive this object, so dropping the reference alone would leave a
    // subscription pointing at a freed Impl.
    g_dbus_connection_signal_unsubscribe(impl_->connection, impl_->subscription);
    g_object_unref(impl_->connection);
}

// The `true` sent before sleep is ignored and the `false` that follows delivers.
WakeSignal::WakeSignal() : LogindSignal("PrepareForSleep", false, "wakes from sleep", std::nullopt) {}
WakeSignal::WakeSignal(std::string_view busAddress)
    : LogindSignal("PrepareForSleep", false, "wakes from sleep", busAddress) {}

// Here the early `true` delivers, while there is still time to react; the `false` after a
// cancelled shutdown is ignored.
ShutdownSignal::ShutdownSignal() : LogindSignal("PrepareForShutdown", true, "shutdowns", std::nullopt) {}
ShutdownSignal::ShutdownSignal(std::string_view busAddress)
    : LogindSignal("PrepareForShutdown", true, "shutdowns", busAddress) {}

}  // namespace vorlith::platform
