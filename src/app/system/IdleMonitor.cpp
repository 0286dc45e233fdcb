#include "app/system/IdleMonitor.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace vorlith {

IdleMonitor::IdleMonitor(std::function<double()> secondsSinceInput, Schedule schedule)
    : secondsSinceInput_(std::move(secondsSinceInput)), schedule_(std::move(schedule)) {}

void IdleMonitor::setLimit(std::optional<double> seconds) {
    if (seconds == limit_) return;
    limit_ = seconds;
    if (cancelCheck_) std::exchange(cancelCheck_, nullptr)();
    if (limit_) {
        check();
    } else if (isIdle_) {
        isIdle_ = false;
        if (onChange) onChange();
    }
}

void IdleMonitor::check() {
    if (!limit_) return;
    const double idle = secondsSinceInput_();
    const bool idleNow = idle >= *limit_;
    // While the user is away, every second, so input ends the pause within about a second;
    // while active, not before the limit could be reached.
    const double delay = idleNow ? 1.0 : std::max(*limit_ - idle, 1.0);
    // The timer that ran this check has fired, or `setLimit` cancelled it: nothing to cancel.
    cancelCheck_ = schedule_(delay, lifetime_.wrap([this] { check(); }));
    if (idleNow != isIdle_) {
        isIdle_ = idleNow;
        if (onChange) onChange();
    }
}

platform::Duration IdleMonitor::tolerance(double delay) {
    return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(std::min(1.0, delay / 10)));
}

IdleMonitor::Schedule IdleMonitor::scheduleTimer(platform::Scheduler& scheduler) {
    return [&scheduler](double delay, std::function<void()> action) -> Cancel {
        auto timer = std::make_shared<platform::Timer>(
            scheduler.after(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay)),
                            std::move(action), tolerance(delay)));
        return [timer] { timer->cancel(); };
    };
}

}  // namespace vorlith
