#pragma once

#include "platform/base/Error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {

// The players we read, in the order every walk over them takes and ties favour. The raw
// values are the identifiers stored in settings and shown in the refused-players list.
enum class NowPlayingPlayer { music, spotify };

inline constexpr std::array<NowPlayingPlayer, 2> allNowPlayingPlayers = {NowPlayingPlayer::music,
                                                                         NowPlayingPlayer::spotify};

std::string_view toString(NowPlayingPlayer player);
std::optional<NowPlayingPlayer> nowPlayingPlayerFromString(std::string_view text);

// Absent where stored means not asked yet, or asked without a usable answer.
enum class NowPlayingAccess { granted, denied, undetermined };

struct NowPlayingState {
    enum class Playback { stopped, playing, paused };
    Playback playback = Playback::stopped;
    std::optional<double> position;  // seconds
    std::optional<std::string> trackID;
    friend bool operator==(const NowPlayingState&, const NowPlayingState&) = default;
};

struct NowPlayingTrack {
    std::string title;
    std::string artist;
    std::string album;
    std::string albumArtist;
    std::string genre;
    std::optional<double> duration;  // seconds
    bool isVideo = false;
    friend bool operator==(const NowPlayingTrack&, const NowPlayingTrack&) = default;
};

// The cover as the player gives it: the picture's bytes, an address to fetch it from, or
// nothing.
struct NowPlayingArtwork {
    enum class Kind { none, data, url };
    Kind kind = Kind::none;
    std::vector<std::uint8_t> bytes;  // for `data`
    std::string url;                  // for `url`

    static NowPlayingArtwork none() { return {}; }
    static NowPlayingArtwork data(std::vector<std::uint8_t> bytes) { return {Kind::data, std::move(bytes), {}}; }
    static NowPlayingArtwork address(std::string url) { return {Kind::url, {}, std::move(url)}; }
    friend bool operator==(const NowPlayingArtwork&, const NowPlayingArtwork&) = default;
};

// How a query to a player failed.
class NowPlayingFailure : public Error {
public:
    enum class Kind { other, denied, gone, timedOut };

    static NowPlayingFailure other(std::int64_t code, const std::string& detail = {});
    static NowPlayingFailure denied();
    static NowPlayingFailure gone();
    static NowPlayingFailure timedOut();

    Kind kind() const { return kind_; }
    // The player's error number for `other`, 0 otherwise.
    std::int64_t code() const { return code_; }

    // Two failures are the same when kind and code are; the description is for logs.
    friend bool operator==(const NowPlayingFailure& left, const NowPlayingFailure& right) {
        return left.kind_ == right.kind_ && left.code_ == right.code_;
    }

private:
    NowPlayingFailure(Kind kind, std::int64_t code, const std::string& description)
        : Error(description), kind_(kind), code_(code) {}
    Kind kind_;
    std::int64_t code_;
};

// The error numbers of `other` that mean a value is absent rather than unreadable: no such
// object, descriptor not found, cannot coerce, object type not recognised, not an element,
// invalid index. The player transport maps a player's "no such property" answers onto
// them, so the reader gives the value its default.
inline constexpr std::array<std::int64_t, 6> nowPlayingMissingCodes = {-1728, -1701, -1700, -1731, -10008, -1719};
bool isMissingValue(const NowPlayingFailure& failure);

// Permission statuses of `NowPlayingTransport::permission`.
inline constexpr std::int32_t nowPlayingPermitted = 0;
inline constexpr std::int32_t nowPlayingNotPermitted = -1743;

}  // namespace vorlith::platform
