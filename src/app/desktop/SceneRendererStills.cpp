// The scene renderer's side of the crash guard (its trial and the timer that proves a
// scene) and its stills: frames captured off screen on request and for the still file.

#include "app/desktop/DesktopWindow.h"
#include "app/desktop/SceneRenderer.h"
#include "app/systemwallpaper/StillCompositor.h"
#include "platform/gpu/PngPresenter.h"
#include "platform/gpu/TextureDescriptor.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

// Counts how long a new scene has played before it is held proven, and turns its frames into still
// pictures. The trial and the delayed still each keep a running timer plus the time already
// played, so pauses do not count. A frame is rendered on the render queue into its own texture,
// read back when the GPU finishes, and answered on the scheduler, after a background resize if its
// size differs. When the trial ends normally a still is taken at once; later changes to properties
// or scale mode ask for another after more playing time.
void SceneRenderer::startTrial() {
    if (trial_ != Trial::notStarted || isTornDown_ || failed_) return;
    trial_ = Trial::running;
    // While this is set, endTrial returns without marking the trial ended.
    makingEngine_ = true;
    if (onTrialStarted_) onTrialStarted_();
}

// Call this after a change to the trial, isLive_ or paused_: it starts or stops the count to
// match. Pausing 3 seconds in adds 3 seconds to trialPlayed_, and the next timer waits provenAfter
// less those 3 seconds.
void SceneRenderer::updateTrialTimer() {
    const bool counts = trial_ == Trial::running && isLive_ && !paused_;
    const auto now = services_.scheduler.clock().continuousNow();
    if (counts) {
        if (trialTimer_) return;
        const platform::Duration remaining = std::max(provenAfter - trialPlayed_, platform::Duration{0});
        trialTimer_ = CountingTimer{services_.scheduler.after(remaining, weakly([](SceneRenderer& self) {
                                                                  self.trialTimer_.reset();
                                                                  self.endTrial();
                                                              })),
                                    now};
    } else if (trialTimer_) {
        trialPlayed_ += now - trialTimer_->since;
        trialTimer_.reset();
    }
}

void SceneRenderer::endTrial() {
    trialTimer_.reset();
    if (trial_ != Trial::running) return;
    // The load ends the trial once the engine it is building has been handled.
    if (makingEngine_) return;
    trial_ = Trial::ended;
    // Moved out and cleared before it is called, so the callback is heard at most once even if it
    // leads back here.
    std::function<void()> ended = std::move(onTrialEnded_);
    onTrialEnded_ = nullptr;
    if (isTornDown_ || failed_) {
        // Heard only after everything queued for the engine before it has run.
        platform::Scheduler* scheduler = &services_.scheduler;
        renderQueue_->submit(platform::TaskPriority::userInitiated, [ended, scheduler] {
            scheduler->post([ended] {
                if (ended) ended();
            });
        });
        return;
    }
    if (ended) ended();
    takeStill();
}

Size SceneRenderer::viewPixels() const {
    Size size{hostView_->width(), hostView_->height()};
    // Written as negated comparisons so that NaN, like zero or a negative size, falls back to the
    // display's size.
    if (!(size.width > 0) || !(size.height > 0)) size = displaySize_;
    const double s = backingScale();
    return Size{roundHalfAway(size.width * s), roundHalfAway(size.height * s)};
}

