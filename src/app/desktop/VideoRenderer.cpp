/*
 * Plays one video in a loop on a display's host view and keeps it going through failures, pauses
 * and changes of file. The current playback may be joined by an incoming and an outgoing one
 * during a switch, for instance to a lighter copy. Player callbacks post to the scheduler, where
 * statusChanged retries or reports failures and serves waiting frame captures. Callbacks hold the
 * renderer weakly, and tearDown ends all activity for good.
 */
#include "app/desktop/VideoRenderer.h"

#include "app/desktop/DesktopWindow.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorlith {

using namespace std::chrono_literals;
using platform::PlaybackStatus;

// begin() hands out weak_from_this(), which is empty until a shared_ptr owns the object, so it
// runs here and not in the constructor.
std::shared_ptr<VideoRenderer> VideoRenderer::make(std::filesystem::path url, const DisplayInfo& display,
                                                   VideoVariantProvider* variants,
                                                   std::vector<platform::Duration> retryDelays, Services services) {
    std::shared_ptr<VideoRenderer> renderer(
        new VideoRenderer(std::move(url), display, variants, std::move(retryDelays), services));
    renderer->begin();
    return renderer;
}

VideoRenderer::VideoRenderer(std::filesystem::path url, const DisplayInfo& display, VideoVariantProvider* variants,
                             std::vector<platform::Duration> retryDelays, Services services)
    : url_(std::move(url)),
      wantedFile_(url_),
      variants_(variants),
      services_(services),
      displayPixelWidth_(display.frame.width * display.backingScale),
      displayPixelHeight_(display.frame.height * display.backingScale),
      hostView_(std::make_shared<RendererHostView>(display.backingScale)),
      displayID_(display.id),
      retryDelays_(std::move(retryDelays)),
      frameRequests_(services.scheduler) {}

VideoRenderer::~VideoRenderer() { tearDown(); }

void VideoRenderer::begin() {
    current_ = makePlayback(url_);
    std::weak_ptr<VideoRenderer> weak = weak_from_this();
    hostView_->onLayout = [weak] {
        if (const auto self = weak.lock()) self->layoutPlayerLayers();
    };
    if (variants_) {
        // The first loop waits for the probe: a finished lighter copy can then play from the start.
        startPending_ = true;
        variants_->source(url_, [weak](std::optional<VideoVariantEncoder::Source> source) {
            const auto self = weak.lock();
            if (!self || self->isTornDown_ || !self->startPending_) return;
            self->startPending_ = false;
            self->source_ = source;
            // Runs before startLooper, so a choice of file made here can still affect the first
            // loop.
            self->updateVariant();
            self->startLooper();
        });
    } else {
        startLooper();
    }
    services_.players.loadTrackSize(url_, [weak](std::optional<platform::VideoTrackSize> size) {
        const auto self = weak.lock();
        if (!self || !self->sizePending_) return;
        // Cleared even when no size was found, so the answer is taken once; tearDown clears it
        // too, which makes a late answer do nothing.
        self->sizePending_ = false;
        if (!size) return;
        self->videoPixelSize_ = size;
        if (self->hostView_->onLayout) self->hostView_->onLayout();
        self->hostView_->setNeedsDisplay();
    });
}

// Builds a playback and puts its layer on top of the host's sublayers; the looper is not started
// here. removeLayer is the counterpart.
VideoRenderer::PlaybackRef VideoRenderer::makePlayback(const std::filesystem::path& file) {
    auto playback = std::make_shared<Playback>();
    playback->file = file;
    playback->player = services_.players.makePlayer();
    playback->layer()->blackBackground = true;
    std::weak_ptr<RendererHostView> host = hostView_;
    // Captures the shared counter and a weak view instead of the renderer, so a picture arriving
    // late touches neither a destroyed renderer nor a destroyed view.
    playback->player->onPicture = [host, pictures = pictures_] {
        ++*pictures;
        if (const auto view = host.lock()) view->setNeedsDisplay();
    };
    hostView_->layer()->sublayers.push_back(playback->layer());
    return playback;
}

