/*
 * Folds the callbacks of five parts into one conditions value for the owner. A part's change runs
 * update(), which recomposes the whole value at once and posts at most one pending report();
 * report() then calls the owner if the value differs from the last one reported. start() starts
 * the power and session parts first and then takes the first value.
 */
#include "app/system/SystemMonitor.h"

namespace vorlith {

SystemMonitor::SystemMonitor(platform::Scheduler& scheduler, Parts parts)
    : scheduler_(scheduler), parts_(std::move(parts)) {
    auto update = lifetime_.wrap([this] { this->update(); });
    parts_.power->onChange = update;
    parts_.session->onChange = update;
    parts_.fullscreen->onChange = update;
    parts_.idle->onChange = update;
    // Passed on as they come, not through the coalesced report.
    parts_.session->onUnlock = lifetime_.wrap([this] {
        if (onUnlock) onUnlock();
    });
    parts_.session->onWakeActive = lifetime_.wrap([this] {
        if (onWakeActive) onWakeActive();
    });
}

void SystemMonitor::start() {
    parts_.power->start();
    parts_.session->start();
    if (!thermalWatched_) {
        thermalWatched_ = true;
        parts_.thermal->watch(lifetime_.wrap([this] { update(); }));
    }
    // The state found at start counts as reported, so start() alone causes no onChange.
    conditions_ = composed();
    reported_ = conditions_;
}

SystemConditions SystemMonitor::composed() {
    const auto heat = parts_.thermal->state();
    return SystemConditions{
        .onBattery = parts_.power->onBattery(),
        .lowPowerMode = parts_.power->lowPowerMode(),
        .sessionInactive = parts_.session->isInactive(),
        .coveredDisplays = parts_.fullscreen->coveredDisplays(),
        .maximizedDisplays = parts_.fullscreen->maximizedDisplays(),
        .thermalPressure = heat == platform::ThermalState::serious || heat == platform::ThermalState::critical,
        .userIdle = parts_.idle->isIdle(),
    };
}

void SystemMonitor::update() {
    conditions_ = composed();
    if (reportScheduled_) return;
    reportScheduled_ = true;
    // After the work of this turn, so every change up to then rides on one report.
    scheduler_.post(lifetime_.wrap([this] { report(); }));
}

void SystemMonitor::report() {
    // Cleared before the owner is called, so a change made inside onChange can schedule its own
    // report.
    reportScheduled_ = false;
    if (conditions_ == reported_) return;
    reported_ = conditions_;
    if (onChange) onChange();
}

}  // namespace vorlith
