#include "platform/system/BusConnection.h"

#include "platform/base/BuildInfo.h"
#include "platform/log/Logger.h"

#include <atomic>
#include <utility>

namespace vorlith::platform {

BusConnection::BusConnection(GBusType type, const std::optional<std::string>& address) {
    GError* error = nullptr;
    if (address) {
        connection_ = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    } else {
        connection_ = g_bus_get_sync(type, nullptr, &error);
    }
    // Every service of the application opens its own connection: the missing bus is told once.
    static std::atomic<bool> toldSystem{false};
    static std::atomic<bool> toldSession{false};
    auto& told = type == G_BUS_TYPE_SYSTEM ? toldSystem : toldSession;
    if (!connection_ && !told.exchange(true)) {
        Logger(buildinfo::bundleIdentifier, "System")
            .info("The {} bus cannot be reached ({}); what it reports goes unseen",
                  type == G_BUS_TYPE_SYSTEM ? "system" : "session", error ? error->message : "unknown error");
    }
    if (error) g_error_free(error);
}

BusConnection::~BusConnection() {
    if (connection_) g_object_unref(connection_);
}

GVariant* BusConnection::call(const char* name, const char* path, const char* interface, const char* method,
                              GVariant* parameters, const GVariantType* replyType) const {
    if (!connection_) {
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, name, path, interface, method, parameters, replyType,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMilliseconds, nullptr, nullptr);
    return reply;
}

void BusConnection::settle() const {
    if (GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                               nullptr, G_VARIANT_TYPE("(s)")))
        g_variant_unref(reply);
}

GVariant* BusConnection::property(const char* name, const char* path, const char* interface, const char* property,
                                  const GVariantType* type) const {
    GVariant* reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    if (value && !g_variant_is_of_type(value, type)) {
        g_variant_unref(value);
        return nullptr;
    }
    return value;
}

namespace {
void deliverSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* signal,
                   GVariant* parameters, gpointer data) {
    (*static_cast<BusSignal::Handler*>(data))(path, signal, parameters);
}
}  // namespace

BusSignal::BusSignal(const BusConnection& bus, const char* sender, const char* interface, const char* signal,
                     const char* path, const char* arg0, Handler handler)
    : handler_(std::make_unique<Handler>(std::move(handler))) {
    if (!bus) return;
    connection_ = G_DBUS_CONNECTION(g_object_ref(bus.get()));
    id_ = g_dbus_connection_signal_subscribe(connection_, sender, interface, signal, path, arg0,
                                             G_DBUS_SIGNAL_FLAGS_NONE, &deliverSignal, handler_.get(), nullptr);
}

BusSignal::BusSignal(BusSignal&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      id_(std::exchange(other.id_, 0)),
      handler_(std::move(other.handler_)) {}

BusSignal& BusSignal::operator=(BusSignal&& other) noexcept {
    if (this != &other) {
        reset();
        connection_ = std::exchange(other.connection_, nullptr);
        id_ = std::exchange(other.id_, 0);
        handler_ = std::move(other.handler_);
    }
    return *this;
}

BusSignal::~BusSignal() { reset(); }

void BusSignal::reset() {
    if (connection_) {
        if (id_) g_dbus_connection_signal_unsubscribe(connection_, id_);
        g_object_unref(connection_);
    }
    connection_ = nullptr;
    id_ = 0;
    handler_.reset();
}

std::optional<bool> takeBoolean(GVariant* value) {
    if (!value) return std::nullopt;
    std::optional<bool> result;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) result = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    return result;
}

std::optional<std::string> takeString(GVariant* value) {
    if (!value) return std::nullopt;
    std::optional<std::string> result;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) result = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return result;
}

std::optional<std::uint64_t> takeUnsigned(GVariant* value) {
    if (!value) return std::nullopt;
    std::optional<std::uint64_t> result;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) result = g_variant_get_uint64(value);
    g_variant_unref(value);
    return result;
}

GVariant* changedProperty(GVariant* changed, const char* key) {
    if (!changed || !g_variant_is_of_type(changed, G_VARIANT_TYPE("a{sv}"))) return nullptr;
    return g_variant_lookup_value(changed, key, nullptr);
}

}  // namespace vorlith::platform
