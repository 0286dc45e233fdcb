/*
 * Picks the file a display should play and swaps the running player for one on that file through a
 * chain of short timed steps. A decision reaches switchTo, which may start a second, transparent
 * player. That player waits until it is ready, is sought and prerolled to a planned position,
 * starts at a host-clock instant and, once it has a picture, becomes the current one and fades in.
 * The steps share incoming_, set up to the hand-over, and outgoing_, set from there until the old
 * player stops. Work that resumes later compares these with its own playback, so a dropped switch
 * ends there. Failed switches are retried after growing delays.
 */
#include "app/desktop/VideoRenderer.h"

#include <algorithm>
#include <cmath>

// The half of the video renderer that moves playback to a lighter copy (or back) without a
// visible jump. Waits use the continuous clock; media timing the host clock.

namespace vorlith {

using namespace std::chrono_literals;
using platform::PlaybackStatus;

namespace {

// From this long before its planned start, an incoming playback is no longer dropped for another
// file.
constexpr platform::Duration imminence = 5ms;
// Seconds between reading the running position and the planned start; seeking and prerolling have
// to fit in.
constexpr double initialLead = 0.3;
// Attempts count from 0, so 2 allows three plans before the switch is abandoned.
constexpr int lastAttempt = 2;
constexpr auto fadeLength = 300ms;
constexpr auto fadeStep = 16ms;
// Longer than the fade, so the old picture stays underneath until the new one is opaque.
constexpr auto handOverLength = 400ms;

double secondsOf(platform::Duration duration) { return std::chrono::duration<double>(duration).count(); }

// Rounded up: a wait that rounds to nothing would test the same instant again.
platform::Duration durationOf(double seconds) {
    return std::chrono::ceil<platform::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// Turns source size, display size and performance settings into the wanted copy, where an empty
// decision means the original file. Until the source is known nothing is decided.
void VideoRenderer::updateVariant() {
    if (!variants_ || !source_ || isTornDown_) return;
    std::optional<VideoVariant> decision;
    if (source_->canCopy) {
        const std::int64_t cap =
            performance_.videoFramesPerSecond ? *performance_.videoFramesPerSecond : VideoVariant::noFrameRateCap;
        decision = VideoVariant::target(source_->width, source_->height, source_->framesPerSecond,
                                        static_cast<std::int64_t>(std::round(displayPixelWidth_)),
                                        static_cast<std::int64_t>(std::round(displayPixelHeight_)), scaleMode_,
                                        performance_.renderScale, cap);
    }
    // The outer optional tells "undecided" from "the original", so a first decision for the
    // original still gets through, while a repeated one stops here.
    if (wanted_ && *wanted_ == decision) return;
    wanted_ = decision;
    std::weak_ptr<VideoRenderer> weak = weak_from_this();
    // The copy may be finished long after it was asked for. Comparing decisions keeps one made for
    // earlier settings from replacing what is wanted now.
    const auto copy = variants_->copy(url_, decision, owner(), [weak, decision](const std::filesystem::path& ready) {
        const auto self = weak.lock();
        if (self && self->wanted_ && *self->wanted_ == decision) self->switchTo(ready);
    });
    // While the copy isn't there yet, playback stays as it is. An incoming playback about to start
    // counts as playing already, so it is kept; an earlier one for another file is dropped by
    // switchTo.
    std::filesystem::path playingNow = current_->file;
    if (incomingStartIsImminent() && incoming_) playingNow = incoming_->file;
    if (copy)
        switchTo(*copy);
    else if (!decision)
        switchTo(url_);
    else
        switchTo(playingNow);
}

// Stays true after the start too, until the hand-over or a drop clears incomingStart_. With a
// start at 100 ms it holds from 95 ms on.
bool VideoRenderer::incomingStartIsImminent() const {
    return incomingStart_ && services_.scheduler.clock().hostNow() >= *incomingStart_ - imminence;
}

// Records the wish first and then acts only if the current state allows it; wantedFile_ is read
// again after a hand-over or a retry delay.
void VideoRenderer::switchTo(const std::filesystem::path& file) {
    if (isTornDown_) return;
    // Failed attempts are counted per wanted file, so a new file gets the full set of retries.
    if (file != wantedFile_) abandoned_ = 0;
    wantedFile_ = file;
    if (!current_->hasLooper) return setPlaying(file);
    if (incoming_) {
        if (incoming_->file != file && !incomingStartIsImminent()) dropSwitch();
        // Otherwise the hand-over of the running switch comes back here.
        if (incoming_) return;
    }
    // The last step of the hand-over calls switchTo again with whatever is wanted by then.
    if (outgoing_) return;
    if (file == current_->file || hasFailed() || retry_.isPending() || hasFailureReport_) return;
    const auto& player = *current_->player;
    if (player.hasItem() && player.itemStatus() == PlaybackStatus::readyToPlay) {
        if (paused_) return;  // resuming comes back here
        return beginSwitch();
    }
    // Without an item that is ready to play there is no running position to fall in step with, so
    // no second player is brought in.
    restartLooper();
}

// The new player loops muted and fully transparent from the outset, so it can load and seek
// unnoticed while the current one plays on.
void VideoRenderer::beginSwitch() {
    const PlaybackRef playback = makePlayback(wantedFile_);
    playback->player->setVolume(volume_);
    playback->player->setMuted(true);
    playback->layer()->opacity = 0;
    playback->player->startLooping(playback->file);
    playback->hasLooper = true;
    observe(playback);
    incoming_ = playback;
    if (hostView_->onLayout) hostView_->onLayout();
    switchAfter(platform::Duration::zero(), [playback](VideoRenderer& self) { self.bringIn(playback); });
}

// Holds one pending step at a time: a new call replaces the step before it.
void VideoRenderer::switchAfter(platform::Duration delay, std::function<void(VideoRenderer&)> step) {
    // Held here rather than in the timer, so that dropping the switch lets its playbacks go at once.
    switchStep_ = std::move(step);
    std::weak_ptr<VideoRenderer> weak = weak_from_this();
    switchWork_ = services_.scheduler.after(delay, [weak] {
        const auto self = weak.lock();
        if (!self || !self->switchStep_) return;
        // Taken out before it runs, because a step often calls switchAfter itself and would
        // otherwise overwrite the function being executed.
        const auto next = std::exchange(self->switchStep_, nullptr);
        next(*self);
    });
}

void VideoRenderer::bringIn(const PlaybackRef& playback) {
    awaitReady(playback, services_.scheduler.clock().continuousNow() + 10s);
}

// Looks every 10 ms until the player is ready or the deadline set in bringIn has passed.
void VideoRenderer::awaitReady(const PlaybackRef& playback, platform::ContinuousInstant deadline) {
    if (incoming_ != playback) return;
    if (playback->isReady()) return prepareIncoming(playback);
    if (services_.scheduler.clock().continuousNow() >= deadline) return abandon(playback);
    switchAfter(10ms, [playback, deadline](VideoRenderer& self) { self.awaitReady(playback, deadline); });
}

void VideoRenderer::prepareIncoming(const PlaybackRef& playback) {
    auto& player = *playback->player;
    if (incoming_ != playback || !player.hasItem()) return abandon(playback);
    // A short copy would loop its sound out of step while it waits; it comes back at loop 2.
    const auto duration = player.duration();
    if (duration && *duration < 3 && player.setSoundEnabled(false)) playback->silenced = true;
    planSwitch(playback, initialLead, 0);
}

// Chooses a position about `lead` seconds ahead, then seeks and prerolls the copy there, so that
// starting it later takes no loading. Each callback checks that the switch is still running.
void VideoRenderer::planSwitch(const PlaybackRef& playback, double lead, int attempt) {
    const auto deadline = services_.scheduler.clock().continuousNow() + 10s;
    // Runs at once or as the pending switch step, which the renderer owns and runs while holding a
    // reference to itself, so capturing `this` is enough here.
    nextPlan(lead, deadline, [this, playback, lead, attempt](std::optional<Plan> plan) {
        if (incoming_ != playback) return;
        if (!plan) return abandon(playback);
        const auto began = services_.scheduler.clock().hostNow();
        // The player keeps its callbacks: they hold the playback weakly, or it would never go.
        std::weak_ptr<VideoRenderer> weak = weak_from_this();
        std::weak_ptr<Playback> weakPlayback = playback;
        playback->player->seek(plan->itemTime, [weak, weakPlayback, plan = *plan, lead, attempt, began](bool finished) {
            const auto self = weak.lock();
            const auto sought = weakPlayback.lock();
            if (!self || !sought || self->incoming_ != sought) return;
            if (!finished || sought->player->itemStatus() != PlaybackStatus::readyToPlay) return self->abandon(sought);
            sought->player->preroll([weak, weakPlayback, plan, lead, attempt, began](bool prerolled) {
                const auto renderer = weak.lock();
                const auto ready = weakPlayback.lock();
                if (!renderer || !ready || renderer->incoming_ != ready) return;
                if (!prerolled) return renderer->abandon(ready);
                // Covers seeking and prerolling only, as `began` is read once the plan exists; it
                // sets the lead of a further attempt.
                const double elapsed = secondsOf(renderer->services_.scheduler.clock().hostNow() - began);
                renderer->startOnPlan(ready, plan, lead, attempt, elapsed);
            });
        });
    });
}

// Tries to start the copy on the plan within five seconds. When the moment was missed it plans
// anew with more lead: 0.4 s of preparation raises a lead of 0.3 to 0.8, while 0.1 s leaves it at
// 0.3.
void VideoRenderer::startOnPlan(const PlaybackRef& playback, const Plan& plan, double lead, int attempt,
                                double elapsed) {
    const auto startBy = services_.scheduler.clock().continuousNow() + 5s;
    startInStep(playback, plan, startBy,
                [this, playback, lead, attempt, elapsed](std::optional<platform::HostInstant> start) {
                    if (incoming_ != playback) return;
                    if (!start) {
                        if (attempt == lastAttempt) return abandon(playback);
                        // The next plan leaves twice what seeking and prerolling took.
                        return planSwitch(playback, std::max(lead, 2 * elapsed), attempt + 1);
                    }
                    // From here switchTo can tell whether the start is too close to drop the
                    // switch.
                    incomingStart_ = start;
                    const auto wait = *start - services_.scheduler.clock().hostNow();
                    switchAfter(std::max(wait, platform::Duration::zero()),
                                [playback](VideoRenderer& later) { later.showWhenReady(playback); });
                });
}

// Finds the position the running video will reach after `lead`, moved away from loop points. While
// the position can't be read it tries again every 10 ms up to the deadline.
void VideoRenderer::nextPlan(double lead, platform::ContinuousInstant deadline,
                             std::function<void(std::optional<Plan>)> done) {
    const auto now = services_.scheduler.clock().hostNow();
    const auto where = position(*current_, now);
    if (!where) {
        if (services_.scheduler.clock().continuousNow() >= deadline) return done(std::nullopt);
        return switchAfter(10ms, [lead, deadline, done = std::move(done)](VideoRenderer& self) {
            self.nextPlan(lead, deadline, done);
        });
    }
    const double x = where->time;
    const double length = where->duration;
    const double margin = std::min(0.25 * length, 0.1);
    // For a 10 s video at 9.0 with a lead of 0.3, the target 9.3 lies in the last second. The lead
    // becomes 0.3 + 0.7 + 0.2 = 1.2 and the target 0.2, past the loop point. Videos under 3 s keep
    // only the small margin, as a whole second would take up too much of them.
    const double endGuard = length < 3 ? margin : 1.0;
    const double u = std::fmod(x + lead, length);
    const double nearStart = 2 * margin;
    double target = u;
    if (nearStart > u) {
        lead += nearStart - u;
        target = nearStart;
    } else if (u > length - endGuard) {
        // Just past the next loop point instead.
        lead += length - u + nearStart;
        target = nearStart;
    }
    // The copy starts on the middle of a frame: the instant the running video reaches it is
    // read from its clock a little early or late, and half a frame either way still shows
    // the same picture on both, where a frame's edge would show the one before on the copy.
    if (const auto frame = current_->player->frameDuration(); frame && *frame > 0 && *frame < length / 2) {
        // Takes the first frame middle at or after the target, never an earlier one, so the lead
        // only grows. With 0.04 s frames a target of 1.03 becomes 26.5 frames, or 1.06, and the
        // lead grows by 0.03.
        const double middle = (std::ceil(target / *frame - 0.5) + 0.5) * *frame;
        lead += middle - target;
        target = middle;
    }
    done(Plan{now + durationOf(lead), target});
}

// Reads the running position afresh and derives the start from it, so drift since planning doesn't
// matter. The plan's host time only tells which pass of the loop is meant.
void VideoRenderer::startInStep(const PlaybackRef& playback, const Plan& plan, platform::ContinuousInstant deadline,
                                std::function<void(std::optional<platform::HostInstant>)> done) {
    if (incoming_ != playback || services_.scheduler.clock().continuousNow() >= deadline) return done(std::nullopt);
    auto again = [playback, plan, deadline, done](VideoRenderer& self) {
        self.startInStep(playback, plan, deadline, done);
    };
    const auto now = services_.scheduler.clock().hostNow();
    const auto where = position(*current_, now);
    if (!where) return switchAfter(20ms, again);
    const double x = where->time;
    const double length = where->duration;
    const double margin = std::min(0.25 * length, 0.1);
    if (x < margin || x > length - margin) {
        // The running video is at a loop point: wait until it is past it.
        const double wait = x < margin ? margin - x : margin + length - x;
        // Capped at the deadline, so that the check at the top still comes in time. At 9.95 of 10
        // s the wait is 0.15, which ends at 0.1 in the next pass.
        return switchAfter(std::min(durationOf(wait), untilDeadline(deadline)), again);
    }
    // Whole passes between now and the plan; rounding absorbs small clock differences. At 9.0 of
    // 10 s, with the plan 1.2 s away at 0.2, it is (1.2 + 9.0 - 0.2) / 10 = 1, so it waits 1.1 s.
    // At 0.1 it then gives 0, and the copy starts 0.1 s later.
    const double loopsAhead = std::round((secondsOf(plan.hostTime - now) + x - plan.itemTime) / length);
    if (loopsAhead >= 1) return switchAfter(std::min(durationOf(length - x + margin), untilDeadline(deadline)), again);
    const double offset = plan.itemTime - x;
    if (offset < 0.005) return done(std::nullopt);  // too late to start on time
    // A late loop of the playback about to go is no loop of the wallpaper.
    current_->lastReported = current_->hasLooper ? current_->player->loopCount() : 0;
    const platform::HostInstant at = now + durationOf(offset);
    playback->player->playAt(at);
    done(at);
}

void VideoRenderer::showWhenReady(const PlaybackRef& playback) {
    if (incoming_ != playback) return;
    awaitShown(playback, services_.scheduler.clock().continuousNow() + 2s);
}

// The start instant has passed, but the copy may not have a picture yet. The old one stays on
// screen until it does, or until the two seconds are over.
void VideoRenderer::awaitShown(const PlaybackRef& playback, platform::ContinuousInstant deadline) {
    if (incoming_ != playback) return;
    if (playback->player->isReadyForDisplay()) return handOver(playback);
    if (services_.scheduler.clock().continuousNow() >= deadline) return abandon(playback);
    switchAfter(10ms, [playback, deadline](VideoRenderer& self) { self.awaitShown(playback, deadline); });
}

std::optional<VideoRenderer::Position> VideoRenderer::position(const Playback& playback,
                                                               platform::HostInstant at) const {
    const auto& player = *playback.player;
    // Written as a negated comparison so that a NaN rate is turned away as well as zero; the time
    // check below does the same.
    if (!player.hasItem() || !(player.rate() > 0)) return std::nullopt;
    const auto length = player.duration();
    if (!length || !std::isfinite(*length) || *length <= 0) return std::nullopt;
    const auto time = player.itemTime(at);
    // A slightly negative time is let through, as callers treat it as a loop point: in a 2 s video
    // -0.05 passes and -0.2 doesn't.
    if (!time || !(*time > -std::min(0.25 * *length, 0.1))) return std::nullopt;
    return Position{*time, *length};
}

// Makes the copy the current playback before audio is applied, and keeps the old one as outgoing_
// for 400 ms under the fade.
void VideoRenderer::handOver(const PlaybackRef& playback) {
    abandoned_ = 0;
    const PlaybackRef old = current_;
    current_ = playback;
    incoming_ = nullptr;
    incomingStart_.reset();
    outgoing_ = old;
    // The new one becomes audible as the old one goes quiet.
    applyAudio();
    fadeIn(playback, services_.scheduler.clock().continuousNow());
    switchAfter(handOverLength, [old](VideoRenderer& self) {
        if (self.outgoing_ != old) return;
        self.stopPlayback(*old);
        self.outgoing_ = nullptr;
        // A late fade timer may not have reached the end, so the fade is stopped and full opacity
        // set by hand now that nothing lies underneath.
        self.fade_.cancel();
        self.current_->layer()->opacity = 1;
        self.setPlaying(self.current_->file);
        // Picks up a file asked for during the hand-over; if the wish is unchanged, switchTo
        // returns without doing anything.
        self.switchTo(self.wantedFile_);
    });
}

// Opacity follows the time passed, not the number of ticks: after 150 ms it is 0.5 even if timers
// were late, so a busy main loop makes the fade coarser, not longer.
void VideoRenderer::fadeIn(const PlaybackRef& playback, platform::ContinuousInstant began) {
    const double progress = secondsOf(services_.scheduler.clock().continuousNow() - began) / secondsOf(fadeLength);
    playback->layer()->opacity = std::clamp(progress, 0.0, 1.0);
    hostView_->setNeedsDisplay();
    if (progress >= 1) return;
    std::weak_ptr<VideoRenderer> weak = weak_from_this();
    std::weak_ptr<Playback> fading = playback;
    fade_ = services_.scheduler.after(fadeStep, [weak, fading, began] {
        const auto self = weak.lock();
        const auto stillFading = fading.lock();
        if (self && stillFading) self->fadeIn(stillFading, began);
    });
}

// Ends a switch at any stage: pending work is cancelled first, then whichever extra player exists
// is stopped. It leaves current_ as the only playback.
void VideoRenderer::dropSwitch() {
    switchWork_.cancel();
    switchStep_ = nullptr;
    fade_.cancel();
    if (incoming_) stopPlayback(*incoming_);
    incoming_ = nullptr;
    incomingStart_.reset();
    if (outgoing_) {
        stopPlayback(*outgoing_);
        // The fade may have been cut short, which would leave the current picture half
        // transparent.
        current_->layer()->opacity = 1;
    }
    outgoing_ = nullptr;
    // Undoes the limit startInStep set, since the current playback stays and its loops count
    // again.
    current_->lastReported = reportEveryLoop;
}

void VideoRenderer::abandon(const PlaybackRef& playback) {
    if (incoming_ != playback) return;
    // Copied before dropSwitch gives up the renderer's reference to the playback.
    const auto file = playback->file;
    dropSwitch();
    // With delays of 2, 10 and 60 s, the first three failures wait that long in turn; the fourth
    // is logged as an error and gives up on the file.
    if (static_cast<std::size_t>(abandoned_) < retryDelays_.size()) {
        const platform::Duration delay = retryDelays_[static_cast<std::size_t>(abandoned_)];
        ++abandoned_;
        rendererLog().notice("A video switch didn't come about; trying again in {}", durationText(delay));
        std::weak_ptr<VideoRenderer> weak = weak_from_this();
        switchRetry_ = services_.scheduler.after(delay, [weak] {
            const auto self = weak.lock();
            if (!self || self->isTornDown_) return;
            self->switchRetry_ = platform::Timer();
            self->switchTo(self->wantedFile_);
        });
        return;
    }
    rendererLog().error("A video switch didn't come about {} times; playing on", abandoned_ + 1);
    abandoned_ = 0;
    giveUp(file);
}

// Only a copy is reported to the provider, not the original. The wish falls back to the playing
// file unless another one has replaced it, so later calls with wantedFile_ don't start the same
// switch again.
void VideoRenderer::giveUp(const std::filesystem::path& file) {
    if (file != url_ && variants_) variants_->copyFailed(file);
    if (wantedFile_ == file) wantedFile_ = current_->file;
}

}  // namespace vorlith
