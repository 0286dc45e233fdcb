/*
 * Shows the application in the desktop's tray by exporting a StatusNotifierItem object over D-Bus.
 * The constructor exports the object, requests a bus name and watches for the tray's watcher;
 * whenever that appears, the item registers itself under its name. The host then reads icon, title
 * and menu path through handleProperty and reports clicks through handleMethod, which answers
 * first and runs the matching action later. The destructor cancels a registration still under way,
 * whose callback therefore must not touch the item.
 */
#include "app/views/StatusNotifierItem.h"

#include "app/views/StatusNotifierHost.h"
#include "platform/base/BuildInfo.h"

#include <unistd.h>

#include <memory>

namespace vorlith {

namespace {

// Has to agree with the handlers below: each property listed here has a branch in handleProperty,
// and handleMethod unpacks arguments by the signatures given here. GDBus checks calls against this
// description before they reach the handlers.
constexpr const char* kItemIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="Activate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="Scroll"><arg type="i" name="delta" direction="in"/><arg type="s" name="orientation" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s" name="status"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
</node>)xml";

// An empty array has no element to take its type from, so the type is given. The result is a
// floating reference that the receiving container or reply takes over.
GVariant* noPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// There is no setter because the interface declares its properties as read-only.
const GDBusInterfaceVTable StatusNotifierItem::vtable = {handleMethod, handleProperty, nullptr, {}};

// The object is exported among the initializers, before the body requests the name and starts the
// watch, so a host that learns the name already finds the object behind it.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, std::string id, std::string title, Icon icon,
                                       std::string menuPath, Actions actions)
    : id_(std::move(id)),
      title_(std::move(title)),
      icon_(std::move(icon)),
      menuPath_(std::move(menuPath)),
      actions_(std::move(actions)),
      // The name the protocol suggests, unique per process and item.
      busName_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      log_(buildinfo::bundleIdentifier, "MenuBar"),
      export_(bus, kPath, kItemIntrospection, vtable, this, "tray item"),
      cancellable_(g_cancellable_new()) {
    // Requested before the watch starts, so the name request leaves on this connection ahead of
    // the registration that quotes the name.
    nameOwner_ = g_bus_own_name_on_connection(export_.bus(), busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                              nullptr, nullptr, nullptr);
    // Registered now and again whenever a watcher (re)appears: a panel that restarts forgets
    // its items.
    watcherWatch_ = g_bus_watch_name_on_connection(
        export_.bus(), StatusNotifierHost::kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            // Also runs for a watcher that was there before the watch began, so the constructor
            // needs no separate first registration. `data` is the item itself, so the watch must
            // end before the item does.
            static_cast<StatusNotifierItem*>(data)->registerWithWatcher();
        },
        nullptr, this, nullptr);
}

// Cancelling makes a pending registration finish with an error, and unwatching stops further
// callbacks that would use this item. Giving up the name tells the bus that the item is gone.
StatusNotifierItem::~StatusNotifierItem() {
    g_cancellable_cancel(cancellable_);
    g_bus_unwatch_name(watcherWatch_);
    g_bus_unown_name(nameOwner_);
    g_object_unref(cancellable_);
}

void StatusNotifierItem::registerWithWatcher() {
    // The reply can arrive after the item is destroyed, so the callback gets its own copy of the
    // logger and no pointer to the item.
    struct Call {
        platform::Logger log;
    };
    // Without auto-start the call does not launch a watcher that is absent; -1 selects the default
    // timeout.
    g_dbus_connection_call(
        export_.bus(), StatusNotifierHost::kWatcherName, StatusNotifierHost::kWatcherPath,
        StatusNotifierHost::kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", busName_.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership at once, so the Call is freed on success, failure and cancellation
            // alike.
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            // Null is returned exactly when `error` is set, so the else branch may use the error
            // without checking it.
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                call->log.notice("The tray icon is registered with the status-notifier watcher");
            } else {
                // Cancellation is the normal result of destroying the item during a call, so it is
                // not logged as a refusal.
                if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    call->log.error("The status-notifier watcher refused the tray icon: {}", error->message);
                g_error_free(error);
            }
        },
        new Call{log_});
}

// The icon is replaced before the signal goes out; a host that reacts by reading the properties
// gets the new one.
void StatusNotifierItem::setIcon(Icon icon) {
    icon_ = std::move(icon);
    // The null destination broadcasts the signal. It carries no data, so hosts have to fetch the
    // icon themselves.
    g_dbus_connection_emit_signal(export_.bus(), nullptr, kPath, kInterface, "NewIcon", nullptr, nullptr);
}

// Builds the array anew from the current icon for each request. With no pixmaps the result is a
// valid empty array, because the builder was given the type.
GVariant* StatusNotifierItem::pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const Pixmap& pixmap : icon_.pixmaps) {
        // Copies the pixel bytes, so the reply stays valid if setIcon replaces the icon before it
        // is sent.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(),
                                                    sizeof(std::uint8_t));
        // The @ inserts the finished byte array as it is and takes over its floating reference, so
        // nothing is released here.
        g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
    }
    return g_variant_builder_end(&builder);
}

void StatusNotifierItem::handleMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string name = method;
    if (name == "Scroll") {
        // The wheel over the icon changes nothing here; answered so that the host does
        // not report an error.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Scroll must leave before the unpacking below: its arguments are an integer and a string,
        // which "(ii)" does not fit.
        return;
    }
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // Stays empty when the owner supplied no function for the call; the host still gets its answer
    // and nothing runs.
    std::function<void(int, int)> action;
    if (name == "Activate")
        action = self->actions_.activate;
    else if (name == "SecondaryActivate")
        action = self->actions_.secondaryActivate;
    else if (name == "ContextMenu")
        action = self->actions_.contextMenu;
    self->log_.notice("The tray host called {} at {},{}", name, x, y);
    // Answered before the action runs, so the host does not wait while, say, a menu opens.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The closure holds copies of the function and the coordinates, so it needs neither the item
    // nor the invocation's parameters when it runs.
    if (action) self->export_.later([action, x, y] { action(x, y); });
}

// Answers from the current members on each read, so a changed icon needs no separate update here.
GVariant* StatusNotifierItem::handleProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                             const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->id_.c_str());
    if (name == "Title") return g_variant_new_string(self->title_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconThemePath") return g_variant_new_string(self->icon_.themePath.c_str());
    if (name == "IconName") return g_variant_new_string(self->icon_.name.c_str());
    if (name == "IconPixmap") return self->pixmaps();
    // The interface declares these, so they are answered as empty instead of falling through to
    // the error at the end.
    if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
        return g_variant_new_string("");
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return noPixmaps();
    // Of the four parts, icon name, pixmaps, title and text, only the title is filled in.
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", noPixmaps(), self->title_.c_str(), "");
    // A left click activates; the menu is for the right click (or the host's own drawing).
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(self->menuPath_.c_str());
    // GDBus expects the error to be set whenever a getter returns null.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
}

}  // namespace vorlith
