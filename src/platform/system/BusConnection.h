#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith::platform {

// One connection to a message bus, for the services the monitors follow. Null when the bus
// cannot be reached, which some machines are like (no system bus in a container); callers
// then read nothing and hear nothing.
class BusConnection {
public:
    // The system or session bus, or the bus at `address` when one is given (tests run a
    // private one).
    BusConnection(GBusType type, const std::optional<std::string>& address);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    GDBusConnection* get() const { return connection_; }
    explicit operator bool() const { return connection_ != nullptr; }

    // A property's value, or null when the service does not answer in time or the value is
    // not of `type`. The caller owns the result.
    GVariant* property(const char* name, const char* path, const char* interface, const char* property,
                       const GVariantType* type) const;

    // Calls a method and waits for the reply; null on an error or a reply not of `replyType`.
    GVariant* call(const char* name, const char* path, const char* interface, const char* method, GVariant* parameters,
                   const GVariantType* replyType) const;

    // Waits until the bus has handled everything sent so far, so that signal subscriptions
    // made before are in place when it returns.
    void settle() const;

    // How long a synchronous read may keep the main thread.
    static constexpr int callTimeoutMilliseconds = 1000;

private:
    GDBusConnection* connection_ = nullptr;
};

// A signal subscription that ends with its owner. Only messages sent by the current owner
// of `sender` reach the handler, so another client cannot speak for a service.
class BusSignal {
public:
    using Handler = std::function<void(const char* path, const char* signal, GVariant* parameters)>;

    BusSignal() = default;
    BusSignal(const BusConnection& bus, const char* sender, const char* interface, const char* signal, const char* path,
              const char* arg0, Handler handler);
    BusSignal(BusSignal&& other) noexcept;
    BusSignal& operator=(BusSignal&& other) noexcept;
    ~BusSignal();

private:
    void reset();
    GDBusConnection* connection_ = nullptr;
    guint id_ = 0;
    std::unique_ptr<Handler> handler_;
};

// The boolean, text or number inside `value`, none when it holds another type. Takes
// ownership of `value`.
std::optional<bool> takeBoolean(GVariant* value);
std::optional<std::string> takeString(GVariant* value);
std::optional<std::uint64_t> takeUnsigned(GVariant* value);

// Looks `key` up in a PropertiesChanged dictionary ("a{sv}"); null when absent. The caller
// owns the result.
GVariant* changedProperty(GVariant* changed, const char* key);

}  // namespace vorlith::platform
