/*
 * Plays an animation by moving from frame to frame on a one-shot timer. `make` wires the layout,
 * takes a cache entry and starts loading; the header then leads either to a shared frame array or
 * to a decoder of this renderer's own. Both ways show the first frame through `didOpen`, then
 * circle through `scheduleNextFrame` and `advance`, with `prefetchNextFrame` and `didPrefetch`
 * supplying one frame ahead when streaming. Background results and timers hold weak references, so
 * they do not keep the renderer alive.
 */
#include "app/desktop/GIFRenderer.h"

#include "platform/files/AtomicFile.h"

#include <chrono>

namespace vorlith {

std::shared_ptr<GIFRenderer> GIFRenderer::make(std::filesystem::path file, double backingScale, Services services) {
    // Loading cannot start in the constructor: `weak_from_this` gives a usable pointer only once a
    // shared_ptr owns the object.
    std::shared_ptr<GIFRenderer> renderer(new GIFRenderer(std::move(file), backingScale, services));
    std::weak_ptr<GIFRenderer> weak = renderer;
    // The renderer owns the host view, which owns this closure; a strong reference here would be a
    // cycle that keeps both alive.
    renderer->hostView_->onLayout = [weak] {
        if (const auto self = weak.lock()) {
            self->hostView_->layoutContentsLayer(*self->frameLayer_, self->scaleMode_, 1);
            if (self->frameView_)
                self->frameView_->setGravity(self->frameLayer_->contentsGravity, self->frameLayer_->contentsScale);
        }
    };
    if (renderer->frameView_)
        rendererLog().debug("GIF {} hands its frames to the compositor at their own size", renderer->file_);
    // Paired with the release in `tearDown`, which the destructor also runs.
    renderer->shared_ = services.cache.acquire(renderer->file_);
    renderer->load();
    return renderer;
}

GIFRenderer::GIFRenderer(std::filesystem::path file, double backingScale, Services services)
    : file_(std::move(file)),
      services_(services),
      hostView_(std::make_shared<RendererHostView>(backingScale)),
      frameLayer_(std::make_shared<platform::Layer>()),
      frameRequests_(services.scheduler) {
    frameLayer_->masksToBounds = true;
    if (services_.makeFrameView) frameView_ = services_.makeFrameView();
    if (frameView_) frameLayer_->nativeView = frameView_->nativeView();
    hostView_->layer()->sublayers.push_back(frameLayer_);
}

GIFRenderer::~GIFRenderer() { tearDown(); }

void GIFRenderer::load() {
    std::weak_ptr<GIFRenderer> weak = weak_from_this();
    shared_->whenHeader([weak](const AnimatedImageHeader* header) {
        const auto self = weak.lock();
        if (!self || self->tornDown_) return;
        if (!header) return self->failOpening();
        if (header->cachesAllFrames) {
            self->didOpen(*header);
            // A single frame is already on screen, so the array is not asked for and no timer
            // starts.
            if (header->delays.size() < 2) return;
            self->shared_->whenFrames([weak](const std::vector<AnimationFrame>* frames) {
                const auto renderer = weak.lock();
                // Without the array the first frame simply stays up.
                if (!renderer || renderer->tornDown_ || !frames) return;
                renderer->frames_ = *frames;
                // Earlier calls, for example from unpausing, returned early for want of the array;
                // this one starts the timer unless the renderer is still paused.
                renderer->scheduleNextFrame();
            });
            return;
        }
        // Streaming: a decoder of our own, so no other renderer's position disturbs ours.
        platform::runInBackground(
            self->services_.workers, self->services_.scheduler, platform::TaskPriority::userInitiated,
            [file = self->file_] {
                return std::shared_ptr<platform::AnimatedImage>(
                    platform::AnimatedImage::open(platform::readFile(file)));
            },
            [weak, header = *header](platform::BackgroundResult<std::shared_ptr<platform::AnimatedImage>>& result) {
                const auto renderer = weak.lock();
                if (!renderer || renderer->tornDown_) return;
                if (!result.hasValue()) return renderer->failOpening();
                renderer->streamer_ = result.value();
                renderer->didOpen(header);
            });
    });
}

void GIFRenderer::failOpening() {
    rendererLog().error("Could not decode GIF {}", file_);
    // Cleared before the waiters are answered: a completion that asks again is then answered at
    // once with nothing, as `header_` is empty, instead of joining a wait that no opening will
    // end.
    opening_ = false;
    frameRequests_.resolveAll(nullptr);
}

void GIFRenderer::didOpen(const AnimatedImageHeader& header) {
    if (tornDown_) return;
    header_ = header;
    index_ = 0;
    show(header.firstFrame);
    // Every frame has the first one's size, so the layer is laid out once for them all.
    if (hostView_->onLayout) hostView_->onLayout();
    opening_ = false;
    frameRequests_.resolveAll(header.firstFrame);
    shownDue_.reset();
    if (header.cachesAllFrames) return;  // the timer starts when the frame array arrives
    // Runs even while paused, and ahead of the timer, so the decode has at least the first frame's
    // delay to finish.
    prefetchNextFrame();
    scheduleNextFrame();
}

void GIFRenderer::show(const AnimationFrame& frame) {
    // The window system scales the frame on a surface of its own: nothing in the window is
    // painted again.
    if (frameView_) return frameView_->show(frame);
    frameLayer_->contents = frame;
    hostView_->setNeedsDisplay();
}

void GIFRenderer::scheduleNextFrame() {
    timer_.cancel();
    if (paused_ || tornDown_ || !header_ || header_->delays.size() < 2) return;
    if (header_->cachesAllFrames && !frames_) return;
    const auto now = services_.scheduler.clock().continuousNow();
    const auto delay =
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(header_->delays[index_]));
    // Example with a delay of 0.1 s and a frame due at 1.00 s: if the timer fires at 1.03 s, the
    // next is due at 1.10 s and the wait is 0.07 s. If it fires at 1.13 s, 1.10 s has passed, so
    // the next is due at 1.23 s.
    nextDue_ = (shownDue_ ? *shownDue_ : now) + delay;
    // A frame shown so late that the next would be due already: the count starts again, so
    // frames never rush to make up for lost time.
    if (nextDue_ < now) nextDue_ = now + delay;
    const auto wait = std::chrono::duration_cast<platform::Duration>(nextDue_ - now);
    std::weak_ptr<GIFRenderer> weak = weak_from_this();
    timer_ = services_.scheduler.after(wait, [weak] {
        if (const auto self = weak.lock()) self->advance();
    });
}

