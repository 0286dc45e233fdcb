#pragma once

#include "app/update/UpdateChecker.h"
#include "platform/log/Logger.h"
#include "platform/system/UserNotifications.h"

#include <functional>
#include <memory>

namespace vorlith {

// Turns the checker's announcement of a new release into a desktop notice, "update",
// which a later announcement replaces; clicking it calls `open`. A release the user has
// already seen is not announced, and a notice that cannot be shown is only logged (the
// release stays on offer in the menu and the update window).
class UpdateNotifier {
public:
    static constexpr const char* kTag = "update";

    UpdateNotifier(UpdateChecker& checker, platform::UserNotifications& notifications, std::function<void()> open);
    ~UpdateNotifier();
    UpdateNotifier(const UpdateNotifier&) = delete;
    UpdateNotifier& operator=(const UpdateNotifier&) = delete;

    void post(const UpdateRelease& release);

private:
    UpdateChecker& checker_;
    platform::UserNotifications& notifications_;
    std::function<void()> open_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::Logger log_;
};

}  // namespace vorlith
