#pragma once

#include "app/model/services/SystemMonitorService.h"
#include "app/system/FullscreenMonitor.h"
#include "app/system/IdleMonitor.h"
#include "app/system/PowerMonitor.h"
#include "app/system/SessionMonitor.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/system/ThermalSource.h"

#include <memory>

namespace vorlith {

// Power, session, full-screen windows, idle time and heat folded into one
// `SystemConditions`. Every change updates `conditions()` at once; the owner hears of it
// once per turn of the main loop, and only when the value differs from the one last
// reported.
class SystemMonitor final : public SystemMonitorService {
public:
    struct Parts {
        std::unique_ptr<PowerMonitor> power;
        std::unique_ptr<SessionMonitor> session;
        std::unique_ptr<FullscreenMonitor> fullscreen;
        std::unique_ptr<IdleMonitor> idle;
        std::unique_ptr<platform::ThermalSource> thermal;
    };

    SystemMonitor(platform::Scheduler& scheduler, Parts parts);

    void start() override;
    const SystemConditions& conditions() const override { return conditions_; }
    FullscreenMonitorService& fullscreen() override { return *parts_.fullscreen; }
    IdleMonitorService& idle() override { return *parts_.idle; }

    PowerMonitor& power() { return *parts_.power; }
    SessionMonitor& session() { return *parts_.session; }
    FullscreenMonitor& fullscreenMonitor() { return *parts_.fullscreen; }
    IdleMonitor& idleMonitor() { return *parts_.idle; }

private:
    void update();
    SystemConditions composed();
    void report();

    platform::Scheduler& scheduler_;
    Parts parts_;
    SystemConditions conditions_;
    SystemConditions reported_;
    bool reportScheduled_ = false;
    bool thermalWatched_ = false;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
