#pragma once

#include "platform/nowplaying/NowPlayingRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorlith::platform {

// Queries one running player, addressed by the process id that `runningPID` gave. Every
// operation blocks (up to a couple of seconds per query) and throws `NowPlayingFailure`;
// callers use one transport from one serial queue at a time.
class NowPlayingTransport {
public:
    virtual ~NowPlayingTransport() = default;

    virtual NowPlayingState state(NowPlayingPlayer player, std::int32_t pid) = 0;
    virtual NowPlayingTrack track(NowPlayingPlayer player, std::int32_t pid) = 0;
    virtual NowPlayingArtwork artwork(NowPlayingPlayer player, std::int32_t pid) = 0;
    // 0 when this application may read the player, -1743 when the user refused it, any
    // other status when the answer is unknown.
    virtual std::int32_t permission(NowPlayingPlayer player, bool ask) = 0;

    // The process id of a running instance of the player whose identifier is `bundleID`
    // (a `NowPlayingPlayer` raw value), or nothing. Same thread rules as the queries.
    virtual std::optional<std::int32_t> runningPID(const std::string& bundleID) = 0;
};

// Announces that some player changed what it plays, so that a reader can look again. The
// announcement carries nothing and may come from anyone: it only ever brings a read
// forward. Main thread only; the handler runs there.
class NowPlayingSignals {
public:
    virtual ~NowPlayingSignals() = default;
    // Handlers run until the returned subscription is destroyed.
    [[nodiscard]] virtual std::shared_ptr<void> observe(std::function<void()> handler) = 0;
};

}  // namespace vorlith::platform
