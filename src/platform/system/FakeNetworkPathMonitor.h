#pragma once

#include "platform/system/NetworkPath.h"

namespace vorlith::platform {

// Delivers the updates a test names.
class FakeNetworkPathMonitor final : public NetworkPathMonitor {
public:
    void start(std::function<void(NetworkPathStatus)> update) override {
        ++starts;
        update_ = std::move(update);
    }
    void deliver(NetworkPathStatus status) {
        if (update_) update_(status);
    }
    int starts = 0;

private:
    std::function<void(NetworkPathStatus)> update_;
};

}  // namespace vorlith::platform
