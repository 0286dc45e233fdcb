/*
 * Reads and writes the desktop picture, its layout and its fill colour as xfconf properties,
 * through synchronous D-Bus calls. Each public call first checks the screen, then builds the
 * property path for that monitor and the current workspace, and then goes through the small
 * property helpers. A failed read counts as "nothing set", while a failed write throws. The layout
 * number is carried both as a portable placement, where there is one, and as raw text, so that
 * options read here can be passed back to the setter and restore the same style.
 */
#include "platform/desktop/XfconfDesktopImageBackend.h"

#include "platform/desktop/DesktopImagePlacement.h"
#include "platform/system/BusReplies.h"

#include <gio/gio.h>

#include <charconv>

namespace vorlith::platform {

namespace {

constexpr const char* serviceName = "org.xfce.Xfconf";
constexpr const char* objectPath = "/org/xfce/Xfconf";
constexpr const char* interfaceName = "org.xfce.Xfconf";
constexpr const char* channel = "xfce4-desktop";
// xfconf answers at once; a daemon that hangs must not hang the application.
constexpr int callTimeoutMilliseconds = 2000;

// xfdesktop's image styles.
enum XfceStyle { none = 0, centered = 1, tiled = 2, stretched = 3, scaled = 4, zoomed = 5, spanning = 6 };

// Nothing for none, tiled, spanning and numbers unknown here; desktopImageOptions then still
// passes the raw number on.
std::optional<DesktopImagePlacement> placementFromStyle(int style) {
    switch (style) {
        case centered: return DesktopImagePlacement::centered;
        case stretched: return DesktopImagePlacement::stretched;
        case scaled: return DesktopImagePlacement::scaled;
        case zoomed: return DesktopImagePlacement::zoom;
        default: return std::nullopt;
    }
}

// The reverse of placementFromStyle for the four portable placements.
int styleFor(DesktopImagePlacement placed) {
    switch (placed) {
        case DesktopImagePlacement::zoom: return zoomed;
        case DesktopImagePlacement::scaled: return scaled;
        case DesktopImagePlacement::stretched: return stretched;
        case DesktopImagePlacement::centered: return centered;
    }
    return zoomed;
}

// The property's value, or null when it is unset or the daemon does not answer.
GVariant* getProperty(GDBusConnection* connection, const std::string& property) {
    // No error is collected, so an unset property, a timeout, a missing daemon and a reply of
    // another type than "(v)" all end as the same null.
    GVariant* reply =
        g_dbus_connection_call_sync(connection, serviceName, objectPath, interfaceName, "GetProperty",
                                    g_variant_new("(ss)", channel, property.c_str()), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, callTimeoutMilliseconds, nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Unpacking "v" gives a new reference to the inner value, so it outlives the reply, and the
    // caller has to unref it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

// Takes over a freshly made, floating `value`: packing it into the parameters claims it, so
// callers must not unref it. Throws DesktopImageError when no reply comes back.
void setProperty(GDBusConnection* connection, const std::string& property, GVariant* value) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, serviceName, objectPath, interfaceName, "SetProperty",
                                                  g_variant_new("(ssv)", channel, property.c_str(), value), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, callTimeoutMilliseconds, nullptr, &error);
    if (!reply) {
        // The message is copied before the GError that owns it is freed.
        std::string reason = error ? error->message : "no answer";
        if (error) g_error_free(error);
        throw DesktopImageError("the Xfce desktop settings refused " + property + ": " + reason);
    }
    g_variant_unref(reply);
}

// Empty both when the property cannot be read and when xfconfInteger gets no integer from it.
std::optional<int> integerProperty(GDBusConnection* connection, const std::string& property) {
    GVariant* value = getProperty(connection, property);
    if (!value) return std::nullopt;
    const std::optional<int> result = xfconfInteger(value);
    g_variant_unref(value);
    return result;
}

}  // namespace

// Leaves the new backend owning one reference to the connection, which its destructor gives up.
std::unique_ptr<XfconfDesktopImageBackend> XfconfDesktopImageBackend::open(Setup setup) {
    GDBusConnection* connection = nullptr;
    if (setup.busAddress) {
        // A connection made by address does not register with the bus by itself. The message bus
        // flag makes GIO say hello and get a unique name, without which the bus would not route
        // the calls.
        connection = g_dbus_connection_new_for_address_sync(
            setup.busAddress->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    } else {
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    }
    if (!connection) return nullptr;
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<XfconfDesktopImageBackend>(new XfconfDesktopImageBackend(connection, std::move(setup)));
}

XfconfDesktopImageBackend::XfconfDesktopImageBackend(GDBusConnection* connection, Setup setup)
    : connection_(connection), setup_(std::move(setup)) {}

// Gives up only this object's reference; the session connection from g_bus_get_sync is shared
// within the process and may have other users.
XfconfDesktopImageBackend::~XfconfDesktopImageBackend() { g_object_unref(connection_); }

// The connector name is part of the property path, so a display without one cannot be addressed.
// Without a hasScreen callback, each display that has a connector name counts as connected.
bool XfconfDesktopImageBackend::screenExists(const DesktopDisplay& display) const {
    return !display.connector.empty() && (!setup_.hasScreen || setup_.hasScreen(display.displayID));
}

// For connector HDMI-1 on workspace 1 this gives "/backdrop/screen0/monitorHDMI-1/workspace1/",
// and callers append the property's name. The workspace is asked for on each call, so the result
// follows the user from one workspace to another.
std::string XfconfDesktopImageBackend::propertyBase(const DesktopDisplay& display) const {
    const int workspace = setup_.currentWorkspace ? setup_.currentWorkspace() : 0;
    return "/backdrop/screen0/monitor" + display.connector + "/workspace" + std::to_string(workspace) + "/";
}

std::optional<std::filesystem::path> XfconfDesktopImageBackend::desktopImageURL(const DesktopDisplay& display) {
    if (!screenExists(display)) return std::nullopt;
    GVariant* value = getProperty(connection_, propertyBase(display) + "last-image");
    if (!value) return std::nullopt;
    std::optional<std::filesystem::path> result = xfconfAbsolutePath(value);
    g_variant_unref(value);
    return result;
}

DesktopImageOptions XfconfDesktopImageBackend::desktopImageOptions(const DesktopDisplay& display) {
    if (!screenExists(display)) return {};
    // Built once, so that style and colour come from the same workspace even if the user switches
    // between the two reads.
    const std::string base = propertyBase(display);
    DesktopImageOptions result;
    if (auto style = integerProperty(connection_, base + "image-style")) {
        // This assignment replaces the whole map, so the raw style and the colour have to be added
        // after it. Style 5 gives the zoom options plus "5"; style 2 (tiled) gives only "2".
        if (auto known = placementFromStyle(*style)) result = options(*known);
        result[imageStyleKey] = std::to_string(*style);
    }
    if (GVariant* color = getProperty(connection_, base + "rgba1")) {
        if (auto components = xfconfColour(color))
            result[desktopImageFillColorKey] =
                DesktopColor{(*components)[0], (*components)[1], (*components)[2], (*components)[3]};
        g_variant_unref(color);
    }
    return result;
}

// Checks the screen and the file before the first write, so either refusal leaves the settings
// untouched. The properties are then written by separate calls, and the first one refused throws
// and ends the sequence.
void XfconfDesktopImageBackend::setDesktopImageURL(const std::filesystem::path& url, const DesktopDisplay& display,
                                                   const DesktopImageOptions& given) {
    if (!screenExists(display)) throw DisplayNotFound();
    std::error_code error;
    // With an error code passed in, is_regular_file returns false instead of throwing its own
    // exception, so an unreadable path is reported as a DesktopImageError too.
    if (!std::filesystem::is_regular_file(url, error)) throw DesktopImageError("no picture file at " + url.string());
    int style = styleFor(placement(given));
    // A raw style wins over the portable placement, which is how a tiled picture gets its "2"
    // back.
    if (auto raw = textOption(given, imageStyleKey)) {
        int parsed = 0;
        auto [end, failure] = std::from_chars(raw->data(), raw->data() + raw->size(), parsed);
        // The whole text has to be a number from 0 to 6. "2x" stops before the end and "7" is out
        // of range; both leave the style from the placement in force.
        if (failure == std::errc() && end == raw->data() + raw->size() && parsed >= none && parsed <= spanning)
            style = parsed;
    }
    const std::string base = propertyBase(display);
    setProperty(connection_, base + "image-style", g_variant_new_int32(style));
    if (auto fill = fillColorOption(given)) {
        // Each number is boxed in a variant of its own, so the property becomes an array of
        // variants. The array takes over the floating components, and nothing is left to unref
        // here. Without a fill colour in the options, rgba1 is not written.
        GVariant* components[4] = {
            g_variant_new_variant(g_variant_new_double(fill->red)),
            g_variant_new_variant(g_variant_new_double(fill->green)),
            g_variant_new_variant(g_variant_new_double(fill->blue)),
            g_variant_new_variant(g_variant_new_double(fill->alpha)),
        };
        setProperty(connection_, base + "rgba1", g_variant_new_array(G_VARIANT_TYPE_VARIANT, components, 4));
    }
    // The picture last: xfdesktop redraws when it changes, with the layout already in place.
    setProperty(connection_, base + "last-image", g_variant_new_string(url.c_str()));
}

}  // namespace vorlith::platform
