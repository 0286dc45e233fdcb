/*
 * Drives a looping player for one video file and keeps a clock of its own beside it. Playing and
 * pausing change the clock's rate, and after a release or a failure the clock and the timeline
 * together give the place at which the file is reopened. The player's callbacks feed frame times
 * into the timeline, apply a waiting seek and start recoveries. Once the stopped flag is set, by
 * stopping or by giving up, the methods that act on the player return at once.
 */
#include "extension/VideoFeeder.h"

#include "extension/Agent.h"

namespace vorlith {

std::unique_ptr<VideoFeeder> VideoFeeder::make(const std::filesystem::path& file, Setup setup) {
    auto facts = setup.probe ? setup.probe(file) : std::nullopt;
    // Written as negated comparisons so that a NaN is turned away too.
    if (!facts || !(facts->duration > 0) || !(facts->pixelSize.width > 0) || !(facts->pixelSize.height > 0))
        return nullptr;
    return std::unique_ptr<VideoFeeder>(new VideoFeeder(file, std::move(setup), *facts));
}

// The player comes from the factory inside setup_, so setup_ has to stay declared ahead of
// player_. Each callback tests the lifetime token before it touches the feeder.
VideoFeeder::VideoFeeder(std::filesystem::path file, Setup setup, FileFacts facts)
    : file_(std::move(file)), setup_(std::move(setup)), facts_(facts), player_(setup_.makePlayer()) {
    std::weak_ptr<int> alive = lifetime_;
    player_->onPicture = [this, alive] {
        if (!alive.expired()) picture();
    };
    player_->onItemStatusChange = [this, alive] {
        if (!alive.expired()) statusChanged();
    };
    player_->onLoopCountChange = [this, alive](std::int64_t, std::int64_t) {
        if (alive.expired()) return;
        // The new pass starts where the latest frame of the previous one ended.
        timeline_.beginNextPass();
        recoveries_ = 0;
    };
}

// Expires the token before the members go, so a callback fired during or after their destruction
// does nothing.
VideoFeeder::~VideoFeeder() { lifetime_.reset(); }

const std::shared_ptr<platform::Layer>& VideoFeeder::layer() const { return player_->layer(); }

bool VideoFeeder::isOpen() const { return player_->hasItem(); }

MediaTime VideoFeeder::time() const {
    double seconds = base_;
    // Started at host second 100 with a base of 0, the clock reads 3 at second 103. At rate 0 it
    // stays on the base.
    if (rate_ != 0) seconds += rate_ * std::chrono::duration<double>(setup_.queue.clock().hostNow() - anchor_).count();
    return MediaTime::seconds(seconds, 600);
}

void VideoFeeder::setRate(double rate) {
    // Must come first: time() still needs the old anchor and rate. Afterwards the clock goes on
    // from the same reading without a jump.
    base_ = time().seconds();
    anchor_ = setup_.queue.clock().hostNow();
    rate_ = rate;
}

void VideoFeeder::play() {
    if (stopped_) return;
    // Cancelled even when already playing, so no earlier pause can close the file later.
    release_.cancel();
    if (playing_) return;
    playing_ = true;
    // After a short pause the item is still there and simply resumes. Otherwise the first start is
    // at zero, and a later one at the clock's time wrapped into the file.
    if (!player_->hasItem()) {
        const auto start =
            started_ ? timeline_.position(time(), MediaTime::seconds(facts_.duration, 600)) : MediaTime::zero();
        started_ = true;
        if (!open(start)) {
            fail("can't read it");
            return;
        }
    }
    player_->play();
    setRate(1);
}

void VideoFeeder::pause() {
    if (stopped_ || !playing_) return;
    playing_ = false;
    player_->pause();
    setRate(0);
    std::weak_ptr<int> alive = lifetime_;
    release_ = setup_.queue.after(releaseDelay, [this, alive] {
        if (alive.expired()) return;
        // The layer keeps the last frame; only the file and its pipeline go.
        if (!playing_ && !stopped_) closePlayer();
    });
}

void VideoFeeder::stop() {
    if (stopped_) return;
    // Set before the player is closed, so that status or picture callbacks from closing it are
    // ignored.
    stopped_ = true;
    release_.cancel();
    setRate(0);
    closePlayer();
    player_->layer()->contents.reset();
}

bool VideoFeeder::open(MediaTime start) {
    player_->startLooping(file_);
    // startLooping returns no result here; a missing item is the sign that the file could not be
    // opened.
    if (!player_->hasItem()) return false;
    // Frames of the reopened file land at the timebase's present, so the timeline's offset
    // is set to where this pass began on it.
    if (MediaTime::zero() < start) pendingSeek_ = start.seconds();
    return true;
}

void VideoFeeder::closePlayer() {
    // A seek meant for the old item must not reach the next one.
    pendingSeek_.reset();
    if (player_->hasItem()) player_->stopLooping();
}

void VideoFeeder::picture() {
    if (stopped_) return;
    auto at = player_->itemTime(setup_.queue.clock().hostNow());
    if (!at) return;
    auto length = player_->frameDuration();
    // Called for its effect on the timeline; the shifted timing is not used. An unknown frame
    // length goes in as an invalid time, as does the decode time.
    timeline_.shift(
        {length ? MediaTime::seconds(*length, 600000) : MediaTime{}, MediaTime::seconds(*at, 600000), MediaTime{}});
    if (setup_.onPicture) setup_.onPicture();
}

void VideoFeeder::statusChanged() {
    if (stopped_) return;
    switch (player_->itemStatus()) {
        case platform::PlaybackStatus::failed: {
            auto reason = player_->itemError();
            recover(reason.empty() ? "the player failed" : reason);
            break;
        }
        case platform::PlaybackStatus::readyToPlay:
            if (pendingSeek_) {
                auto seconds = *pendingSeek_;
                // Cleared before the seek, so another ready report does not seek again.
                pendingSeek_.reset();
                player_->seek(seconds, [](bool) {});
            }
            break;
        case platform::PlaybackStatus::unknown: break;
    }
}

void VideoFeeder::recover(const std::string& reason) {
    if (stopped_) return;
    ++recoveries_;
    Agent::log().error("Video {}: {} (attempt {})", file_.filename().string(), reason, recoveries_);
    // With a limit of 3, the fourth failure within a pass gives up.
    if (recoveries_ > recoveryLimit) {
        fail(reason);
        return;
    }
    // Closing clears the pending seek, so it has to come before open() sets the new one.
    closePlayer();
    const auto start = timeline_.position(time(), MediaTime::seconds(facts_.duration, 600));
    if (!open(start)) {
        fail("can't read it");
        return;
    }
    // A feeder that fails while paused is reopened but stays paused.
    if (playing_) player_->play();
}

void VideoFeeder::fail(const std::string& reason) {
    if (stopped_) return;
    stopped_ = true;
    playing_ = false;
    release_.cancel();
    setRate(0);
    closePlayer();
    Agent::log().error("Giving up on {}: {}", file_.filename().string(), reason);
    // Reported from the queue, never from inside the call that failed.
    std::weak_ptr<int> alive = lifetime_;
    // The owner may destroy the feeder before this runs; the token then keeps it from being
    // touched.
    setup_.queue.post([this, alive] {
        if (!alive.expired() && setup_.onFailure) setup_.onFailure();
    });
}

}  // namespace vorlith