void VideoRenderer::removeLayer(const Playback& playback) {
    std::erase(hostView_->layer()->sublayers, playback.layer());
    hostView_->setNeedsDisplay();
}

// Needs the next loop to be ready as well as the current item, so readiness covers the first
// repeat too.
bool VideoRenderer::Playback::isReady() const {
    return player->hasItem() && player->itemStatus() == PlaybackStatus::readyToPlay && player->nextLoopReady();
}

void VideoRenderer::Playback::soundBack() {
    if (!silenced) return;
    silenced = false;
    player->setSoundEnabled(true);
}

void VideoRenderer::Playback::ignoreObservations() {
    player->onItemStatusChange = nullptr;
    player->onLooperStatusChange = nullptr;
    player->onLoopCountChange = nullptr;
}

// Observers go first, so that pausing and stopping cannot be reported as status or loop changes.
void VideoRenderer::stopPlayback(Playback& playback) {
    playback.ignoreObservations();
    playback.player->pause();
    playback.player->stopLooping();
    playback.hasLooper = false;
    removeLayer(playback);
}

// Returns shared references, current first, so the entries stay alive even if a caller's work ends
// a switch.
std::vector<VideoRenderer::PlaybackRef> VideoRenderer::playbacks() const {
    std::vector<PlaybackRef> all{current_};
    if (incoming_) all.push_back(incoming_);
    if (outgoing_) all.push_back(outgoing_);
    return all;
}

// Starts looping without calling play(); restartLooper and setPaused do that. Observers are
// attached last, once hasLooper and lastReported are set.
void VideoRenderer::startLooper() {
    current_->player->startLooping(current_->file);
    current_->hasLooper = true;
    current_->lastReported = reportEveryLoop;
    observe(current_);
}

// Connects a playback's player to this renderer. The handlers only log and post: the reaction may
// stop the same player, so it runs later from the scheduler and not inside the player's own
// callback. The playback is held weakly because it owns the player that stores these handlers, and
// a strong reference would form a cycle.
void VideoRenderer::observe(const PlaybackRef& playback) {
    std::weak_ptr<VideoRenderer> weak = weak_from_this();
    std::weak_ptr<Playback> weakPlayback = playback;
    auto& scheduler = services_.scheduler;
    auto statusChangedLater = [weak, &scheduler] {
        scheduler.post([weak] {
            if (const auto self = weak.lock()) self->statusChanged();
        });
    };
    platform::LoopingPlayer& player = *playback->player;
    player.onItemStatusChange = [weakPlayback, statusChangedLater] {
        if (const auto observed = weakPlayback.lock()) {
            const auto& observedPlayer = *observed->player;
            if (observedPlayer.hasItem() && observedPlayer.itemStatus() == PlaybackStatus::failed)
                rendererLog().error("Video item failed: {}", observedPlayer.itemError());
        }
        statusChangedLater();
    };
    player.onLooperStatusChange = [weakPlayback, statusChangedLater] {
        const auto observed = weakPlayback.lock();
        if (!observed || observed->player->looperStatus() != PlaybackStatus::failed) return;
        rendererLog().error("Video looper failed: {}", observed->player->looperError());
        statusChangedLater();
    };
    player.onLoopCountChange = [weak, weakPlayback, &scheduler](std::int64_t previous, std::int64_t count) {
        // Only a rising count means a loop was completed; a count that falls or stays is ignored.
        if (previous >= count) return;
        const auto observed = weakPlayback.lock();
        if (!observed) return;
        scheduler.post([weak, observed, count] {
            const auto self = weak.lock();
            if (!self) return;
            if (count >= 2) observed->soundBack();
            // Loops numbered above lastReported are not passed on. With lastReported 3, loop 4
            // stops here and does not reset the retries either.
            if (observed->lastReported < count) return;
            self->retries_ = 0;
            if (!self->isTornDown_ && self->loopHandler_) self->loopHandler_();
        });
    };
}

