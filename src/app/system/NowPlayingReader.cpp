/*
 * Reads the music players one after another through a transport and condenses them into a single
 * record for scenes. A poll goes through each player's permission, state, track and artwork, keeps
 * what it learned in a record per player, and returns the best player's media, the refused players
 * and the covers to fetch. The caller runs those downloads and hands the bytes back through
 * downloaded, which answers with a fresh result. The player records have no lock, so these calls
 * must not overlap; only the stop flag may be set from another thread.
 */
#include "app/system/NowPlayingReader.h"

#include "app/system/NowPlayingMonitor.h"
#include "platform/base/BuildInfo.h"
#include "platform/image/ImageDecoding.h"
#include "platform/image/RGBABitmap.h"
#include "platform/log/Logger.h"

#include <algorithm>

namespace vorlith {

namespace {

using platform::NowPlayingAccess;
using platform::NowPlayingArtwork;
using platform::NowPlayingFailure;
using platform::NowPlayingState;
using Playback = NowPlayingState::Playback;

constexpr auto deniedRecheck = std::chrono::seconds(10);
constexpr int artworkAttempts = 3;
constexpr std::int64_t maximumBackOffSeconds = 60;

const platform::Logger& nowPlayingLog() {
    static const platform::Logger logger(buildinfo::bundleIdentifier, "NowPlaying");
    return logger;
}

}  // namespace

NowPlayingReader::NowPlayingReader(std::shared_ptr<platform::NowPlayingTransport> transport, Running running, Now now)
    : transport_(std::move(transport)), running_(std::move(running)), now_(std::move(now)) {}

// Takes effect between players: a pass under way finishes the player it is reading, then skips the
// rest. Skipped players keep their earlier records.
void NowPlayingReader::setStopped(bool stopped) {
    std::lock_guard lock(stoppedLock_);
    stopped_ = stopped;
}

bool NowPlayingReader::isStopped() const {
    std::lock_guard lock(stoppedLock_);
    return stopped_;
}

// Any status other than the two known ones counts as undetermined, so an unexpected code is
// neither a grant nor a refusal.
NowPlayingAccess NowPlayingReader::permission(Player player, bool prompt) {
    const std::int32_t status = transport_->permission(player, prompt);
    if (status == platform::nowPlayingPermitted) return NowPlayingAccess::granted;
    if (status == platform::nowPlayingNotPermitted) return NowPlayingAccess::denied;
    return NowPlayingAccess::undetermined;
}

NowPlayingReader::Result NowPlayingReader::poll() {
    // Numbers the passes so that media can tell which player started or played last. All players
    // read in one pass share the number.
    ++round_;
    std::vector<Download> downloads;
    for (Player player : platform::allNowPlayingPlayers) {
        if (isStopped()) continue;
        // Works on a copy that is stored at the end, so an exception that escapes from the running
        // check or the permission call leaves the stored record as it was.
        PlayerRecord record = players_.count(player) ? players_[player] : PlayerRecord();
        const auto pid = running_(std::string(platform::toString(player)));
        // A player that is not running loses everything, its access included, so permission is
        // asked for afresh when it comes back.
        if (!pid)
            record = PlayerRecord();
        else
            read(player, *pid, record, downloads);
        players_[player] = std::move(record);
    }
    return {media(), denied(), std::move(downloads)};
}

void NowPlayingReader::read(Player player, std::int32_t pid, PlayerRecord& record, std::vector<Download>& downloads) {
    // Taken once, before any blocking call, so every deadline set below counts from the start of
    // this read.
    const Time now = now_();

    // Access.
    if (!record.access || *record.access == NowPlayingAccess::undetermined) {
        // Access is not settled yet, so this call may prompt the user.
        const NowPlayingAccess answer = permission(player, true);
        if (answer == NowPlayingAccess::granted) {
            record.access = answer;
        } else {
            // An undetermined answer is stored as no answer, which brings the next pass back to
            // this branch. The recheck time matters only after a refusal.
            record.access = answer == NowPlayingAccess::denied ? std::optional(answer) : std::nullopt;
            record.checkAgainAt = now + deniedRecheck;
            return;
        }
    } else if (*record.access == NowPlayingAccess::denied) {
        // A refusal is checked again without a prompt, at most once per interval. Refused at
        // second 0, the player is passed over until second 10, when the comparison first fails.
        if (now < record.checkAgainAt) return;
        record.checkAgainAt = now + deniedRecheck;
        const NowPlayingAccess answer = permission(player, false);
        if (answer == NowPlayingAccess::denied) return;
        if (answer != NowPlayingAccess::granted) {
            // The refusal no longer stands but nothing replaced it, so the next pass asks with a
            // prompt.
            record.access.reset();
            return;
        }
        record.access = answer;
    }
    // While backing off, the record keeps its last state, so media can go on showing this player.
    if (now < record.retryAt) return;

    try {
        const NowPlayingState state = transport_->state(player, pid);
        if (state.playback == Playback::stopped) {
            // Only the state goes. The track and cover stay, so resuming the same track needs no
            // second read of them.
            record.state.reset();
            record.failures = 0;
            return;
        }
        // The ID is stored after the track has been read, so if that read throws, the next pass
        // tries again.
        if (state.trackID != record.trackID || !record.track) {
            record.track = transport_->track(player, pid);
            record.trackID = state.trackID;
        }
        // artworkTrackID names the track whose artwork question is settled, which limits the
        // request to once per track after an answer. Without a track ID no artwork is requested.
        if (state.trackID && state.trackID != record.artworkTrackID) {
            std::optional<NowPlayingArtwork> artwork;
            try {
                artwork = transport_->artwork(player, pid);
            } catch (const NowPlayingFailure& failure) {
                // Timeouts and general failures must not cost the scene its title and position, so
                // they are counted here and the read goes on. The other kinds concern the whole
                // player and go to the outer handler.
                if (failure.kind() != NowPlayingFailure::Kind::other &&
                    failure.kind() != NowPlayingFailure::Kind::timedOut)
                    throw;
                // Until the limit is reached the track stays unsettled and the next pass asks
                // again, with the old cover in place. The attempt that brings the count to 3
                // settles the track without a cover.
                if (++record.artworkFailures >= artworkAttempts) {
                    record.artworkTrackID = state.trackID;
                    record.artworkFailures = 0;
                    record.cover.reset();
                }
            }
            if (artwork) {
                record.artworkTrackID = state.trackID;
                record.artworkFailures = 0;
                switch (artwork->kind) {
                    case NowPlayingArtwork::Kind::data: record.cover = cover(artwork->bytes); break;
                    case NowPlayingArtwork::Kind::url:
                        // For an accepted address the previous cover stays until downloaded
                        // replaces or clears it. A rejected address clears it now.
                        if (NowPlayingMonitor::isArtworkURL(artwork->url))
                            downloads.push_back({player, *state.trackID, artwork->url});
                        else
                            record.cover.reset();
                        break;
                    case NowPlayingArtwork::Kind::none: record.cover.reset(); break;
                }
            }
        }
        // Compares with the state of the previous pass, so this has to come before the new state
        // is stored. startedAt moves only when playing begins, while playedAt moves in each pass
        // that finds the player playing.
        if (state.playback == Playback::playing) {
            if (record.state && record.state->playback == Playback::playing) {
                record.playedAt = round_;
            } else {
                record.startedAt = round_;
                record.playedAt = round_;
            }
        }
        record.state = state;
        record.failures = 0;
    } catch (const NowPlayingFailure& failure) {
        if (failure.kind() == NowPlayingFailure::Kind::denied) {
            // Nothing read earlier may remain visible once access is refused, so the whole record
            // is replaced before the refusal is noted.
            record = PlayerRecord();
            record.access = NowPlayingAccess::denied;
            record.checkAgainAt = now + deniedRecheck;
            return;
        }
        if (failure.kind() == NowPlayingFailure::Kind::gone) {
            record = PlayerRecord();
            return;
        }
        readFailed(player, record, now, failure);
    } catch (const std::exception& error) {
        readFailed(player, record, now, error);
    }
}

// The wait doubles with each failure in a row: 2, 4, 8, 16 and 32 seconds, then 64 cut to 60.
// Capping the exponent at 6 keeps the shift in range however long the failures last.
void NowPlayingReader::readFailed(Player player, PlayerRecord& record, Time now, const std::exception& error) {
    ++record.failures;
    const std::int64_t seconds =
        std::min<std::int64_t>(std::int64_t{1} << std::min<std::int64_t>(record.failures, 6), maximumBackOffSeconds);
    record.retryAt = now + std::chrono::seconds(seconds);
    // The last state survives two failures, so a short hiccup does not blank the scene. The third
    // takes the player out of media.
    if (record.failures >= 3) record.state.reset();
    // Logs the first failure of a run only; a successful read sets the count back to zero.
    if (record.failures == 1)
        nowPlayingLog().notice("Reading {} failed: {}", std::string(platform::toString(player)), error.what());
}

// Unlike the recheck in read, this prompts for refused players too and ignores their waiting time.
// Only players already granted are left out.
void NowPlayingReader::askRunning() {
    for (Player player : platform::allNowPlayingPlayers) {
        if (isStopped()) continue;
        if (!running_(std::string(platform::toString(player)))) continue;
        auto found = players_.find(player);
        if (found != players_.end() && found->second.access == NowPlayingAccess::granted) continue;
        players_[player].access = permission(player, true);
    }
}

void NowPlayingReader::checkDeniedAgain() {
    // denied returns a list of its own, so changing access inside the loop does not disturb the
    // iteration. No prompt appears here.
    for (Player player : denied()) {
        if (isStopped()) continue;
        const NowPlayingAccess answer = permission(player, false);
        auto found = players_.find(player);
        if (found == players_.end()) continue;
        found->second.access =
            answer == NowPlayingAccess::undetermined ? std::nullopt : std::optional<NowPlayingAccess>(answer);
    }
}

NowPlayingReader::Result NowPlayingReader::downloaded(const Download& download,
                                                      const std::optional<std::vector<std::uint8_t>>& data) {
    // The track may have changed during the download. If the bytes for track a arrive when the
    // record already holds track b, they are ignored. Missing data for the current track clears
    // its cover.
    auto found = players_.find(download.player);
    if (found != players_.end() && found->second.trackID == download.trackID &&
        found->second.artworkTrackID == download.trackID)
        found->second.cover = data ? cover(*data) : std::nullopt;
    return {media(), denied(), {}};
}

std::vector<NowPlayingReader::Player> NowPlayingReader::denied() const {
    std::vector<Player> list;
    for (Player player : platform::allNowPlayingPlayers) {
        auto found = players_.find(player);
        if (found != players_.end() && found->second.access == NowPlayingAccess::denied) list.push_back(player);
    }
    return list;
}

// A playing player beats a paused one. Between two playing ones the later start wins, so a start
// in round 5 beats one in round 3; between two paused ones it is the one seen playing last. On a
// tie the player listed first stays.
WESceneMedia NowPlayingReader::media() const {
    const PlayerRecord* best = nullptr;
    for (Player player : platform::allNowPlayingPlayers) {
        auto found = players_.find(player);
        if (found == players_.end() || !found->second.state) continue;
        const PlayerRecord& candidate = found->second;
        if (!best) {
            best = &candidate;
            continue;
        }
        const bool candidatePlays = candidate.state->playback == Playback::playing;
        const bool bestPlays = best->state->playback == Playback::playing;
        if (candidatePlays != bestPlays) {
            if (candidatePlays) best = &candidate;
        } else if (candidatePlays ? candidate.startedAt > best->startedAt : candidate.playedAt > best->playedAt) {
            best = &candidate;
        }
    }
    WESceneMedia media;
    if (!best) return media;
    media.playback =
        best->state->playback == Playback::playing ? WESceneMedia::Playback::playing : WESceneMedia::Playback::paused;
    media.contentType = "music";
    if (best->track) {
        const auto& track = *best->track;
        media.title = track.title;
        media.artist = track.artist;
        media.albumTitle = track.album;
        // Players often leave the album artist empty, in which case the track's artist stands in.
        media.albumArtist = track.albumArtist.empty() ? track.artist : track.albumArtist;
        media.genres = track.genre;
        media.contentType = track.isVideo ? "video" : "music";
        media.duration = track.duration;
    }
    media.position = best->state->position;
    media.cover = best->cover;
    return media;
}

std::optional<WESceneMedia::Cover> NowPlayingReader::cover(std::span<const std::uint8_t> data) {
    if (data.size() > maximumCoverBytes) return std::nullopt;
    auto decoded = pixels(data);
    if (!decoded) return std::nullopt;
    WESceneMedia::Cover made;
    // A new number for each cover made, even when the bytes are the same as before.
    made.id = ++coverID_;
    made.width = decoded->width;
    made.height = decoded->height;
    // The colours are computed from the pixels, so this must come before the buffer is moved away.
    made.colors = CoverColors(decoded->rgba, decoded->width, decoded->height);
    made.pixels = std::move(decoded->rgba);
    return made;
}

std::optional<NowPlayingReader::Pixels> NowPlayingReader::pixels(std::span<const std::uint8_t> data) {
    using platform::ImageDecoding;
    std::optional<ImageDecoding::Decoded> decoded;
    try {
        decoded = ImageDecoding::image(
            data, ImageDecoding::Size{ImageDecoding::Size::Case::covering, maximumCoverSide, maximumCoverSide});
    } catch (const Error&) {
        return std::nullopt;
    }
    auto bitmap = platform::RGBABitmap::from(std::move(decoded->image));
    if (!bitmap || bitmap->width() <= 0 || bitmap->height() <= 0) return std::nullopt;
    // The decoded picture can still exceed the limit, so its longer side is measured here and both
    // sides shrink by the same ratio.
    const std::int64_t longer = std::max(bitmap->width(), bitmap->height());
    if (longer > maximumCoverSide) {
        // Rounded to the nearest pixel, never below one.
        auto side = [&](std::int64_t length) {
            // Adding half the divisor rounds to the nearest pixel. If the limit were 500, a
            // picture of 1000 by 3 would become 500 by 2, since (3 * 500 + 500) / 1000 is 2.
            return std::max<std::int64_t>(1, (length * maximumCoverSide + longer / 2) / longer);
        };
        bitmap = bitmap->scaled(side(bitmap->width()), side(bitmap->height()));
        if (!bitmap) return std::nullopt;
    }
    // Orientations 2 to 8 are the Exif values that need a turn or a flip; 1 is upright and
    // anything else is treated the same. Some of them swap width and height, so the final size is
    // read afterwards.
    if (decoded->orientation >= 2 && decoded->orientation <= 8) {
        bitmap = bitmap->oriented(static_cast<int>(decoded->orientation));
        if (!bitmap) return std::nullopt;
    }
    Pixels result;
    result.width = bitmap->width();
    result.height = bitmap->height();
    // Taking the image empties the bitmap, so the width and height are copied out first.
    platform::RgbaImage image = std::move(*bitmap).take();
    result.rgba.assign(image.pixels().begin(), image.pixels().end());
    return result;
}

}  // namespace vorlith
