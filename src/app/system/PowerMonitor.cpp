/*
 * Keeps a copy of the supply's two power facts and calls back only when a notification brings a
 * different value for either.
 */
#include "app/system/PowerMonitor.h"

namespace vorlith {

PowerMonitor::PowerMonitor(std::unique_ptr<platform::PowerSource> source) : source_(std::move(source)) {}

void PowerMonitor::start() {
    if (started_) return;
    started_ = true;
    // The source is owned, so its callback cannot outlive this monitor.
    source_->watch([this] { refresh(); });
    onBattery_ = source_->onBattery();
    lowPowerMode_ = source_->lowPowerMode();
}

void PowerMonitor::refresh() {
    const bool battery = source_->onBattery();
    const bool lowPower = source_->lowPowerMode();
    if (battery == onBattery_ && lowPower == lowPowerMode_) return;
    // Both fields are stored before the callback, so it reads the new pair.
    onBattery_ = battery;
    lowPowerMode_ = lowPower;
    if (onChange) onChange();
}

}  // namespace vorlith