// Deals with the incoming playback first, since its failure costs only the switch and the current
// video plays on. A failure of the current one goes to retry or report before captures are looked
// at.
void VideoRenderer::statusChanged() {
    if (incoming_) {
        const auto& player = *incoming_->player;
        const bool incomingFailed = (incoming_->hasLooper && player.looperStatus() == PlaybackStatus::failed) ||
                                    (player.hasItem() && player.itemStatus() == PlaybackStatus::failed);
        if (incomingFailed) {
            // A copy, because the path is still needed after dropSwitch has dealt with the
            // incoming playback.
            const auto file = incoming_->file;
            dropSwitch();
            giveUp(file);
        }
    }
    if (hasFailed()) retryOrReportFailure();
    captureIfReady();
}

// The looper's status counts only while a looper is running, and the item's only while there is an
// item.
bool VideoRenderer::hasFailed() const {
    const auto& player = *current_->player;
    return (current_->hasLooper && player.looperStatus() == PlaybackStatus::failed) ||
           (player.hasItem() && player.itemStatus() == PlaybackStatus::failed);
}

// Does nothing while a retry is pending or once a failure report exists, so repeated status
// changes from one failure use up one attempt.
void VideoRenderer::retryOrReportFailure() {
    if (isTornDown_ || retry_.isPending() || hasFailureReport_) return;
    if (current_->file != url_) {
        // A lighter copy failed: back to the original at once, without using up a retry.
        if (variants_) variants_->copyFailed(current_->file);
        // Without this, restartLooper would start the failed copy again, as it plays wantedFile_.
        if (wantedFile_ == current_->file) wantedFile_ = url_;
        restartLooper();
        return;
    }
    // retries_ is the index of the next delay. With two delays, the first two failures wait for
    // entries 0 and 1 and the third is reported as a loop. A completed loop that is reported sets
    // it back to 0, so the limit applies to failures in a row.
    const auto attempt = static_cast<std::size_t>(retries_);
    if (attempt >= retryDelays_.size()) return reportFailureAsLoop();
    const platform::Duration delay = retryDelays_[attempt];
    retries_ = static_cast<std::int64_t>(attempt) + 1;
    rendererLog().notice("Video failed; starting it again in {} ({} of {})", durationText(delay), retries_,
                         static_cast<std::int64_t>(retryDelays_.size()));
    std::weak_ptr<VideoRenderer> weak = weak_from_this();
    retry_ = services_.scheduler.after(delay, [weak] {
        const auto self = weak.lock();
        if (!self || self->isTornDown_) return;
        // Replaced by an empty timer first, so that a new failure is not held back by the
        // isPending() check.
        self->retry_ = platform::Timer();
        self->restartLooper();
    });
}

// Starts the current player afresh on wantedFile_. Any switch is dropped and the observers are
// detached before stopping, so the old run cannot report into the new one; startLooper attaches
// them again.
void VideoRenderer::restartLooper() {
    dropSwitch();
    current_->ignoreObservations();
    current_->player->stopLooping();
    current_->hasLooper = false;
    setPlaying(wantedFile_);
    startLooper();
    if (!paused_) current_->player->play();
}

// Tells the variant provider which copy this renderer uses; nullopt stands for the original.
void VideoRenderer::setPlaying(const std::filesystem::path& file) {
    current_->file = file;
    if (variants_) variants_->play(file == url_ ? std::nullopt : std::optional(file), owner());
}

// Calls the loop handler once in place of a loop that will not come, so whoever waits for loops
// can move on. The time is at least 2 s ahead and 60 s after the last recorded report: with that
// one at 100 s and now at 110 s, it is 160 s, a delay of 50 s. With none recorded, the delay is 2
// s.
void VideoRenderer::reportFailureAsLoop() {
    if (isTornDown_ || hasFailureReport_) return;
    const auto now = services_.scheduler.clock().continuousNow();
    const auto soonest = now + 2s;
    const auto& last = services_.failureReports.last;
    const auto candidate = last ? *last + 60s : now;
    const auto at = std::max(candidate, soonest);
    services_.failureReports.last = at;
    hasFailureReport_ = true;
    std::weak_ptr<VideoRenderer> weak = weak_from_this();
    failureReport_ = services_.scheduler.after(at - now, [weak] {
        const auto self = weak.lock();
        if (!self || self->isTornDown_) return;
        if (self->loopHandler_) self->loopHandler_();
    });
}

