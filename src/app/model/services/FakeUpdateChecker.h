#pragma once

#include "app/model/services/UpdateServices.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace vorlith::testing {

// Keeps every check running until the test answers it.
class FakeUpdateChecker final : public UpdateCheckerService {
public:
    std::optional<UpdateRelease> available() const override { return offered; }
    void checkNow(std::function<void(CheckResult)> done) override { pending.push_back(std::move(done)); }
    void markSeen() override { ++seen; }
    void setAutomaticChecks(bool enabled) override { automatic.push_back(enabled); }

    // Answers the oldest running check.
    void finish(CheckResult result) {
        auto done = std::move(pending.front());
        pending.pop_front();
        ++finished;
        done(std::move(result));
    }

    std::optional<UpdateRelease> offered;
    std::deque<std::function<void(CheckResult)>> pending;
    int checks() const { return static_cast<int>(pending.size()) + finished; }
    int finished = 0;
    int seen = 0;
    std::vector<bool> automatic;
};

}  // namespace vorlith::testing
