#pragma once

#include "app/model/services/UpdateServices.h"
#include "app/system/NetworkStatus.h"
#include "core/update/UpdateHosts.h"
#include "platform/base/Observed.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Logger.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"
#include "platform/system/SystemEventSignal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// Knows whether a newer release exists: fetches the update manifest from an ordered list
// of addresses, judges it, offers the release (`available`), remembers which offered
// version the user has seen and which was announced, and runs automatic checks: daily after
// a success, hourly after a failure while online, as soon as the network returns otherwise,
// and at once when the machine wakes past the due time. Main thread only.
class UpdateChecker final : public UpdateCheckerService {
public:
    struct Response {
        long status = 0;
        std::vector<std::uint8_t> body;
    };
    // One request; runs on a worker thread and throws for a request that could not be made
    // or completed, with a readable description.
    using Fetch = std::function<Response(const std::string& url)>;

    static constexpr const char* kSeenVersionKey = "UpdateSeenVersion";
    static constexpr const char* kNotifiedVersionKey = "UpdateNotifiedVersion";
    static constexpr const char* kManifestURLKey = "UpdateManifestURL";
    static constexpr std::int64_t kDailySeconds = 86400;
    static constexpr std::int64_t kHourlySeconds = 3600;

    struct Dependencies {
        platform::Scheduler& scheduler;
        platform::Workers& workers;
        platform::UserDefaults& defaults;
        std::unique_ptr<NetworkStatus> network;
        // Wake from sleep; none where it cannot be followed.
        platform::SystemEventSignal* wake = nullptr;
        Fetch fetch;
        UpdateHosts hosts = UpdateHosts::standard();
    };

    UpdateChecker(std::string currentVersion, Dependencies dependencies);
    ~UpdateChecker() override;

    // https only, redirects only to allowed https addresses, TLS on, no cache, 15 s.
    static Fetch httpsFetch(UpdateHosts hosts = UpdateHosts::standard(), std::string certificateAuthorities = {});
    // The default manifest addresses, in the order they are tried: "/latest.json" on the
    // update host, then the latest release's "latest.json" on the code host.
    static std::vector<std::string> sources(const UpdateHosts& hosts);
    // Judges one answer against the running version.
    static CheckResult newerRelease(const Response& response, const std::string& currentVersion,
                                    const UpdateHosts& hosts = UpdateHosts::standard());

    std::optional<UpdateRelease> available() const override { return *available_; }
    void checkNow(std::function<void(CheckResult)> done) override;
    void markSeen() override;
    void setAutomaticChecks(bool enabled) override;

    Observed<std::optional<UpdateRelease>>& availableRelease() { return available_; }
    const Observed<std::optional<std::string>>& seenVersion() const { return seenVersion_; }
    bool hasUnseenRelease() const override;
    // Tells `changed` when a check changes the release on offer and when the offered one is
    // marked seen, so that the menu and its icon show it as soon as it is known.
    [[nodiscard]] ObservationToken observeChanges(std::function<void()> changed) override;
    // Called by an automatic check that finds a release neither seen nor announced.
    std::function<void(const UpdateRelease&)> onFound;

    const std::vector<std::string>& manifestURLs() const { return manifestURLs_; }
    // When the armed timer is due; none when no timer is armed.
    std::optional<platform::ContinuousInstant> nextCheck() const { return nextCheck_; }
    bool isWaitingForNetwork() const { return isWaitingForNetwork_; }
    // What a wake from sleep does; the wake signal calls it.
    void handleWake();

private:
    void checkWhenOnline();
    void startIfOnline();
    void automaticCheck();
    void schedule(std::int64_t seconds);
    void finishCheck(CheckResult result);

    std::string currentVersion_;
    platform::Scheduler& scheduler_;
    platform::Workers& workers_;
    platform::UserDefaults& defaults_;
    std::unique_ptr<NetworkStatus> network_;
    Fetch fetch_;
    UpdateHosts hosts_;
    std::vector<std::string> manifestURLs_;
    Observed<std::optional<UpdateRelease>> available_;
    Observed<std::optional<std::string>> seenVersion_;
    std::optional<platform::ContinuousInstant> nextCheck_;
    bool isWaitingForNetwork_ = false;
    bool automaticChecks_ = false;
    platform::Timer timer_;
    platform::SystemEventSignal::Subscription wakeSubscription_;
    // The callers waiting for the check now running; empty when none runs.
    std::vector<std::function<void(CheckResult)>> waiting_;
    bool inFlight_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::Logger log_;
};

}  // namespace vorlith