// Fits the layers of all playbacks to the host view, so those in a switch keep the same geometry.
// The window's scale is used when there is a window, else the view's fallback.
void VideoRenderer::layoutPlayerLayers() {
    const double scale = hostView_->window() ? hostView_->window()->backingScale() : hostView_->fallbackScale();
    const double width = hostView_->width();
    const double height = hostView_->height();
    const double pixelWidth = width * scale;
    const double pixelHeight = height * scale;
    // Sizes of zero are skipped, so a view not yet laid out does not replace the size taken from
    // the display.
    if (pixelWidth > 0 && pixelHeight > 0 && (pixelWidth != displayPixelWidth_ || pixelHeight != displayPixelHeight_)) {
        displayPixelWidth_ = pixelWidth;
        displayPixelHeight_ = pixelHeight;
        updateVariant();
    }
    for (const auto& playback : playbacks()) {
        platform::Layer& layer = *playback->layer();
        switch (scaleMode_) {
            case ScaleMode::fill: layer.contentsGravity = platform::ContentsGravity::resizeAspectFill; break;
            case ScaleMode::stretch: layer.contentsGravity = platform::ContentsGravity::resize; break;
            case ScaleMode::fit:
            case ScaleMode::center: layer.contentsGravity = platform::ContentsGravity::resizeAspect; break;
        }
        double layerWidth = width;
        double layerHeight = height;
        double originX = 0;
        double originY = 0;
        if (scaleMode_ == ScaleMode::center && videoPixelSize_ && scale > 0) {
            // One video pixel per device pixel, centred on whole device pixels.
            layerWidth = static_cast<double>(videoPixelSize_->width) / scale;
            layerHeight = static_cast<double>(videoPixelSize_->height) / scale;
            // Rounding is done in device pixels. With width 1920, scale 2 and a video 1281 pixels
            // wide, the layer is 640.5 wide and the margin of 1279.5 pixels becomes 1280, giving
            // originX 640. A video larger than the view gets a negative origin and overhangs on
            // both sides.
            originX = std::round((width - layerWidth) * 0.5 * scale) / scale;
            originY = std::round((height - layerHeight) * 0.5 * scale) / scale;
        }
        layer.boundsWidth = layerWidth;
        layer.boundsHeight = layerHeight;
        // The position is the layer's centre, hence half the size on top of the origin.
        layer.positionX = originX + layerWidth / 2;
        layer.positionY = originY + layerHeight / 2;
        layer.contentsScale = scale;
        playback->player->layerChanged();
    }
    hostView_->setNeedsDisplay();
}

void VideoRenderer::setScaleMode(ScaleMode mode) {
    scaleMode_ = mode;
    // Goes through onLayout, which tearDown clears, so no layout happens after that.
    if (hostView_->onLayout) hostView_->onLayout();
    updateVariant();
}

// Only the current playback may be heard; the others stay muted during a switch whatever muted_
// says.
void VideoRenderer::applyAudio() {
    for (const auto& playback : playbacks()) {
        playback->player->setVolume(volume_);
        playback->player->setMuted(muted_ || playback != current_);
    }
}

void VideoRenderer::setAudio(float volume, bool muted) {
    volume_ = volume;
    muted_ = muted;
    applyAudio();
}

void VideoRenderer::setPaused(bool paused) {
    if (isTornDown_ || paused == paused_) return;
    paused_ = paused;
    if (paused) {
        // A switch about to start is kept and paused with the rest; any other is dropped and taken
        // up again on resuming.
        if (incoming_ && !incomingStartIsImminent()) dropSwitch();
        for (const auto& playback : playbacks()) playback->player->pause();
        rendererLog().debug("Video on {} is paused after {} pictures", displayID_, *pictures_);
        return;
    }
    rendererLog().debug("Video on {} plays after {} pictures", displayID_, *pictures_);
    for (const auto& playback : playbacks()) playback->player->play();
    // The wanted file may differ from the playing one after a pause, so the switch is made now.
    if (wantedFile_ != current_->file) switchTo(wantedFile_);
}

