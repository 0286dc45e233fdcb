#include "app/system/NetworkStatus.h"

namespace vorlith {

PathNetworkStatus::PathNetworkStatus(std::unique_ptr<platform::NetworkPathMonitor> monitor)
    : monitor_(std::move(monitor)) {
    // The monitor is owned, so its updates cannot outlive this object.
    monitor_->start([this](platform::NetworkPathStatus status) {
        isAvailable_ = status != platform::NetworkPathStatus::unsatisfied;
        if (onChange) onChange();
    });
}

}  // namespace vorlith
