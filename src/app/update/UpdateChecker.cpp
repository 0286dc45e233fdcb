/*
 * Finds out whether a newer release is offered, on request or by itself at intervals. Each check
 * runs in the background through checkNow, which asks the manifest addresses in turn, and ends in
 * finishCheck, which updates the observable release and answers the callers. Automatic checks form
 * a cycle: checkWhenOnline waits for the network, automaticCheck runs and judges the result, and
 * schedule sets the timer that leads back to checkWhenOnline. Callbacks from the network monitor
 * and from background checks hold a weak pointer to `alive_`, so they do nothing once the checker
 * is gone.
 */
#include "app/update/UpdateChecker.h"

#include "core/update/AppVersion.h"
#include "core/update/UpdateManifest.h"
#include "platform/base/BuildInfo.h"
#include "platform/i18n/Localization.h"
#include "platform/net/HttpsDownload.h"

#include <algorithm>
#include <chrono>

namespace vorlith {

namespace {

// A missing or unparsable version on either side counts as below, so a damaged stored value makes
// a release look new instead of hiding it. Equal versions are not below.
bool isBelow(const std::optional<std::string>& older, const std::string& newer) {
    const auto left = older ? AppVersion::parse(*older) : std::nullopt;
    const auto right = AppVersion::parse(newer);
    return !left || !right || *left < *right;
}

}  // namespace

UpdateChecker::UpdateChecker(std::string currentVersion, Dependencies dependencies)
    : currentVersion_(std::move(currentVersion)),
      scheduler_(dependencies.scheduler),
      workers_(dependencies.workers),
      defaults_(dependencies.defaults),
      network_(std::move(dependencies.network)),
      fetch_(std::move(dependencies.fetch)),
      hosts_(std::move(dependencies.hosts)),
      log_(buildinfo::bundleIdentifier, "Update") {
    seenVersion_.set(defaults_.string(kSeenVersionKey));
    const auto override = defaults_.string(kManifestURLKey);
    // An allowed override replaces the normal addresses instead of joining them; one that the host
    // rules refuse is ignored and the normal list is used.
    if (override && UpdateManifest::isAllowedURL(*override, hosts_)) {
        manifestURLs_ = {*override};
        log_.notice("Checking for updates at {} only (UpdateManifestURL)", *override);
    } else {
        manifestURLs_ = sources(hosts_);
    }
    network_->onChange = [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) startIfOnline();
    };
    if (dependencies.wake) wakeSubscription_ = dependencies.wake->subscribe([this] { handleWake(); });
}

UpdateChecker::~UpdateChecker() {
    *alive_ = false;
    network_->onChange = nullptr;
}

UpdateChecker::Fetch UpdateChecker::httpsFetch(UpdateHosts hosts, std::string certificateAuthorities) {
    return
        [hosts = std::move(hosts), certificateAuthorities = std::move(certificateAuthorities)](const std::string& url) {
            platform::DownloadLimits limits;
            // The rule for allowed addresses takes a whole URL, so the bare host is wrapped in
            // one. The reference to `hosts` points into this closure, which outlives the request
            // made within the call.
            limits.acceptsHost = [&hosts](std::string_view host) {
                return UpdateManifest::isAllowedURL("https://" + std::string(host) + "/", hosts);
            };
            limits.maximumBytes = UpdateManifest::kMaxManifestBytes;
            limits.timeout = std::chrono::seconds(15);
            // The code host answers the latest release's asset with a redirect to its storage.
            limits.maximumRedirects = 5;
            limits.certificateAuthorities = certificateAuthorities;
            platform::HttpsResponse response = platform::httpsRequest(url, limits);
            return Response{response.status, std::move(response.body)};
        };
}

// The order matters, since checkNow asks the addresses from first to last. Hosts left empty in the
// configuration are skipped, so the list can be empty.
std::vector<std::string> UpdateChecker::sources(const UpdateHosts& hosts) {
    std::vector<std::string> result;
    if (!hosts.updateHost.empty()) result.push_back("https://" + hosts.updateHost + "/latest.json");
    if (!hosts.codeHost.empty() && !hosts.codeAccount.empty())
        result.push_back("https://" + hosts.codeHost + "/" + hosts.codeAccount +
                         "/Vorlith/releases/latest/download/latest.json");
    return result;
}