void VideoRenderer::setPlaybackLoopHandler(std::function<void()> handler) {
    if (isTornDown_) return;
    loopHandler_ = std::move(handler);
    // A report already scheduled is dropped but stays recorded: this renderer reports once.
    if (!loopHandler_) failureReport_.cancel();
}

void VideoRenderer::setPerformance(const Performance& performance) {
    performance_ = performance;
    updateVariant();
}

// After tearDown the completion gets null at once. Otherwise it waits in frameRequests_, and each
// later status change tries again until the item is ready or has failed.
void VideoRenderer::captureFrame(FrameCompletion completion) {
    if (isTornDown_) return completion(nullptr);
    std::weak_ptr<VideoRenderer> weak = weak_from_this();
    frameRequests_.wait(std::move(completion), [weak] {
        if (const auto self = weak.lock()) self->captureIfReady();
    });
}

// Runs one capture at a time and answers all waiting requests with its result, including those
// that arrive while it is under way. A failed video resolves them with null.
void VideoRenderer::captureIfReady() {
    if (isTornDown_ || isCapturing_ || frameRequests_.pendingCount() == 0) return;
    if (hasFailed()) return frameRequests_.resolveAll(nullptr);
    const auto& player = *current_->player;
    if (!player.hasItem() || player.itemStatus() != PlaybackStatus::readyToPlay) return;
    isCapturing_ = true;
    std::weak_ptr<VideoRenderer> weak = weak_from_this();
    // Always from the original: a lighter copy is no picture to keep.
    services_.players.loadDuration(url_, [weak](double duration) {
        const auto self = weak.lock();
        if (!self) return;
        // Takes the picture a tenth of the way in, at most 1 s: a 4 s video gives 0.4 and a 30 s
        // one gives 1. An infinite or undefined duration gives 0.
        double seconds = std::isfinite(duration) ? std::min(duration * 0.1, 1.0) : 0.0;
        seconds = std::round(std::max(seconds, 0.0) * 600) / 600;  // a media time of timescale 600
        self->services_.players.imageAt(self->url_, seconds, [weak](std::optional<platform::RgbaImage> image) {
            const auto renderer = weak.lock();
            if (!renderer) return;
            // Cleared before resolving, so a completion that asks for another frame can start a
            // new capture.
            renderer->isCapturing_ = false;
            renderer->frameRequests_.resolveAll(image ? std::make_shared<const platform::RgbaImage>(std::move(*image))
                                                      : nullptr);
        });
    });
}

// Runs once, also from the destructor. The flag is set first so that whatever the later steps
// trigger finds the renderer closed. Waiting captures are answered with null rather than left
// hanging, and the variant provider is released last, after playback has stopped.
void VideoRenderer::tearDown() {
    if (isTornDown_) return;
    isTornDown_ = true;
    loopHandler_ = nullptr;
    failureReport_.cancel();
    retry_.cancel();
    switchRetry_.cancel();
    startPending_ = false;
    frameRequests_.resolveAll(nullptr);
    sizePending_ = false;
    dropSwitch();
    stopPlayback(*current_);
    hostView_->onLayout = nullptr;
    if (variants_) variants_->release(owner());
}

std::string VideoRenderer::durationText(platform::Duration duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    char text[32];
    // to_chars writes the shortest exact form and no terminator, so the string is built from the
    // range: 1500 ms gives "1.5 s".
    const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
    return std::string(text, end) + " s";
}

// A deadline already past gives zero, not a negative delay.
platform::Duration VideoRenderer::untilDeadline(platform::ContinuousInstant deadline) const {
    return std::max(platform::Duration::zero(), deadline - services_.scheduler.clock().continuousNow());
}

}  // namespace vorlith
