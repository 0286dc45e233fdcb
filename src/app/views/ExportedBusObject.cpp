/*
 * Registers the first interface of an introspection XML on a referenced connection, and gives back
 * registration and reference in the destructor. Work passed to `later` is tied to the object only
 * through a weak pointer to `alive_`, so a queued action finds out by itself whether the object is
 * gone.
 */
#include "app/views/ExportedBusObject.h"

#include "platform/base/Error.h"

namespace vorlith {

namespace {

std::string takeMessage(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

}  // namespace

ExportedBusObject::ExportedBusObject(GDBusConnection* bus, const char* path, const char* introspection,
                                     const GDBusInterfaceVTable& vtable, void* owner, const std::string& what)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
    if (!node) {
        // The destructor does not run when a constructor throws, so both failure paths release the
        // connection themselves.
        g_object_unref(bus_);
        throw Error("The " + what + "'s interface does not parse: " + takeMessage(error));
    }
    registration_ = g_dbus_connection_register_object(bus_, path, node->interfaces[0], &vtable, owner, nullptr, &error);
    // The registration keeps its own reference to the interface, so the node can go whether or not
    // the export succeeded.
    g_dbus_node_info_unref(node);
    if (!registration_) {
        g_object_unref(bus_);
        throw Error("Could not export the " + what + ": " + takeMessage(error));
    }
}

ExportedBusObject::~ExportedBusObject() {
    g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
}

void ExportedBusObject::later(std::function<void()> action) const {
    if (!action) return;
    // The weak pointer matters: a shared one would keep the flag alive and the check would pass
    // after the object's end.
    auto* pending = new std::function<void()>([alive = std::weak_ptr<bool>(alive_), action = std::move(action)] {
        if (alive.lock()) action();
    });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        pending, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vorlith
