#pragma once

#include "platform/system/NetworkPath.h"

#include <functional>
#include <memory>

namespace vorlith {

// Whether the network can be reached, for work that waits for it.
class NetworkStatus {
public:
    virtual ~NetworkStatus() = default;
    virtual bool isAvailable() const = 0;
    std::function<void()> onChange;
};

// Follows the system's network path from construction on. Not available until the first
// update arrives; `onChange` runs after every update, changed or not.
class PathNetworkStatus final : public NetworkStatus {
public:
    explicit PathNetworkStatus(std::unique_ptr<platform::NetworkPathMonitor> monitor);
    bool isAvailable() const override { return isAvailable_; }

private:
    std::unique_ptr<platform::NetworkPathMonitor> monitor_;
    bool isAvailable_ = false;
};

}  // namespace vorlith