// Tells three outcomes apart: an error when the answer is unusable, an empty optional when there
// is nothing to offer, and a release. An offer equal to the running version, a running version
// that cannot be parsed and a system that is too old all count as nothing to offer.
UpdateCheckerService::CheckResult UpdateChecker::newerRelease(const Response& response,
                                                              const std::string& currentVersion,
                                                              const UpdateHosts& hosts) {
    if (response.status != 200) return UpdateCheckError(tr("更新服务器返回了错误（HTTP %lld）", response.status));
    const auto manifest = UpdateManifest::parse(response.body, hosts);
    const auto offered = manifest ? AppVersion::parse(manifest->version) : std::nullopt;
    if (!offered) return UpdateCheckError(tr("更新服务器返回了无法识别的内容"));
    const auto running = AppVersion::parse(currentVersion);
    if (!running || !(*offered > *running)) return std::optional<UpdateRelease>();
    if (manifest->minimumSystemVersion && !UpdateManifest::runningSystemMeets(*manifest->minimumSystemVersion)) {
        platform::Logger(buildinfo::bundleIdentifier, "Update")
            .notice("{} needs system version {}; not offered", offered->description(), *manifest->minimumSystemVersion);
        return std::optional<UpdateRelease>();
    }
    UpdateRelease release{offered->description(), "", manifest->notes};
    release.notesEnglish = manifest->notesEnglish;
    release.page = manifest->page;
    release.archive = manifest->archive;
    return std::optional<UpdateRelease>(std::move(release));
}

void UpdateChecker::checkNow(std::function<void(CheckResult)> done) {
    waiting_.push_back(std::move(done));
    // A check is already running; its result will answer this caller too, so no second request is
    // made.
    if (inFlight_) return;
    inFlight_ = true;
    // Captures copies and not `this`, because the job runs on a worker and may still be running
    // when the checker is destroyed.
    auto fetchRelease = [urls = manifestURLs_, fetch = fetch_, currentVersion = currentVersion_, hosts = hosts_,
                         log = log_]() -> CheckResult {
        std::optional<UpdateCheckError> firstFailure;
        for (const std::string& url : urls) {
            CheckResult outcome = UpdateCheckError("");
            try {
                outcome = newerRelease(fetch(url), currentVersion, hosts);
            } catch (const std::exception& error) {
                outcome = UpdateCheckError(tr("无法连接到更新服务器：%@", std::string(error.what())));
            }
            if (const auto* failure = std::get_if<UpdateCheckError>(&outcome)) {
                log.error("{}: {}", url, failure->what());
                // A failure moves on to the next address, and if all fail the first one's error is
                // reported. Any usable answer ends the loop, even "nothing newer", so later
                // addresses are then not asked.
                if (!firstFailure) firstFailure = *failure;
                continue;
            }
            return outcome;
        }
        // Reached without a failure only when there was no address to ask.
        if (!firstFailure) firstFailure = UpdateCheckError(tr("无法连接到更新服务器：%@", "no update address"));
        return *firstFailure;
    };
    platform::runInBackground(
        workers_, scheduler_, platform::TaskPriority::utility, std::move(fetchRelease),
        [this, alive = std::weak_ptr<bool>(alive_)](platform::BackgroundResult<CheckResult>& result) {
            if (alive.lock()) finishCheck(std::move(result.value()));
        });
}

void UpdateChecker::finishCheck(CheckResult result) {
    // An error leaves the last known release in place, while a successful check without an offer
    // clears it.
    if (const auto* release = std::get_if<std::optional<UpdateRelease>>(&result)) available_.set(*release);
    inFlight_ = false;
    // The flag is reset and the list moved out before the callbacks run, so a callback that calls
    // checkNow starts a fresh check and does not alter the list being walked.
    auto callers = std::move(waiting_);
    waiting_.clear();
    for (auto& done : callers) done(result);
}

bool UpdateChecker::hasUnseenRelease() const {
    if (!available_->has_value()) return false;
    // Without a seen version, isBelow is true and the release counts as unseen.
    return isBelow(*seenVersion_, (*available_)->version);
}

ObservationToken UpdateChecker::observeChanges(std::function<void()> changed) {
    auto shared = std::make_shared<std::function<void()>>(std::move(changed));
    auto offered = std::make_shared<ObservationToken>(available_.observe([shared](const auto&) { (*shared)(); }));
    auto seen = std::make_shared<ObservationToken>(seenVersion_.observe([shared](const auto&) { (*shared)(); }));
    // The returned token's action owns both observations, so the caller cancels them together;
    // they share one copy of `changed`.
    return ObservationToken([offered, seen] {
        offered->cancel();
        seen->cancel();
    });
}

