#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vorlith::platform {

// Notices shown by the desktop outside the application's windows.
class UserNotifications {
public:
    // Empty when the notice is shown; otherwise why it could not be.
    using Done = std::function<void(const std::optional<std::string>& error)>;

    virtual ~UserNotifications() = default;

    // Shows a notice with `title` and `body` as plain text (never markup); a later notice
    // with the same `tag` replaces this one. `onActivated` runs on the main thread when the
    // user clicks the notice, `done` once it is shown or has failed. Main thread only.
    virtual void post(const std::string& tag, const std::string& title, const std::string& body,
                      std::function<void()> onActivated, Done done) = 0;
};

}  // namespace vorlith::platform