// Renders one frame off screen at the current time and passes it to done, or null when it cannot.
// Frames that may show media are refused here, which covers takeStill and frameForStills alike.
void SceneRenderer::capture(std::function<void(FrameImage)> done) {
    if (!engine_ || !queue_ || mayShowMedia_) {
        done(nullptr);
        return;
    }
    const Size c = facts_.canvasSize;
    const Size v = viewPixels();
    Size fitted = v;
    // A canvas without a usable size leaves the still at the view's size.
    if (c.width > 0 && c.height > 0 && std::isfinite(c.width) && std::isfinite(c.height)) {
        // A 1920 x 1080 canvas in a 2560 x 1600 view gives min(1.33, 1.48) = 1.33. Fit and stretch
        // then make 2560 x 1440, while center, which never enlarges, stays at 1920 x 1080.
        const double fit = std::min(v.width / c.width, v.height / c.height);
        switch (scaleMode_) {
            case ScaleMode::fill: break;
            case ScaleMode::fit:
            case ScaleMode::stretch: fitted = {c.width * fit, c.height * fit}; break;
            case ScaleMode::center: fitted = {c.width * std::min(fit, 1.0), c.height * std::min(fit, 1.0)}; break;
        }
    }
    // The render scale shrinks only the texture: at 0.5, a 2560 x 1440 still is drawn at 1280 x
    // 720 and enlarged afterwards. The floor of 1 keeps a tiny size from rounding to an empty
    // texture.
    const auto renderWidth =
        static_cast<std::uint32_t>(std::max(1.0, roundHalfAway(fitted.width * performance_.renderScale)));
    const auto renderHeight =
        static_cast<std::uint32_t>(std::max(1.0, roundHalfAway(fitted.height * performance_.renderScale)));
    const double outputWidth = std::max(1.0, roundHalfAway(fitted.width));
    const double outputHeight = std::max(1.0, roundHalfAway(fitted.height));
    auto descriptor = platform::gpu::TextureDescriptor::texture2D(platform::gpu::PixelFormat::bgra8Unorm, renderWidth,
                                                                  renderHeight, false);
    descriptor.usage = platform::gpu::TextureUsage::renderTarget | platform::gpu::TextureUsage::shaderRead;
    std::shared_ptr<platform::gpu::Texture> texture = device_->makeTexture(descriptor);
    if (!texture) {
        done(nullptr);
        return;
    }
    // Never earlier than the last drawn frame, so the engine is not asked to step back in time.
    const double time = clock_.time(std::max(hostNow(), lastFrameTime_));
    platform::Scheduler* scheduler = &services_.scheduler;
    platform::Workers* workers = &services_.workers;
    // Each outcome on the render queue ends in this one function, which hops to the scheduler
    // before it touches the renderer or calls done.
    auto answer = [weak = weak_from_this(), scheduler, workers, done = std::move(done), outputWidth,
                   outputHeight](std::shared_ptr<const platform::RgbaImage> image) mutable {
        scheduler->post([weak, scheduler, workers, done = std::move(done), image, outputWidth, outputHeight] {
            auto self = weak.lock();
            if (!image || !self || self->isTornDown_) {
                done(nullptr);
                return;
            }
            if (image->width() == outputWidth && image->height() == outputHeight) {
                done(image);
                return;
            }
            platform::runInBackground(
                *workers, *scheduler, platform::TaskPriority::userInitiated,
                [image, outputWidth, outputHeight] {
                    return StillCompositor::composite(*image, outputWidth, outputHeight, ScaleMode::stretch);
                },
                [done](platform::BackgroundResult<std::optional<platform::RgbaImage>>& result) {
                    if (!result.hasValue() || !result.value()) {
                        done(nullptr);
                        return;
                    }
                    done(std::make_shared<const platform::RgbaImage>(std::move(*result.value())));
                });
        });
    };
    // The job holds its own references to the engine, queue and texture, so they last until it has
    // run even if the renderer lets go of them.
    renderQueue_->submit(platform::TaskPriority::userInitiated, [engine = engine_, queue = queue_, texture, time,
                                                                 answer]() mutable {
        std::shared_ptr<platform::gpu::CommandBuffer> buffer = queue->makeCommandBuffer();
        if (!buffer) {
            answer(nullptr);
            return;
        }
        try {
            engine->render(time, texture, *buffer);
        } catch (const std::exception& error) {
            // The error is recorded and the buffer still committed, so a failed render reaches the
            // completion handler and is answered with null there.
            buffer->recordError(error.what());
        }
        buffer->addCompletedHandler([texture, answer](platform::gpu::CommandBuffer& finished) mutable {
            if (finished.error()) {
                answer(nullptr);
                return;
            }
            const std::vector<std::uint8_t> rgba = platform::gpu::displayRgba8(*texture);
            std::optional<platform::RgbaImage> image = platform::RgbaImage::create(texture->width(), texture->height());
            // The copy below needs equal lengths, so a readback of another size is answered with
            // null.
            if (!image || rgba.size() != image->pixels().size()) {
                answer(nullptr);
                return;
            }
            std::ranges::copy(rgba, image->pixels().begin());
            answer(std::make_shared<const platform::RgbaImage>(std::move(*image)));
        });
        buffer->commit();
    });
}

