/*
 * Answers tray hosts' dbusmenu calls from a flat list of menu rows. setRows stores new rows,
 * raises the revision and emits LayoutUpdated; a host can then ask for the layout, which layout
 * and properties build as GVariants from the rows held at that moment. A "clicked" event goes
 * through activate, which queues the row's action rather than running it inside the call. Ids sent
 * by a host are tested with exists first, because properties indexes the rows by id - 1.
 */
#include "app/views/DBusMenuExport.h"

#include "platform/base/BuildInfo.h"

#include <cctype>
#include <string>

namespace vorlith {

namespace {

// The argument types here and the format strings of handleMethod and setRows must agree, and a
// method or property added here needs a branch in handleMethod or handleProperty.
constexpr const char* kMenuIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// The version of the protocol whose calls are served here.
constexpr std::uint32_t kProtocolVersion = 3;

void returnUnknownItem(GDBusMethodInvocation* invocation, std::int32_t id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "The menu has no item %d", id);
}

}  // namespace

const GDBusInterfaceVTable DBusMenuExport::vtable = {handleMethod, handleProperty, nullptr, {}};

DBusMenuExport::DBusMenuExport(GDBusConnection* bus)
    : log_(buildinfo::bundleIdentifier, "MenuBar"),
      export_(bus, kPath, kMenuIntrospection, vtable, this, "tray menu") {}

void DBusMenuExport::setRows(std::vector<MenuBarRow> rows) {
    rows_ = std::move(rows);
    // Raised before the signal, so hosts hear the number that GetLayout will then report. It
    // starts at 1, so the first call announces 2.
    ++revision_;
    // The null destination broadcasts the signal, and parent 0 names the root, so the whole menu
    // counts as changed. The null error pointer means a failed emission is ignored.
    g_dbus_connection_emit_signal(export_.bus(), nullptr, kPath, kInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
}

// The root adds one id to those of the rows, hence <=: with three rows, 0 to 3 exist while -1 and
// 4 do not.
bool DBusMenuExport::exists(std::int32_t id) const { return id >= 0 && static_cast<std::size_t>(id) <= rows_.size(); }

// Builds the dictionary of one item. The id must exist, or at() throws std::out_of_range. The
// result is a floating reference, which the container it is put into takes over; a caller that
// keeps it alone must sink it, as GetProperty does.
GVariant* DBusMenuExport::properties(std::int32_t id) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&builder);
    }
    const MenuBarRow& row = rows_.at(static_cast<std::size_t>(id - 1));
    if (row.kind == MenuBarRow::Kind::separator) {
        g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
        return g_variant_builder_end(&builder);
    }
    // Hosts read "_" as a mnemonic mark; a title is shown as written.
    std::string label;
    // The mark is doubled to stand for itself: "a_b" becomes "a__b". Going byte by byte works in
    // UTF-8, where the byte of "_" never occurs inside a longer character.
    for (char c : row.title) {
        if (c == '_') label += '_';
        label += c;
    }
    g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(label.c_str()));
    // The same three conditions that activate checks, so a row shown as enabled is one whose click
    // is accepted.
    const bool enabled = row.kind == MenuBarRow::Kind::command && row.enabled && row.action;
    g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(enabled));
    if (row.shortcut) {
        const std::string key(1, static_cast<char>(std::toupper(static_cast<unsigned char>(*row.shortcut))));
        const char* keys[] = {"Control", key.c_str(), nullptr};
        GVariant* combination = g_variant_new_strv(keys, -1);
        // A shortcut is a list of key combinations, each a list of strings. One combination is
        // sent: 'q' gives [["Control", "Q"]].
        g_variant_builder_add(&builder, "{sv}", "shortcut", g_variant_new_array(G_VARIANT_TYPE("as"), &combination, 1));
    }
    return g_variant_builder_end(&builder);
}

// Builds one node as id, properties and children. Rows have no children of their own, so for the
// root a depth of 1, 5 or -1 gives the same result: all rows, one level down.
GVariant* DBusMenuExport::layout(std::int32_t parent, std::int32_t depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children; a depth of 0 asks for the item alone.
    if (parent == 0 && depth != 0) {
        for (std::size_t index = 0; index < rows_.size(); ++index)
            g_variant_builder_add(&children, "v", layout(static_cast<std::int32_t>(index + 1), 0));
    }
    return g_variant_new("(i@a{sv}av)", parent, properties(parent), &children);
}

bool DBusMenuExport::activate(std::int32_t id) {
    // Id 0 exists as the root but has no row: id - 1 would be -1.
    if (id <= 0 || !exists(id)) return false;
    const MenuBarRow& row = rows_.at(static_cast<std::size_t>(id - 1));
    // Checked here as well, since a host can send a click for a row it was told is disabled.
    if (row.kind != MenuBarRow::Kind::command || !row.enabled || !row.action) return false;
    log_.notice("The tray host chose “{}” in the menu", row.title);
    export_.later(row.action);
    return true;
}

// Serves one call, choosing the branch by method name. Each path answers the invocation exactly
// once, and a new branch must do so too: without an answer the host waits until its call times
// out, and a second one would use an invocation already given up.
void DBusMenuExport::handleMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<DBusMenuExport*>(data);
    const std::string name = method;
    if (name == "GetLayout") {
        gint32 parent = 0, depth = 0;
        // The wanted property names are skipped with a null pointer, so the reply holds all
        // properties whichever were asked for.
        g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
        if (!self->exists(parent)) return returnUnknownItem(invocation, parent);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout(parent, depth)));
    } else if (name == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            // Unknown ids are left out instead of failing the whole call, so the reply can hold
            // fewer items than were asked for.
            if (self->exists(id)) g_variant_builder_add(&result, "(i@a{sv})", id, self->properties(id));
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        if (!self->exists(id)) return returnUnknownItem(invocation, id);
        // Sinking the floating reference makes this function the owner, so that the unref below
        // frees the dictionary.
        GVariant* all = g_variant_ref_sink(self->properties(id));
        // The lookup returns a reference of its own, which outlives `all`, or null for a missing
        // key, as with "label" on a separator.
        GVariant* value = g_variant_lookup_value(all, property, nullptr);
        g_variant_unref(all);
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "The menu item %d has no property %s", id, property);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!self->exists(id)) return returnUnknownItem(invocation, id);
        // "opened", "closed" and "hovered" need no answer but an empty reply.
        if (std::string(event) == "clicked") (void)self->activate(id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const gchar* event = nullptr;
        // One unknown id does not stop the rest: with two rows, clicks on 9 and 1 return [9] and
        // still go to activate for row 1.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (!self->exists(id))
                g_variant_builder_add(&errors, "i", id);
            else if (std::string(event) == "clicked")
                (void)self->activate(id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    } else if (name == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        if (!self->exists(id)) return returnUnknownItem(invocation, id);
        // The rows follow the model as it changes: what the host holds is current.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai)", &ids);
        GVariantBuilder updates, errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
            // Known ids go in neither list, so `updates` stays empty: no refresh is needed, as in
            // AboutToShow.
            if (!self->exists(id)) g_variant_builder_add(&errors, "i", id);
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                              method);
    }
}

// The values do not depend on the menu, so the object pointer is not used. GDBus expects a null
// result to come with `error` set, as in the last case.
GVariant* DBusMenuExport::handleProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* property, GError** error, gpointer) {
    const std::string name = property;
    if (name == "Version") return g_variant_new_uint32(kProtocolVersion);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
}

}  // namespace vorlith
