/*
 * Runs fake D-Bus services for tests on a private daemon, or on a bus given by its address.
 * PrivateTestBus owns a thread with its own GLib main context, and each FakeBusService opens its
 * connection and registers its objects there, so method calls and property reads are answered on
 * that thread while the test thread is free to wait. The mutex of a service guards its objects,
 * properties and handlers, which both threads reach. A bus must outlive the services made on it,
 * since their destructors still run work on its thread.
 */
#include "testing/FakeBusServices.h"

#include <gtest/gtest.h>

#include <future>

namespace vorlith::testing {

bool PrivateTestBus::isAvailable() {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    const bool found = daemon != nullptr;
    g_free(daemon);
    return found;
}

PrivateTestBus::PrivateTestBus() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // The daemon has to be up before its address can be asked for. This call also points
    // DBUS_SESSION_BUS_ADDRESS of the process at it.
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
    startServiceThread();
}

PrivateTestBus::PrivateTestBus(std::string address) : address_(std::move(address)) { startServiceThread(); }

void PrivateTestBus::startServiceThread() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> running;
    thread_ = std::thread([this, &running] {
        // Makes this thread the owner of the context, so the invoke below runs its function at
        // once, on this thread.
        g_main_context_push_thread_default(context_);
        g_main_context_invoke(
            context_,
            [](gpointer data) {
                static_cast<std::promise<void>*>(data)->set_value();
                return G_SOURCE_REMOVE;
            },
            &running);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    // Waits until the thread owns the context. `running` is a local that the thread uses by
    // reference, so it must not go earlier.
    running.get_future().wait();
}

PrivateTestBus::~PrivateTestBus() {
    g_main_loop_quit(loop_);
    // The loop and context are released only after the join, as the thread uses both until it
    // ends.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    if (!bus_) return;
    // Reached only with a daemon started here; one given by address is left running.
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
}

// Runs `work` on the service thread and returns when it is done. Called from that thread itself,
// it runs `work` directly, because the thread owns the context, and so does not wait for itself.
void PrivateTestBus::onServiceThread(const std::function<void()>& work) {
    struct Call {
        const std::function<void()>* work;
        std::promise<void> done;
    } call{&work, {}};
    // `call` lives on this stack frame and is passed by address; the wait below keeps it there
    // until the work is done.
    g_main_context_invoke(
        context_,
        [](gpointer data) {
            auto* pending = static_cast<Call*>(data);
            (*pending->work)();
            pending->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &call);
    call.done.get_future().wait();
}

// GDBus gets the address of this object as user data, so it must not move while registered. Each
// value in `properties` carries a reference owned by the map.
struct FakeBusService::Object {
    FakeBusService* service = nullptr;
    std::string path;
    std::string interface;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    std::map<std::string, GVariant*> properties;
    std::map<std::string, Method> methods;

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* object = static_cast<Object*>(data);
        // The handler is copied under the lock and run without it, so it may call setProperty,
        // which takes the same lock.
        Method handler;
        {
            std::lock_guard lock(object->service->mutex_);
            auto found = object->methods.find(method);
            if (found != object->methods.end()) handler = found->second;
        }
        GVariant* reply = handler ? handler(parameters) : nullptr;
        // An unknown method and a handler that answers null both reach the client as an error. A
        // real reply must be a tuple, as GDBus demands.
        if (reply)
            g_dbus_method_invocation_return_value(invocation, reply);
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no answer");
    }

    static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                         GError** error, gpointer data) {
        auto* object = static_cast<Object*>(data);
        std::lock_guard lock(object->service->mutex_);
        auto found = object->properties.find(property);
        if (found == object->properties.end()) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
            return nullptr;
        }
        // The caller takes over the new reference; the map keeps its own.
        return g_variant_ref(found->second);
    }
};

FakeBusService::FakeBusService(PrivateTestBus& bus, std::string name) : bus_(bus), name_(std::move(name)) {
    bus_.onServiceThread([this] {
        GError* error = nullptr;
        // Each service has a connection of its own, so several on one bus look like separate
        // programs to the client.
        connection_ = g_dbus_connection_new_for_address_sync(
            bus_.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(connection_, nullptr) << (error ? error->message : "");
        if (error) g_error_free(error);
        if (!connection_) return;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name_.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    });
}

FakeBusService::~FakeBusService() {
    // On the service thread no handler can be running meanwhile. Objects are unregistered before
    // the node and values they use are released.
    bus_.onServiceThread([this] {
        for (auto& object : objects_) {
            if (object->registration) g_dbus_connection_unregister_object(connection_, object->registration);
            if (object->node) g_dbus_node_info_unref(object->node);
            for (auto& [name, value] : object->properties) g_variant_unref(value);
        }
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    });
}

void FakeBusService::addObject(const std::string& path, const std::string& introspection,
                               std::map<std::string, GVariant*> initial, std::map<std::string, Method> methods) {
    auto object = std::make_unique<Object>();
    object->service = this;
    object->path = path;
    // Takes over floating values, so callers can pass fresh g_variant_new results without
    // releasing them.
    for (auto& [name, value] : initial) object->properties[name] = g_variant_ref_sink(value);
    object->methods = std::move(methods);
    Object* raw = object.get();
    {
        std::lock_guard lock(mutex_);
        objects_.push_back(std::move(object));
    }
    bus_.onServiceThread([this, raw, &introspection] {
        GError* error = nullptr;
        // The node element is added here, so `introspection` holds just the interface. It needs at
        // least one, and only the first is registered.
        raw->node = g_dbus_node_info_new_for_xml(("<node>" + introspection + "</node>").c_str(), &error);
        EXPECT_NE(raw->node, nullptr) << (error ? error->message : "");
        if (error) g_error_free(error);
        if (!raw->node || !connection_) return;
        GDBusInterfaceInfo* interface = raw->node->interfaces[0];
        raw->interface = interface->name;
        static const GDBusInterfaceVTable vtable = {&Object::call, &Object::get, nullptr, {}};
        raw->registration = g_dbus_connection_register_object(connection_, raw->path.c_str(), interface, &vtable, raw,
                                                              nullptr, nullptr);
    });
}

void FakeBusService::setProperty(const std::string& path, const std::string& property, GVariant* value) {
    // Holds a reference for the whole call, apart from the one each slot takes, so the value is
    // still valid for the signal after the lock is released.
    value = g_variant_ref_sink(value);
    std::string interface;
    {
        std::lock_guard lock(mutex_);
        for (auto& object : objects_) {
            if (object->path != path) continue;
            auto& slot = object->properties[property];
            if (slot) g_variant_unref(slot);
            slot = g_variant_ref(value);
            interface = object->interface;
        }
    }
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property.c_str(), value);
    // Sent after the new value is stored and the lock released, so a client that reads the
    // property on this signal gets the new value.
    emitSignal(path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
               g_variant_new("(sa{sv}as)", interface.c_str(), &changed, nullptr));
    g_variant_unref(value);
}

void FakeBusService::emitSignal(const std::string& path, const std::string& interface, const std::string& signal,
                                GVariant* parameters) {
    if (!connection_) return;
    g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(), interface.c_str(), signal.c_str(), parameters,
                                  nullptr);
    // Emitting only queues the message; the flush waits until it has been written out to the bus.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

// Gives up the name but keeps the connection and its objects, so clients see the owner of the name
// vanish as if the service had quit.
void FakeBusService::releaseName() {
    if (!connection_) return;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

}  // namespace vorlith::testing
