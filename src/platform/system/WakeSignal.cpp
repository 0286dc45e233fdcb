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
    return error != nullptr && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
                                g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED));
}

[[noreturn]] void throwBusError(GError* error, const std::string& address) {
    const std::string reason = error ? error->message : "unknown error";
    const bool noBus = isNoBus(error);
    if (error) g_error_free(error);
    if (noBus) {
        throw SystemSignalError(
            "no system bus runs on this machine (nothing answers at " + address + "), so wakes from sleep go unseen",
            SystemSignalError::Kind::unavailable);
    }
    throw SystemSignalError("Can't follow sleep and wake on the bus at " + address + ": " + reason);
}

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

struct WakeSignal::Impl {
    WakeSignal* owner = nullptr;
    GDBusConnection* connection = nullptr;
    guint subscription = 0;

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer data) noexcept {
        auto* impl = static_cast<Impl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean goingToSleep = TRUE;
        g_variant_get(parameters, "(b)", &goingToSleep);
        // `true` is sent before the sleep, `false` after the wake.
        if (!goingToSleep) impl->owner->deliver();
    }
};

WakeSignal::WakeSignal() : impl_(std::make_unique<Impl>()) {
    GError* error = nullptr;
    impl_->connection = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!impl_->connection) throwBusError(error, systemBusAddress());
    followLogind();
}

WakeSignal::WakeSignal(std::string_view busAddress) : impl_(std::make_unique<Impl>()) {
    GError* error = nullptr;
    const std::string address(busAddress);
    impl_->connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!impl_->connection) throwBusError(error, address);
    followLogind();
}

void WakeSignal::followLogind() {
    impl_->owner = this;
    impl_->subscription = g_dbus_connection_signal_subscribe(
        impl_->connection, kLogindName, kManagerInterface, "PrepareForSleep", kManagerPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onSignal, impl_.get(), nullptr);
}

WakeSignal::~WakeSignal() {
    g_dbus_connection_signal_unsubscribe(impl_->connection, impl_->subscription);
    g_object_unref(impl_->connection);
}

}  // namespace vorlith::platform
