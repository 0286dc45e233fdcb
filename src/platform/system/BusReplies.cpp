#include "platform/system/BusReplies.h"

#include "platform/system/BusConnection.h"

namespace vorlith::platform {
namespace {

// The changed-properties dictionary of a PropertiesChanged signal, owned by the caller.
GVariant* changedDictionary(GVariant* propertiesChanged) {
    if (!propertiesChanged || !g_variant_is_of_type(propertiesChanged, G_VARIANT_TYPE("(sa{sv}as)"))) return nullptr;
    return g_variant_get_child_value(propertiesChanged, 1);
}

template <typename Take>
auto changed(GVariant* propertiesChanged, const char* key, Take take) -> decltype(take(nullptr)) {
    GVariant* dictionary = changedDictionary(propertiesChanged);
    if (!dictionary) return std::nullopt;
    auto value = take(changedProperty(dictionary, key));
    g_variant_unref(dictionary);
    return value;
}

bool isOfType(GVariant* value, const char* type) { return value && g_variant_is_of_type(value, G_VARIANT_TYPE(type)); }

}  // namespace

std::optional<bool> changedBoolean(GVariant* propertiesChanged, const char* key) {
    return changed(propertiesChanged, key, &takeBoolean);
}

std::optional<std::string> changedText(GVariant* propertiesChanged, const char* key) {
    return changed(propertiesChanged, key, &takeString);
}

std::optional<std::uint64_t> changedUnsigned(GVariant* propertiesChanged, const char* key) {
    return changed(propertiesChanged, key, &takeUnsigned);
}

std::optional<std::string> newNameOwner(GVariant* message) {
    if (!isOfType(message, "(sss)")) return std::nullopt;
    const gchar* owner = nullptr;
    g_variant_get(message, "(&s&s&s)", nullptr, nullptr, &owner);
    return std::string(owner ? owner : "");
}

std::optional<bool> booleanMessage(GVariant* message) {
    if (!isOfType(message, "(b)")) return std::nullopt;
    gboolean value = FALSE;
    g_variant_get(message, "(b)", &value);
    return value != FALSE;
}

std::optional<std::string> objectPathReply(GVariant* reply) {
    if (!isOfType(reply, "(o)")) return std::nullopt;
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    return std::string(path ? path : "");
}

std::optional<std::string> displaySessionPath(GVariant* value) {
    if (!isOfType(value, "(so)")) return std::nullopt;
    const gchar* path = nullptr;
    g_variant_get(value, "(&s&o)", nullptr, &path);
    if (!path || std::string_view(path) == "/") return std::nullopt;
    return std::string(path);
}

std::optional<LogindSessionProperties> logindSessionProperties(GVariant* reply) {
    if (!isOfType(reply, "(a{sv})")) return std::nullopt;
    GVariant* properties = g_variant_get_child_value(reply, 0);
    LogindSessionProperties read;
    read.lockedHint = takeBoolean(changedProperty(properties, "LockedHint"));
    read.active = takeBoolean(changedProperty(properties, "Active"));
    read.idleHint = takeBoolean(changedProperty(properties, "IdleHint"));
    read.idleSinceHintMonotonic = takeUnsigned(changedProperty(properties, "IdleSinceHintMonotonic"));
    g_variant_unref(properties);
    return read;
}

std::optional<NotificationAction> notificationAction(GVariant* message) {
    if (!isOfType(message, "(us)")) return std::nullopt;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(message, "(u&s)", &id, &action);
    return NotificationAction{id, action ? action : ""};
}

std::optional<std::uint32_t> closedNotification(GVariant* message) {
    if (!isOfType(message, "(uu)")) return std::nullopt;
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(message, "(uu)", &id, &reason);
    return id;
}

std::optional<std::uint32_t> notificationID(GVariant* reply) {
    if (!isOfType(reply, "(u)")) return std::nullopt;
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    return id;
}

std::optional<bool> booleanPropertyReply(GVariant* reply) {
    if (!isOfType(reply, "(v)")) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    return takeBoolean(value);
}

std::optional<int> xfconfInteger(GVariant* value) {
    if (isOfType(value, "i")) return g_variant_get_int32(value);
    if (isOfType(value, "u")) return static_cast<int>(g_variant_get_uint32(value));
    return std::nullopt;
}

std::optional<std::filesystem::path> xfconfAbsolutePath(GVariant* value) {
    if (!isOfType(value, "s")) return std::nullopt;
    std::filesystem::path path = g_variant_get_string(value, nullptr);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::array<double, 4>> xfconfColour(GVariant* value) {
    if (!isOfType(value, "av") || g_variant_n_children(value) != 4) return std::nullopt;
    std::array<double, 4> components{};
    bool allReal = true;
    for (std::size_t index = 0; index < 4; ++index) {
        GVariant* boxed = g_variant_get_child_value(value, index);
        GVariant* inner = g_variant_get_variant(boxed);
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE_DOUBLE)) {
            components[index] = g_variant_get_double(inner);
        } else {
            allReal = false;
        }
        g_variant_unref(inner);
        g_variant_unref(boxed);
    }
    if (!allReal) return std::nullopt;
    return components;
}

}  // namespace vorlith::platform
