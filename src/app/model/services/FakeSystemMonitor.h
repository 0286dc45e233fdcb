#pragma once

#include "app/model/services/FakeFullscreenMonitor.h"
#include "app/model/services/FakeIdleMonitor.h"
#include "app/model/services/SystemMonitorService.h"

#include <functional>

namespace vorlith::testing {

// Conditions the test sets, reported as the real monitor reports them.
class FakeSystemMonitor final : public SystemMonitorService {
public:
    void start() override { ++starts; }
    const SystemConditions& conditions() const override { return current; }
    FullscreenMonitorService& fullscreen() override { return fullscreenMonitor; }
    IdleMonitorService& idle() override { return idleMonitor; }

    // Changes the conditions and reports them, as the real monitor's coalesced report does.
    void change(const std::function<void(SystemConditions&)>& edit) {
        edit(current);
        if (onChange) onChange();
    }

    SystemConditions current;
    FakeFullscreenMonitor fullscreenMonitor;
    FakeIdleMonitor idleMonitor;
    int starts = 0;
};

}  // namespace vorlith::testing
