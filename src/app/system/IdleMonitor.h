#pragma once

#include "app/model/services/SystemMonitorService.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"

#include <functional>
#include <optional>

namespace vorlith {

// Whether the user has given no input for at least a limit. It does not poll: each check
// schedules the next for when the answer could change, at the earliest a second later.
class IdleMonitor final : public IdleMonitorService {
public:
    using Cancel = std::function<void()>;
    // Runs the action once after a delay in seconds; the result cancels it.
    using Schedule = std::function<Cancel(double delay, std::function<void()> action)>;

    IdleMonitor(std::function<double()> secondsSinceInput, Schedule schedule);

    void setLimit(std::optional<double> seconds) override;
    bool isIdle() const { return isIdle_; }
    std::optional<double> limit() const { return limit_; }

    std::function<void()> onChange;

    // One-shot timers on `scheduler`, each allowed to fire a tenth of its delay late, at
    // most a second.
    static Schedule scheduleTimer(platform::Scheduler& scheduler);
    static platform::Duration tolerance(double delay);

private:
    void check();

    std::function<double()> secondsSinceInput_;
    Schedule schedule_;
    std::optional<double> limit_;
    Cancel cancelCheck_;
    bool isIdle_ = false;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
