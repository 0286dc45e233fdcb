#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace vorlith {

// One object exported on a D-Bus connection, as the tray's item and menu are: its interface
// read from introspection XML, its calls and properties answered through `vtable` with
// `owner` as their data, and unexported when it goes. Main thread only.
class ExportedBusObject {
public:
    // Throws `Error` naming `what` when the interface does not parse or the object cannot be
    // exported at `path` (another object holds it).
    ExportedBusObject(GDBusConnection* bus, const char* path, const char* introspection,
                      const GDBusInterfaceVTable& vtable, void* owner, const std::string& what);
    ~ExportedBusObject();
    ExportedBusObject(const ExportedBusObject&) = delete;
    ExportedBusObject& operator=(const ExportedBusObject&) = delete;

    GDBusConnection* bus() const { return bus_; }
    // Runs `action` from the main loop, after the reply to the call being answered: the
    // caller is never kept waiting, and an action that changes the object runs outside the
    // call. Dropped when the object has gone by then.
    void later(std::function<void()> action) const;

private:
    GDBusConnection* bus_;
    guint registration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlith
