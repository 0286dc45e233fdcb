#pragma once

#include "platform/nowplaying/NowPlayingTransport.h"
#include "platform/system/BusConnection.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::platform {

// Players read over MPRIS 2 on the session bus. Spotify is the player that owns
// "org.mpris.MediaPlayer2.spotify"; the music player is the first other MPRIS name in
// name order. Each query is one call with a time-out; a player that never answers costs
// the time-out and fails as `timedOut`. MPRIS has no per-application permission, so access
// is always granted.
//
// Bus names are not authenticated: anything on the session bus may claim one. Answers are
// therefore only ever shown, artwork files are read as untrusted pictures with a byte cap,
// and nothing a player says chooses what else we read.
class MprisPlayers final : public NowPlayingTransport {
public:
    static constexpr const char* namePrefix = "org.mpris.MediaPlayer2.";
    static constexpr const char* spotifyName = "org.mpris.MediaPlayer2.spotify";
    static constexpr std::chrono::milliseconds defaultTimeout{2000};
    // Artwork files larger than this are not read.
    static constexpr std::size_t maximumArtworkFileBytes = 8 * 1024 * 1024;

    // The session bus, or the bus at `busAddress`.
    explicit MprisPlayers(std::optional<std::string> busAddress = std::nullopt,
                          std::chrono::milliseconds timeout = defaultTimeout);

    NowPlayingState state(NowPlayingPlayer player, std::int32_t pid) override;
    NowPlayingTrack track(NowPlayingPlayer player, std::int32_t pid) override;
    NowPlayingArtwork artwork(NowPlayingPlayer player, std::int32_t pid) override;
    std::int32_t permission(NowPlayingPlayer player, bool ask) override;
    std::optional<std::int32_t> runningPID(const std::string& bundleID) override;

    // The track a player's metadata dictionary (`a{sv}`, as the bus delivers it) describes;
    // null reads as a dictionary without entries.
    static NowPlayingTrack trackFrom(GVariant* metadata);

    // The bytes of the regular file at `path`, or nothing when it is missing, not a regular
    // file (a pipe would block the reader) or larger than `maximumBytes`.
    static std::optional<std::vector<std::uint8_t>> readArtworkFile(const std::string& path, std::size_t maximumBytes);

private:
    // Calls a method of the player's object and returns its reply; throws the mapped failure.
    GVariant* call(NowPlayingPlayer player, const char* interface, const char* method, GVariant* parameters,
                   const GVariantType* replyType);
    // The track's metadata dictionary; null when the player has none.
    GVariant* metadata(NowPlayingPlayer player);
    std::optional<std::string> busName(NowPlayingPlayer player);

    BusConnection bus_;
    std::chrono::milliseconds timeout_;
    // The unique connection each player had when last found running: queries go there, so
    // a player that restarts in between fails as gone instead of answering for another.
    std::map<NowPlayingPlayer, std::string> owners_;
};

// PropertiesChanged of any MPRIS player, and players appearing on or leaving the bus.
class MprisSignals final : public NowPlayingSignals {
public:
    explicit MprisSignals(std::optional<std::string> busAddress = std::nullopt);
    std::shared_ptr<void> observe(std::function<void()> handler) override;

private:
    BusConnection bus_;
};

}  // namespace vorlith::platform
