#pragma once

#include "platform/system/BusConnection.h"
#include "platform/system/UserNotifications.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vorlith::platform {

// Notices through the desktop's org.freedesktop.Notifications service on the session bus:
// `Notify` with the id of the tag's earlier notice as the one to replace, and the
// "default" action, whose `ActionInvoked` (from the service's current owner only) is the
// click. Calls are asynchronous on GLib's default main context.
class FreedesktopNotifications final : public UserNotifications {
public:
    // The session bus, or the bus at `busAddress` (a private one in tests).
    FreedesktopNotifications(std::string applicationName, std::string icon,
                             const std::optional<std::string>& busAddress = std::nullopt);
    ~FreedesktopNotifications() override;

    void post(const std::string& tag, const std::string& title, const std::string& body,
              std::function<void()> onActivated, Done done) override;

    // The body as the notification servers' markup subset would read it literally: "&", "<" and
    // ">" escaped, since servers may interpret markup in bodies.
    static std::string escapeBody(const std::string& body);

private:
    struct Shown {
        std::uint32_t id = 0;
        std::function<void()> onActivated;
    };
    struct Call;

    std::string applicationName_;
    std::string icon_;
    BusConnection bus_;
    BusSignal actions_;
    BusSignal closings_;
    std::map<std::string, Shown> shown_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorlith::platform