void UpdateChecker::markSeen() {
    // The second condition keeps the stored version from going backwards: with 2.0 seen and 1.9
    // offered, nothing is written.
    if (!available_->has_value() || !hasUnseenRelease()) return;
    const std::string version = (*available_)->version;
    seenVersion_.set(version);
    defaults_.set(kSeenVersionKey, version);
}

void UpdateChecker::setAutomaticChecks(bool enabled) {
    // Setting the same value again must not start another check or disturb the running timer.
    if (enabled == automaticChecks_) return;
    automaticChecks_ = enabled;
    if (enabled) {
        checkWhenOnline();
    } else {
        // A check already in flight is not stopped. It still updates the offered release, but
        // automaticCheck's callback sees the setting off and neither schedules nor announces.
        timer_.cancel();
        nextCheck_.reset();
        isWaitingForNetwork_ = false;
    }
}

void UpdateChecker::checkWhenOnline() {
    timer_.cancel();
    nextCheck_.reset();
    isWaitingForNetwork_ = true;
    startIfOnline();
}

void UpdateChecker::startIfOnline() {
    if (!automaticChecks_ || !isWaitingForNetwork_ || !network_->isAvailable()) return;
    // Cleared before the check starts, so further network changes do not start another one for the
    // same wait.
    isWaitingForNetwork_ = false;
    automaticCheck();
}

void UpdateChecker::automaticCheck() {
    checkNow([this, alive = std::weak_ptr<bool>(alive_)](const CheckResult& result) {
        if (!alive.lock() || !automaticChecks_) return;
        if (const auto* failure = std::get_if<UpdateCheckError>(&result)) {
            log_.error("Automatic update check failed: {}", failure->what());
            // A failure while online is retried after kHourlySeconds; without a network a timer
            // would be no use, so the retry waits for the connection.
            if (network_->isAvailable())
                schedule(kHourlySeconds);
            else
                checkWhenOnline();
            return;
        }
        // Scheduled before the early returns below, so the cycle goes on whether or not there is
        // something to announce.
        schedule(kDailySeconds);
        const auto& release = std::get<std::optional<UpdateRelease>>(result);
        if (!release) return;
        const auto seen = *seenVersion_;
        if (seen && AppVersion::parse(*seen) && AppVersion::parse(release->version) && !isBelow(seen, release->version))
            return;
        // Stored in the defaults, so a version is announced once even across launches: after 1.5
        // was announced, 1.5 stays silent and 1.6 is reported.
        const auto notified = defaults_.string(kNotifiedVersionKey);
        if (notified && AppVersion::parse(*notified) && AppVersion::parse(release->version) &&
            !isBelow(notified, release->version))
            return;
        log_.notice("Automatic check found {}", release->version);
        defaults_.set(kNotifiedVersionKey, release->version);
        if (onFound) onFound(*release);
    });
}

void UpdateChecker::schedule(std::int64_t seconds) {
    timer_.cancel();
    const platform::Duration interval = std::chrono::seconds(seconds);
    nextCheck_ = scheduler_.clock().continuousNow() + interval;
    // A tenth of the interval, at most an hour: 7200 s may slip by 720 s, and from 36000 s on the
    // tolerance stays at 3600 s.
    const platform::Duration tolerance = std::min<platform::Duration>(interval / 10, std::chrono::seconds(3600));
    timer_ = scheduler_.after(
        interval,
        [this] {
            nextCheck_.reset();
            checkWhenOnline();
        },
        tolerance);
}

void UpdateChecker::handleWake() {
    // No time is set while checks are off, waiting for the network or in flight, and a wake then
    // changes nothing.
    if (!nextCheck_) return;
    const auto remaining = *nextCheck_ - scheduler_.clock().continuousNow();
    if (remaining > platform::Duration::zero()) {
        // Rounded up so the new timer is not early: 90.2 s left becomes 91 s, and a fraction of a
        // second becomes 1 s, not 0. An overdue check starts at once, or as soon as the network is
        // back.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(remaining).count();
        schedule(std::min<std::int64_t>(kDailySeconds, seconds));
    } else {
        checkWhenOnline();
    }
}

}  // namespace vorlith