void SceneRenderer::frameForStills(std::function<void(FrameImage)> done) {
    capture([weak = weak_from_this(), done](FrameImage image) {
        auto self = weak.lock();
        // Only a refusal due to media goes on to a second renderer; a picture or any other failure
        // is passed on as it is.
        if (image || !self || !self->mayShowMedia_ || self->isTornDown_ || !self->makeStill_) {
            done(image);
            return;
        }
        // A frame that may show media is not for stills: a fresh still renderer answers.
        std::shared_ptr<WallpaperRenderer> still = self->makeStill_();
        if (!still) {
            done(nullptr);
            return;
        }
        still->view()->setFrameSize(self->hostView_->width(), self->hostView_->height());
        still->setScaleMode(self->scaleMode_);
        // The callback holds the still renderer, keeping it alive until its frame arrives, and
        // then tears it down.
        still->captureFrame([weak, still, done](FrameImage picture) {
            still->tearDown();
            auto held = weak.lock();
            done(held && !held->isTornDown_ ? picture : nullptr);
        });
    });
}

void SceneRenderer::captureFrame(FrameCompletion completion) {
    if (isTornDown_) {
        completion(nullptr);
        return;
    }
    if (failed_) {
        if (still_)
            still_->captureFrame(std::move(completion));
        else
            completion(nullptr);
        return;
    }
    if (engine_) {
        frameForStills(std::move(completion));
        return;
    }
    // Answered by the load, a failure or a stop; or by the request's own time-out.
    frameRequests_->wait(std::move(completion));
}

void SceneRenderer::takeStill() {
    if (!engine_) return;
    // What the picture depends on is noted now and compared when it arrives, so a frame overtaken
    // by a change is dropped instead of being reported as current.
    auto noted = std::make_tuple(userProperties_, scaleMode_, performance_.renderScale);
    const Size canvas = facts_.canvasSize;
    capture([weak = weak_from_this(), noted, canvas](FrameImage image) {
        auto self = weak.lock();
        if (!image || !self || self->isTornDown_ || self->failed_) return;
        if (noted != std::make_tuple(self->userProperties_, self->scaleMode_, self->performance_.renderScale)) return;
        if (self->onStill_) self->onStill_(image, canvas);
    });
}

void SceneRenderer::takeStillAgainLater() {
    if (!isLive_) return;
    // The old timer must go first, or updateStillTimer would return early and keep the earlier
    // count. Each change thus restarts the wait from zero, and a run of changes yields one still
    // after the last.
    stillTimer_.reset();
    stillPlayed_ = platform::Duration{0};
    updateStillTimer();
}

void SceneRenderer::updateStillTimer() {
    // An empty stillPlayed_ means no still is due; zero means one is due and has not played yet.
    const bool counts = stillPlayed_ && isLive_ && !paused_ && !failed_;
    const auto now = services_.scheduler.clock().continuousNow();
    if (counts) {
        if (stillTimer_) return;
        const platform::Duration wait = std::max(provenAfter - *stillPlayed_, platform::Duration{0});
        stillTimer_ = CountingTimer{services_.scheduler.after(wait, weakly([](SceneRenderer& self) {
                                                                  self.stillTimer_.reset();
                                                                  // Cleared before takeStill so that later timer
                                                                  // updates do not schedule the same still again.
                                                                  self.stillPlayed_.reset();
                                                                  self.takeStill();
                                                              })),
                                    now};
    } else if (stillTimer_) {
        if (stillPlayed_) *stillPlayed_ += now - stillTimer_->since;
        stillTimer_.reset();
    }
}

}  // namespace vorlith