void GIFRenderer::advance(bool onTime) {
    timer_ = platform::Timer();
    if (!header_) return;
    // Wraps to the start: with three frames, index 2 is followed by (2 + 1) % 3 = 0.
    const std::size_t next = (index_ + 1) % header_->delays.size();
    if (frames_) {
        index_ = next;
        show((*frames_)[next]);
        // Takes the due time, not the moment of showing, so the timer's lateness is not carried
        // into the next frame.
        shownDue_ = nextDue_;
        scheduleNextFrame();
        if (onFrameShown) onFrameShown();
        return;
    }
    if (!nextFrame_) {
        // The decode is late: the frame goes up the moment it arrives.
        frameDue_ = true;
        return;
    }
    const Prefetched taken = std::move(*nextFrame_);
    // Must be emptied, and `index_` moved on, before the next prefetch: that call refuses while a
    // frame is held and counts from `index_`.
    nextFrame_.reset();
    index_ = next;
    // A frame that failed leaves the previous picture up for its delay.
    if (taken.frame) show(taken.frame);
    if (onTime) {
        shownDue_ = nextDue_;
    } else {
        shownDue_.reset();
    }
    prefetchNextFrame();
    scheduleNextFrame();
    if (onFrameShown) onFrameShown();
}

void GIFRenderer::prefetchNextFrame() {
    // Keeps to one decode at a time and one frame in hand, since the background task uses the same
    // decoder each time.
    if (!header_ || !streamer_ || decodingNext_ || nextFrame_) return;
    const std::size_t next = (index_ + 1) % header_->delays.size();
    decodingNext_ = true;
    std::weak_ptr<GIFRenderer> weak = weak_from_this();
    // The task holds its own reference to the decoder, so `tearDown` may drop `streamer_` while a
    // decode is still running.
    platform::runInBackground(
        services_.workers, services_.scheduler, platform::TaskPriority::userInitiated,
        [streamer = streamer_, next]() -> AnimationFrame {
            auto frame = streamer->decodeFrame(next);
            if (!frame) return nullptr;
            return std::make_shared<const platform::RgbaImage>(std::move(*frame));
        },
        [weak, next](platform::BackgroundResult<AnimationFrame>& result) {
            if (const auto self = weak.lock()) self->didPrefetch(next, result.hasValue() ? result.value() : nullptr);
        });
}

void GIFRenderer::didPrefetch(std::size_t index, AnimationFrame frame) {
    decodingNext_ = false;
    if (tornDown_) return;
    // A failed decode is stored too, with an empty frame; otherwise `advance` would wait for a
    // frame that never comes and the animation would stop.
    nextFrame_ = Prefetched{index, std::move(frame)};
    if (frameDue_) {
        frameDue_ = false;
        advance(false);
    }
}

void GIFRenderer::setScaleMode(ScaleMode mode) {
    scaleMode_ = mode;
    if (hostView_->onLayout) hostView_->onLayout();
}

void GIFRenderer::setPaused(bool paused) {
    // Repeating the current state changes nothing, so a second unpause does not restart the delay
    // of the frame on screen. Unpausing before the header arrives is remembered, and `didOpen`
    // starts the timer.
    if (tornDown_ || paused == paused_) return;
    paused_ = paused;
    if (!paused) {
        // The frame on screen gets its whole delay again.
        shownDue_.reset();
        scheduleNextFrame();
    } else {
        timer_.cancel();
        // A decode that ends during the pause then only fills `nextFrame_` and does not move the
        // picture; the frame goes up after resuming.
        frameDue_ = false;
    }
}

void GIFRenderer::captureFrame(FrameCompletion completion) {
    if (tornDown_) return completion(nullptr);
    if (opening_) return frameRequests_.wait(std::move(completion));
    // After a failed opening there is no header, and the answer is nothing.
    completion(header_ ? header_->firstFrame : nullptr);
}

void GIFRenderer::tearDown() {
    if (tornDown_) return;
    // Set first, so that completions run below which ask for another frame get nothing at once,
    // and late background results stop at their check.
    tornDown_ = true;
    if (shared_) services_.cache.release(shared_);
    shared_.reset();
    timer_.cancel();
    header_.reset();
    frames_.reset();
    nextFrame_.reset();
    streamer_.reset();
    frameLayer_->contents = nullptr;
    if (frameView_) frameView_->show(nullptr);
    frameRequests_.resolveAll(nullptr);
    hostView_->onLayout = nullptr;
}

}  // namespace vorlith
