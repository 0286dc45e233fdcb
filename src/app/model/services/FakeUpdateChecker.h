/*
 * Simulates update checks whose timing the test controls. `checkNow` queues its callback and
 * `finish` answers the oldest one, while `offer` sets the release on show separately, so finishing
 * a check does not by itself offer anything. `offer` and `markSeen` notify observers through a
 * shared counter.
 */
#pragma once

#include "app/model/services/UpdateServices.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::testing {

// Keeps every check running until the test answers it.
class FakeUpdateChecker final : public UpdateCheckerService {
public:
    std::optional<UpdateRelease> available() const override { return offered; }
    void checkNow(std::function<void(CheckResult)> done) override { pending.push_back(std::move(done)); }
    void markSeen() override {
        ++seen;
        if (offered) seenVersion = offered->version;
        changes.set(changes.get() + 1);
    }
    // With nothing seen yet, an offered release "A" is unseen; `markSeen` makes this false, and
    // offering "B" makes it true again.
    bool hasUnseenRelease() const override { return offered && seenVersion != offered->version; }
    ObservationToken observeChanges(std::function<void()> changed) override {
        return changes.observe([changed = std::move(changed)](int) { changed(); });
    }
    // Offers `release` (none: nothing) and tells the observers.
    void offer(std::optional<UpdateRelease> release) {
        offered = std::move(release);
        changes.set(changes.get() + 1);
    }
    void setAutomaticChecks(bool enabled) override { automatic.push_back(enabled); }
    std::optional<std::string> unsupportedReason() const override { return unsupported; }

    // Answers the oldest running check.
    void finish(CheckResult result) {
        // Needs at least one running check. The callback leaves the queue before it is called, so
        // it may start another check from inside.
        auto done = std::move(pending.front());
        pending.pop_front();
        ++finished;
        done(std::move(result));
    }

    std::optional<UpdateRelease> offered;
    // A build that cannot check, and why.
    std::optional<std::string> unsupported;
    std::deque<std::function<void(CheckResult)>> pending;
    // Running plus answered checks: three requests with one answered give 2 + 1 = 3.
    int checks() const { return static_cast<int>(pending.size()) + finished; }
    int finished = 0;
    int seen = 0;
    std::vector<bool> automatic;
    std::optional<std::string> seenVersion;
    Observed<int> changes{0};
};

}  // namespace vorlith::testing
