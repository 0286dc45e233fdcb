#pragma once

#include "app/model/services/InputServices.h"
#include "app/system/NowPlayingReader.h"
#include "platform/nowplaying/NowPlayingTransport.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/SerialWorkers.h"
#include "platform/runtime/Workers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// Keeps one now-playing record up to date for scenes that show the track: polls the
// players about once a second while something plays and every five seconds otherwise,
// polls at once when a player announces a change, runs the artwork downloads the reader
// asks for, and publishes only what changed. The reader's blocking work runs on a serial
// queue of its own; everything else on the main thread.
class NowPlayingMonitor final : public NowPlayingMonitorService {
public:
    using Fetch = std::function<std::vector<std::uint8_t>(const std::string& url)>;

    // The domains of Spotify's image delivery network: the only hosts covers are fetched from.
    static constexpr std::array<std::string_view, 2> artworkHosts = {"scdn.co", "spotifycdn.com"};
    static constexpr std::size_t maximumArtworkBytes = 8 * 1024 * 1024;

    // `scheduler` and `workers` must outlive the monitor. `fetch` blocks and runs on
    // `workers`; the default is `download`.
    NowPlayingMonitor(
        platform::Scheduler& scheduler, platform::Workers& workers,
        std::shared_ptr<platform::NowPlayingTransport> transport, std::unique_ptr<platform::NowPlayingSignals> signals,
        Fetch fetch = &NowPlayingMonitor::download,
        NowPlayingReader::Now now = [] { return std::chrono::system_clock::now(); });
    ~NowPlayingMonitor() override;

    SceneMedia media() const override { return media_; }
    // The refused players' identifiers.
    std::vector<std::string> denied() const override;
    void setActive(bool active) override;
    void requestAccess() override;
    void forget() override;

    bool isActive() const { return isActive_; }
    const std::vector<platform::NowPlayingPlayer>& deniedPlayers() const { return denied_; }

    // Whether covers may be fetched from `url`: https, and a host that is one of
    // `artworkHosts` or a subdomain of one. Any thread.
    static bool isArtworkURL(const std::string& url);
    // Whether `host` (in any case) is one of `artworkHosts` or a subdomain of one.
    static bool isArtworkHost(std::string_view host);
    // Fetches a cover over https from an accepted host: status 200, at most
    // `maximumArtworkBytes`, 10 seconds. Throws `platform::DownloadError`; blocks.
    static std::vector<std::uint8_t> download(const std::string& url);

private:
    void loopStep();
    void pollSoon();
    // Starts a pass, or, while one runs, makes sure exactly one more follows it. `then`
    // runs on the main thread once the pass that covers this request has finished.
    void requestPoll(std::function<void()> then);
    void startPoll(std::vector<std::function<void()>> waiters);
    void refreshAccess(bool ask);
    void publish(NowPlayingReader::Result result);
    void setDenied(std::vector<platform::NowPlayingPlayer> list);
    void startDownload(NowPlayingReader::Download download);

    platform::Scheduler& scheduler_;
    platform::Workers& workers_;
    std::unique_ptr<platform::NowPlayingSignals> signals_;
    std::shared_ptr<NowPlayingReader> reader_;
    platform::SerialWorkers queue_;
    Fetch fetch_;
    SceneMedia media_;
    std::vector<platform::NowPlayingPlayer> denied_;
    bool isActive_ = false;
    std::shared_ptr<void> observation_;
    platform::Timer loopTimer_;
    std::int64_t loopEpoch_ = 0;
    platform::Duration waited_{};
    bool pollRunning_ = false;
    bool pollPending_ = false;
    std::vector<std::function<void()>> pendingWaiters_;
    std::int64_t generation_ = 0;
    platform::LifetimeToken token_;
};

}  // namespace vorlith
