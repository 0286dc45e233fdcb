/*
 * Maps each player to its stored identifier and back, builds the failures a query can end in, and
 * tells which of them only mean an absent value. The reverse lookup compares against toString, so
 * an identifier is spelled once.
 */
#include "platform/nowplaying/NowPlayingRecords.h"

#include <algorithm>

namespace vorlith::platform {

std::string_view toString(NowPlayingPlayer player) {
    switch (player) {
        case NowPlayingPlayer::music: return "com.apple.Music";
        case NowPlayingPlayer::spotify: return "com.spotify.client";
    }
    return {};
}

std::optional<NowPlayingPlayer> nowPlayingPlayerFromString(std::string_view text) {
    for (NowPlayingPlayer player : allNowPlayingPlayers)
        if (toString(player) == text) return player;
    return std::nullopt;
}

NowPlayingFailure NowPlayingFailure::other(std::int64_t code, const std::string& detail) {
    // Without a detail the parentheses go too: code -50 with "busy" ends in "error -50 (busy)",
    // without it in "error -50".
    return {Kind::other, code,
            "The player answered with error " + std::to_string(code) + (detail.empty() ? "" : " (" + detail + ")")};
}

NowPlayingFailure NowPlayingFailure::denied() { return {Kind::denied, 0, "The player refused to be read"}; }
NowPlayingFailure NowPlayingFailure::gone() { return {Kind::gone, 0, "The player is no longer running"}; }
NowPlayingFailure NowPlayingFailure::timedOut() { return {Kind::timedOut, 0, "The player did not answer in time"}; }

bool isMissingValue(const NowPlayingFailure& failure) {
    // The code is looked up only for `other`, since the remaining kinds carry 0 as a filler.
    return failure.kind() == NowPlayingFailure::Kind::other &&
           std::find(nowPlayingMissingCodes.begin(), nowPlayingMissingCodes.end(), failure.code()) !=
               nowPlayingMissingCodes.end();
}

}  // namespace vorlith::platform
