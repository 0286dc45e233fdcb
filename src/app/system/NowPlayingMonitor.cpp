/*
 * Keeps the latest now-playing media and the list of players that denied access, and reports
 * changes to either. While active, a one-second loop and the players' signals ask for polls; the
 * reader does its work on `queue_` and results come back through the scheduler to `publish`. A
 * poll may name covers to download: these are fetched on the general workers and handed back to
 * the reader, whose new result is published the same way. Two counters void what is out of date:
 * `loopEpoch_` for loops from an earlier activation, `generation_` for results requested before
 * `forget`.
 */
#include "app/system/NowPlayingMonitor.h"

#include "core/update/Url.h"
#include "platform/base/Text.h"
#include "platform/net/HttpsDownload.h"

#include <algorithm>
#include <utility>

namespace vorlith {

namespace {

using platform::NowPlayingPlayer;
using platform::TaskPriority;

// The loop's step, and so the pause between one poll's end and the next while something plays.
constexpr platform::Duration tick = std::chrono::seconds(1);
// How long the loop waits between polls while nothing plays.
constexpr platform::Duration idleWait = std::chrono::seconds(5);

}  // namespace

NowPlayingMonitor::NowPlayingMonitor(platform::Scheduler& scheduler, platform::Workers& workers,
                                     std::shared_ptr<platform::NowPlayingTransport> transport,
                                     std::unique_ptr<platform::NowPlayingSignals> signals, Fetch fetch,
                                     NowPlayingReader::Now now)
    : scheduler_(scheduler),
      workers_(workers),
      signals_(std::move(signals)),
      queue_(workers),
      fetch_(std::move(fetch)),
      media_(std::make_shared<const WESceneMedia>()) {
    // Taken before the transport is moved into the reader below, after which `transport` is empty.
    auto* players = transport.get();
    reader_ = std::make_shared<NowPlayingReader>(
        std::move(transport), [players](const std::string& bundleID) { return players->runningPID(bundleID); },
        std::move(now));
}

NowPlayingMonitor::~NowPlayingMonitor() = default;

std::vector<std::string> NowPlayingMonitor::denied() const {
    std::vector<std::string> list;
    for (NowPlayingPlayer player : denied_) list.emplace_back(platform::toString(player));
    return list;
}

void NowPlayingMonitor::setActive(bool active) {
    if (active == isActive_) return;
    isActive_ = active;
    // Sets apart the loop of this activation from one whose poll is still running and will call
    // back later.
    ++loopEpoch_;
    loopTimer_.cancel();
    observation_.reset();
    if (!active) return;
    observation_ = signals_->observe(token_.wrap([this] {
        if (isActive_) pollSoon();
    }));
    // As if a whole idle wait had passed, so the first poll comes at once.
    waited_ = idleWait;
    loopStep();
}

// Each step either waits another tick or polls. While something plays, each tick polls; otherwise
// `waited_` has to grow to five seconds first. The next tick is set only once the poll has
// finished, so a slow player delays the loop instead of piling up polls.
void NowPlayingMonitor::loopStep() {
    if (!isActive_) return;
    auto next = [this] {
        loopTimer_ = scheduler_.after(tick, token_.wrap([this] {
            waited_ += tick;
            loopStep();
        }));
    };
    if (media_->playback != WESceneMedia::Playback::playing && waited_ < idleWait) {
        next();
        return;
    }
    requestPoll([this, next, epoch = loopEpoch_] {
        // Switching off and on again during a poll leaves `isActive_` true, but the epoch has
        // moved on by two. Without the comparison the old loop would go on beside the new one.
        if (!isActive_ || epoch != loopEpoch_) return;
        waited_ = {};
        next();
    });
}

void NowPlayingMonitor::pollSoon() {
    if (isActive_) requestPoll(nullptr);
}

// At most one poll runs at a time. A request made meanwhile sets a flag, and its `then` waits for
// the following pass, since the running one may have read the player too early. `then` may be
// null, as for signals.
void NowPlayingMonitor::requestPoll(std::function<void()> then) {
    if (pollRunning_) {
        // A player that hangs holds a pass for seconds; however many announcements arrive
        // meanwhile, one more pass after it reads everything they announced.
        pollPending_ = true;
        if (then) pendingWaiters_.push_back(std::move(then));
        return;
    }
    std::vector<std::function<void()>> waiters;
    if (then) waiters.push_back(std::move(then));
    startPoll(std::move(waiters));
}

void NowPlayingMonitor::startPoll(std::vector<std::function<void()>> waiters) {
    pollRunning_ = true;
    platform::runInBackground(
        queue_, scheduler_, TaskPriority::utility, [reader = reader_] { return reader->poll(); },
        token_.wrap([this, generation = generation_,
                     waiters = std::move(waiters)](platform::BackgroundResult<NowPlayingReader::Result>& result) {
            // Cleared first, so that a handler or waiter called below can start a poll of its own.
            pollRunning_ = false;
            if (result.hasValue() && generation == generation_) {
                // Copied out because `publish` takes the whole result.
                auto downloads = result.value().downloads;
                publish(std::move(result.value()));
                for (auto& download : downloads) startDownload(std::move(download));
            }
            // Waiters run even when the poll failed or its result is out of date; the loop sets
            // its next tick here and would otherwise stop for good.
            for (const auto& waiter : waiters) waiter();
            // If a waiter has just started a poll, the pending pass is left to that poll's end.
            // The exchange empties the list, so each waiter is handed on once.
            if (pollPending_ && !pollRunning_) {
                pollPending_ = false;
                startPoll(std::exchange(pendingWaiters_, {}));
            }
        }));
}

void NowPlayingMonitor::requestAccess() { refreshAccess(true); }

// Asks running players for access, or only looks again at those that denied it. Both use the queue
// that polls use, and only the list of denials is updated, not the media.
void NowPlayingMonitor::refreshAccess(bool ask) {
    platform::runInBackground(
        queue_, scheduler_, TaskPriority::utility,
        [reader = reader_, ask] {
            if (ask)
                reader->askRunning();
            else
                reader->checkDeniedAgain();
            return reader->denied();
        },
        token_.wrap(
            [this, generation = generation_](platform::BackgroundResult<std::vector<NowPlayingPlayer>>& result) {
                if (result.hasValue() && generation == generation_) setDenied(std::move(result.value()));
            }));
}

void NowPlayingMonitor::publish(NowPlayingReader::Result result) {
    setDenied(std::move(result.denied));
    // Compares contents, not pointers, so a poll that finds the same media causes no report. A
    // change gets a new object, and holders of the old pointer keep what they had.
    if (result.media == *media_) return;
    media_ = std::make_shared<const WESceneMedia>(std::move(result.media));
    if (onChange) onChange();
}

void NowPlayingMonitor::setDenied(std::vector<NowPlayingPlayer> list) {
    if (list == denied_) return;
    denied_ = std::move(list);
    if (onDeniedChange) onDeniedChange();
}

// Takes two hops: the fetch runs on `workers_`, so a slow server does not hold up polls on
// `queue_`, and the bytes then go to the reader on `queue_`. A failed fetch takes the same way
// with no bytes, so the reader learns of it too.
void NowPlayingMonitor::startDownload(NowPlayingReader::Download download) {
    const std::string url = download.url;
    platform::runInBackground(
        workers_, scheduler_, TaskPriority::utility,
        [fetch = fetch_, url]() -> std::optional<std::vector<std::uint8_t>> {
            try {
                return fetch(url);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        token_.wrap([this, generation = generation_, download = std::move(download)](
                        platform::BackgroundResult<std::optional<std::vector<std::uint8_t>>>& fetched) {
            auto bytes = fetched.hasValue() ? std::move(fetched.value()) : std::nullopt;
            platform::runInBackground(
                queue_, scheduler_, TaskPriority::utility,
                [reader = reader_, download, bytes = std::move(bytes)] { return reader->downloaded(download, bytes); },
                token_.wrap([this, generation](platform::BackgroundResult<NowPlayingReader::Result>& result) {
                    // The generation is the one from the start of the download, so a cover that
                    // arrives after `forget` is not published.
                    if (result.hasValue() && generation == generation_) publish(std::move(result.value()));
                }));
        }));
}

// Raising the generation first voids results still on their way. The media is emptied without
// calling `onChange`, while a list of denials that was not empty is reported. The reader is
// stopped at once from here, and the queued job lifts the stop only after the players are
// forgotten.
void NowPlayingMonitor::forget() {
    ++generation_;
    media_ = std::make_shared<const WESceneMedia>();
    setDenied({});
    reader_->setStopped(true);
    queue_.submit(TaskPriority::utility, [reader = reader_] {
        reader->forgetPlayers();
        reader->setStopped(false);
    });
}

bool NowPlayingMonitor::isArtworkURL(const std::string& url) {
    // The scheme as written: "HTTPS:" is refused. The strict reader lower-cases the host.
    if (!url.starts_with("https:")) return false;
    const auto parsed = Url::parse(url);
    return parsed && isArtworkHost(parsed->host());
}

// Accepts a listed host or a subdomain of one. If "b.c" were listed, "a.b.c" would pass, as the
// character before the suffix, at 5 - 3 - 1 = 1, is a dot; "ab.c" has an "a" there and is refused.
// The size comparison keeps that index from wrapping below zero.
bool NowPlayingMonitor::isArtworkHost(std::string_view mixedCaseHost) {
    const std::string host = platform::asciiLowercased(mixedCaseHost);
    return !host.empty() && std::any_of(artworkHosts.begin(), artworkHosts.end(), [&](std::string_view accepted) {
        return host == accepted || (host.size() > accepted.size() && host.ends_with(accepted) &&
                                    host[host.size() - accepted.size() - 1] == '.');
    });
}

std::vector<std::uint8_t> NowPlayingMonitor::download(const std::string& url) {
    platform::DownloadLimits limits;
    if (!isArtworkURL(url)) throw platform::DownloadError("\"" + url + "\" is no address covers are fetched from");
    // The host rule goes along with the request, so the download can apply it as well as the check
    // above.
    limits.acceptsHost = &NowPlayingMonitor::isArtworkHost;
    limits.maximumBytes = maximumArtworkBytes;
    limits.timeout = std::chrono::seconds(10);
    return platform::httpsDownload(url, limits);
}

}  // namespace vorlith
