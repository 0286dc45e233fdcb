#pragma once

#include "app/model/services/VideoVariantStoreService.h"

#include <vector>

namespace vorlith::testing {

// Records the changes of its working state; like the real store it reacts only to changes.
class FakeVideoVariantStore final : public VideoVariantStoreService {
public:
    bool canWork() const override { return working; }
    void setCanWork(bool value) override {
        if (value == working) return;
        working = value;
        transitions.push_back(value);
    }
    void clearFailed() override { ++failedClears; }
    void sweep() override { ++sweeps; }
    bool working = true;
    std::vector<bool> transitions;
    int failedClears = 0;
    int sweeps = 0;
};

}  // namespace vorlith::testing
