#pragma once

#include "platform/system/PowerSource.h"

#include <functional>
#include <memory>

namespace vorlith {

// Whether the machine runs on its battery and whether it is saving power; `onChange` when
// either changed.
class PowerMonitor {
public:
    explicit PowerMonitor(std::unique_ptr<platform::PowerSource> source);

    // Reads both facts without reporting them, then follows the supply. Once only.
    void start();

    bool onBattery() const { return onBattery_; }
    bool lowPowerMode() const { return lowPowerMode_; }
    std::function<void()> onChange;

private:
    void refresh();

    std::unique_ptr<platform::PowerSource> source_;
    bool onBattery_ = false;
    bool lowPowerMode_ = false;
    bool started_ = false;
};

}  // namespace vorlith
