#pragma once

#include "platform/system/ThermalSource.h"

namespace vorlith::platform {

// A state the test sets; `announce` runs the watcher as a change of the zones does.
class FakeThermalSource final : public ThermalSource {
public:
    ThermalState state() override { return current; }
    void watch(std::function<void()> changed) override {
        ++watches;
        changed_ = std::move(changed);
    }
    void announce() {
        if (changed_) changed_();
    }

    ThermalState current = ThermalState::nominal;
    int watches = 0;

private:
    std::function<void()> changed_;
};

}  // namespace vorlith::platform
