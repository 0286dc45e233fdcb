#pragma once

#include "platform/system/MemoryPressure.h"

namespace vorlith::platform {

// Pressure the test announces, as the system's monitor would.
class FakeMemoryPressureSource final : public MemoryPressureSource {
public:
    void watch(std::function<void(MemoryPressure)> changed) override {
        ++watches;
        changed_ = std::move(changed);
    }
    void announce(MemoryPressure pressure) {
        if (changed_) changed_(pressure);
    }

    int watches = 0;

private:
    std::function<void(MemoryPressure)> changed_;
};

}  // namespace vorlith::platform
