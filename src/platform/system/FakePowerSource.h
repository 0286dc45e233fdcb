#pragma once

#include "platform/system/PowerSource.h"

namespace vorlith::platform {

// Facts the test sets; `announce` runs the watcher as a notification from the supply does.
class FakePowerSource final : public PowerSource {
public:
    bool onBattery() override {
        ++reads;
        return battery;
    }
    bool lowPowerMode() override { return lowPower; }
    void watch(std::function<void()> changed) override {
        ++watches;
        changed_ = std::move(changed);
    }
    void announce() {
        if (changed_) changed_();
    }

    bool battery = false;
    bool lowPower = false;
    int reads = 0;
    int watches = 0;

private:
    std::function<void()> changed_;
};

}  // namespace vorlith::platform
