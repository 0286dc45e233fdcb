#pragma once

#include "app/model/services/SystemMonitorService.h"

#include <optional>

namespace vorlith::testing {

// Records the idle limit and how often it was set.
class FakeIdleMonitor final : public IdleMonitorService {
public:
    void setLimit(std::optional<double> seconds) override {
        limit = seconds;
        ++calls;
    }
    std::optional<double> limit;
    int calls = 0;
};

}  // namespace vorlith::testing
