#pragma once

// Test double of `UserNotifications`; include from *Tests.cpp files only.

#include "platform/system/UserNotifications.h"

#include <map>
#include <vector>

namespace vorlith::platform {

// Keeps what was posted, one notice per tag as the desktop does, and answers at once with
// `failure`.
class FakeUserNotifications final : public UserNotifications {
public:
    struct Notice {
        std::string title;
        std::string body;
        std::function<void()> onActivated;
    };

    void post(const std::string& tag, const std::string& title, const std::string& body,
              std::function<void()> onActivated, Done done) override {
        ++posts;
        if (!failure) shown[tag] = Notice{title, body, std::move(onActivated)};
        if (done) done(failure);
    }
    // The user clicks the notice under `tag`.
    void click(const std::string& tag) {
        auto found = shown.find(tag);
        if (found != shown.end() && found->second.onActivated) found->second.onActivated();
    }

    std::map<std::string, Notice> shown;
    std::optional<std::string> failure;
    int posts = 0;
};

}  // namespace vorlith::platform
