#pragma once

#include "platform/nowplaying/NowPlayingTransport.h"
#include "scene/media/WESceneMedia.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlith {

// What each player plays, turned into one now-playing record. Every operation but the
// constructor and the `stopped` flag blocks on the players and runs on its owner's serial
// queue, never on the main thread. Remote artwork is left to the owner to download.
class NowPlayingReader {
public:
    using Player = platform::NowPlayingPlayer;
    using Time = std::chrono::system_clock::time_point;
    using Running = std::function<std::optional<std::int32_t>(const std::string& bundleID)>;
    using Now = std::function<Time()>;

    // What is known of one player.
    struct PlayerRecord {
        std::optional<platform::NowPlayingAccess> access;
        Time checkAgainAt = Time::min();
        std::optional<platform::NowPlayingState> state;
        std::optional<std::string> trackID;
        std::optional<platform::NowPlayingTrack> track;
        std::optional<WESceneMedia::Cover> cover;
        std::optional<std::string> artworkTrackID;
        std::int64_t artworkFailures = 0;
        std::int64_t startedAt = 0;
        std::int64_t playedAt = 0;
        std::int64_t failures = 0;
        Time retryAt = Time::min();
    };

    // An artwork download the owner should run.
    struct Download {
        Player player = Player::music;
        std::string trackID;
        std::string url;
        friend bool operator==(const Download&, const Download&) = default;
    };

    struct Result {
        WESceneMedia media;
        std::vector<Player> denied;
        std::vector<Download> downloads;
    };

    struct Pixels {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::vector<std::uint8_t> rgba;  // premultiplied, rows from the top
    };

    // Encoded covers larger than this are not decoded.
    static constexpr std::size_t maximumCoverBytes = 16 * 1024 * 1024;
    // Covers are reduced to at most this many pixels a side.
    static constexpr std::int64_t maximumCoverSide = 512;

    NowPlayingReader(std::shared_ptr<platform::NowPlayingTransport> transport, Running running, Now now);

    // One pass over all players.
    Result poll();
    // Asks every running player whose access is not granted, prompting where allowed.
    void askRunning();
    // Asks the refused players again, without prompting.
    void checkDeniedAgain();
    // The bytes of a download the last passes asked for, or none when it failed.
    Result downloaded(const Download& download, const std::optional<std::vector<std::uint8_t>>& data);

    // The record of the best player now.
    WESceneMedia media() const;
    // The players whose access is denied, in player order.
    std::vector<Player> denied() const;

    // A decoded cover with a new id, or nothing when the bytes are no usable picture.
    std::optional<WESceneMedia::Cover> cover(std::span<const std::uint8_t> data);
    // The picture upright and reduced to at most 512 pixels a side; nothing when it does
    // not decode or its header claims more than the decoders accept.
    static std::optional<Pixels> pixels(std::span<const std::uint8_t> data);

    // Set from any thread: while true, passes skip the players they have not read yet.
    void setStopped(bool stopped);
    bool isStopped() const;
    // Drops everything known of every player.
    void forgetPlayers() { players_.clear(); }

    const std::map<Player, PlayerRecord>& players() const { return players_; }

private:
    void read(Player player, std::int32_t pid, PlayerRecord& record, std::vector<Download>& downloads);
    void readFailed(Player player, PlayerRecord& record, Time now, const std::exception& error);
    platform::NowPlayingAccess permission(Player player, bool prompt);

    std::shared_ptr<platform::NowPlayingTransport> transport_;
    Running running_;
    Now now_;
    std::map<Player, PlayerRecord> players_;
    mutable std::mutex stoppedLock_;
    bool stopped_ = false;
    std::int64_t round_ = 0;
    std::int64_t coverID_ = 0;
};

}  // namespace vorlith
