// The scene renderer's frame loop: display-link ticks become frames with one in flight (a
// tick that finds one in flight is drawn as soon as it ends), the scene clock across
// pauses and rests, the script heartbeat of a resting scene, and the budgets that end live
// playback or give memory back.

#include "app/desktop/DesktopWindow.h"
#include "app/desktop/SceneFrameScaler.h"
#include "app/desktop/SceneRenderer.h"
#include "platform/gpu/GpuError.h"
#include "scene/media/WESceneSoundPlayer.h"
#include "scene/resources/WEScenePipelineCache.h"

#include <algorithm>
#include <cmath>

#ifdef VORLITH_TEST_HOOKS
#include <chrono>
#include <cstdlib>
#include <thread>
#endif

namespace vorlith {
namespace {

// Engine work must never take the render queue down with it.
template <typename Body>
void guarded(const char* what, Body&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        rendererLog().error("A scene's {} failed: {}", what, error.what());
    }
}

#ifdef VORLITH_TEST_HOOKS
// Test builds, with VORLITH_TEST_SCENE_FRAMES_OUTLAST_A_TICK set: each frame is handed over
// only once the display link has ticked again (or after half a second, for a link that
// stopped), as a window system whose presents take a little over a tick.
void outlastATick(const std::atomic<std::int64_t>& ticks, std::int64_t ticksAtStart) {
    static const bool asked = std::getenv("VORLITH_TEST_SCENE_FRAMES_OUTLAST_A_TICK") != nullptr;
    if (!asked) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (ticks.load() <= ticksAtStart && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
#endif

}  // namespace

double SceneRenderer::hostNow() const {
    return std::chrono::duration<double>(services_.scheduler.clock().hostNow().time_since_epoch()).count();
}

double SceneRenderer::backingScale() const {
    if (DesktopWindow* window = hostView_->window()) return window->backingScale();
    return hostView_->fallbackScale();
}

void SceneRenderer::send(std::function<void(SceneRendererEngine&)> body) {
    if (!engine_) return;
    renderQueue_->submit(platform::TaskPriority::userInitiated,
                         [engine = engine_, body = std::move(body)] { guarded("input", [&] { body(*engine); }); });
}

void SceneRenderer::tick(double time) {
    ticks_->fetch_add(1);
    if (framesInFlight_ != 0 && !paused_) {
        // Drawn when the frame in flight ends, not a whole tick later: a frame that takes a
        // little longer than a tick (a slow present, a busy device) would otherwise halve the
        // frame rate.
        tickOwed_ = std::max(tickOwed_.value_or(time), time);
        return;
    }
    drawFrame(time);
}

void SceneRenderer::drawOwed() {
    if (!needsDraw_ && !tickOwed_) return;
    const double time = std::max(lastFrameTime_, tickOwed_.value_or(lastFrameTime_));
    if (tickOwed_) ++framesForOwedTicks_;
    needsDraw_ = false;
    tickOwed_.reset();
    drawFrame(time);
}

void SceneRenderer::drawFrame(double time) {
    if (!engine_ || !queue_ || !layout_ || failed_) return;
    if (framesInFlight_ != 0) {
        // A running link owes the next frame itself (`tick`); a paused scene is owed one more.
        // A draw already owed stays owed: the view may have changed under the frame in
        // flight (new buffers that frame cannot reach), and a scene that settles with that
        // frame stops its link, so nothing else would draw for the view as it is now.
        if (paused_) needsDraw_ = true;
        return;
    }
    if (!(layout_->pixels.width >= 1) || !(layout_->pixels.height >= 1)) return;
    std::shared_ptr<platform::gpu::DrawableLayer> drawables = drawables_;
    std::optional<platform::SwapchainView::PixelSize> surface;
    if (swapchainView_ && swapchainView_->isInWindow()) {
        // Shown from the first frame on; the still stays visible in it until a frame is
        // presented, as GTK never paints the view's window.
        if (sceneLayer_->hidden) {
            sceneLayer_->hidden = false;
            hostView_->setNeedsDisplay();
        }
        if (!swapchainView_->isReady()) {
            // Drawn when the view is shown with its size.
            needsDraw_ = true;
            return;
        }
        if (swapchainView_->presenter() != swapchainPresenter_) {
            swapchainPresenter_ = swapchainView_->presenter();
            swapchainDrawables_ = std::make_shared<platform::gpu::DrawableLayer>(device_, swapchainPresenter_);
        }
        drawables = swapchainDrawables_;
        surface = swapchainView_->pixelSize();
    }
    lastFrameTime_ = std::max(lastFrameTime_, time);
    framesInFlight_ = 1;
    const double sceneTime = clock_.time(time);
    std::shared_ptr<platform::PostGate> scheduler = gate_;
    renderQueue_->submit(
        platform::TaskPriority::userInitiated,
        [drawables, surface, scaler = scaler_, queue = queue_, weak = weak_from_this(), engine = engine_, sceneTime,
         sounds = sounds_, time, inputs = inputs_, layout = *layout_, scale = backingScale(), scheduler,
         gpuTime = services_.gpuTime, ticks = ticks_, ticksAtStart = ticks_->load()] {
            if (surface) drawables->setDrawableSize(surface->width, surface->height);
            std::shared_ptr<platform::gpu::Drawable> drawable = drawables->nextDrawable();
            std::shared_ptr<platform::gpu::CommandBuffer> buffer = drawable ? queue->makeCommandBuffer() : nullptr;
            if (!drawable || !buffer) {
                scheduler->post([weak] {
                    if (auto self = weak.lock()) self->frameDropped();
                });
                return;
            }
            bool settled = false, ticking = false;
            std::vector<Rect> regions;
            try {
                const auto width = static_cast<std::uint32_t>(layout.pixels.width);
                const auto height = static_cast<std::uint32_t>(layout.pixels.height);
                const std::shared_ptr<platform::gpu::Texture>& shown = drawable->texture();
                if (surface && (shown->width() != width || shown->height() != height)) {
                    // Drawn at the scene's own size, then fitted to the window's.
                    std::shared_ptr<platform::gpu::Texture> frame = scaler->frameTexture(width, height);
                    if (!frame) throw platform::gpu::ValidationError("no texture for the frame could be made");
                    engine->render(sceneTime, frame, *buffer);
                    scaler->encode(frame, shown, *buffer);
                } else {
                    engine->render(sceneTime, shown, *buffer);
                }
                if (sounds) sounds->apply(engine->soundStates());
                settled = engine->isSettled();
                ticking = engine->scriptsTick();
                regions = engine->pressRegions();
            } catch (const std::exception& error) {
                // The frame completes with this as its error, which ends live playback.
                buffer->recordError(error.what());
            }
            buffer->present(drawable);
            buffer->addCompletedHandler([weak, scheduler, gpuTime, settled, ticking, time, inputs, regions, layout,
                                         scale](platform::gpu::CommandBuffer& done) {
                std::shared_ptr<const platform::gpu::GpuError> error = done.error();
                const double seconds = gpuTime ? gpuTime(done) : done.gpuEndTime() - done.gpuStartTime();
                std::optional<Settled> rested;
                if (settled) rested = Settled{time, inputs, ticking};
                scheduler->post([weak, error, seconds, rested, regions, layout, scale] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->frameCompleted(error, seconds, rested);
                    self->setPressRegions(regions, layout, scale);
                });
            });
#ifdef VORLITH_TEST_HOOKS
            outlastATick(*ticks, ticksAtStart);
#else
            (void)ticks;
            (void)ticksAtStart;
#endif
            buffer->commit();
        });
}

void SceneRenderer::frameCompleted(std::shared_ptr<const platform::gpu::GpuError> error, double gpuTime,
                                   std::optional<Settled> settled) {
    framesInFlight_ -= 1;
    framesDone_ += 1;
    if (isTornDown_ || failed_) return;
    if (error) {
        fail(std::string("the GPU failed a frame: ") + error->what());
        return;
    }
    if (gpuTime > slowFrameSeconds) {
        if (++slowFrames_ >= slowFramesAllowed) {
            failedTooSlow_ = true;
            fail(std::to_string(slowFramesAllowed) + " frames in a row took over " +
                 std::to_string(static_cast<int>(slowFrameSeconds * 1000)) + " ms on the GPU");
            return;
        }
    } else {
        slowFrames_ = 0;
    }
    if (!isLive_) showLive();
    logFrameStats(gpuTime);
    if (settled && !paused_ && settled->inputs == inputs_) rest(settled->hostTime, settled->ticking);
    drawOwed();
}

void SceneRenderer::frameDropped() {
    framesInFlight_ -= 1;
    framesDone_ += 1;
    if (!isTornDown_ && !failed_) drawOwed();
}

void SceneRenderer::logFrameStats(double gpuTime) {
    statsFrames_ += 1;
    statsGpuSeconds_ += gpuTime;
    const double now = hostNow();
    const double elapsed = now - statsSince_;
    if (elapsed < frameStatsSeconds) return;
    // Rounded to a tenth: the log reads as a person would say it.
    const auto tenths = [](double value) { return std::round(value * 10) / 10; };
    rendererLog().debug("Scene {} drew {} frames a second, {} ms a frame on the GPU, over the last {} s",
                        scene_.project, tenths(static_cast<double>(statsFrames_) / elapsed),
                        tenths(statsGpuSeconds_ * 1000 / static_cast<double>(statsFrames_)), std::lround(elapsed));
    statsSince_ = now;
    statsFrames_ = 0;
    statsGpuSeconds_ = 0;
}

void SceneRenderer::showLive() {
    isLive_ = true;
    statsSince_ = hostNow();
    statsFrames_ = 0;
    statsGpuSeconds_ = 0;
    const auto pipelines = services_.shared.cache() ? services_.shared.cache()->pipelineCount() : 0;
    rendererLog().notice("Scene {} plays live: {} draws, {} pipelines, its first frame {} ms after its load began",
                         scene_.project, facts_.drawCount, pipelines,
                         std::lround((statsSince_ - loadStartedAt_) * 1000));
    sceneLayer_->hidden = false;
    if (still_) {
        std::shared_ptr<WallpaperRenderer> still = std::move(still_);
        still_.reset();
        still->tearDown();
        std::erase(hostView_->layer()->sublayers, still->view()->layer());
    }
    hostView_->setNeedsDisplay();
    updateTrialTimer();
}

void SceneRenderer::swapchainViewChanged() {
    if (!swapchainView_ || isTornDown_) return;
    if (const std::string problem = swapchainView_->problem(); !problem.empty()) {
        // Not from inside the view's own signal.
        services_.scheduler.post(weakly([problem](SceneRenderer& self) { self.presentThroughLayer(problem); }));
        return;
    }
    if (!swapchainView_->isReady() || !engine_ || failed_) return;
    // A new size or a picture the window lost: the scene draws again, paused or not.
    if (framesInFlight_ != 0) {
        needsDraw_ = true;
        return;
    }
    needsDraw_ = false;
    drawFrame(lastFrameTime_);
}

void SceneRenderer::presentThroughLayer(const std::string& why) {
    if (!swapchainView_ || isTornDown_) return;
    rendererLog().notice("Scene {} shows its frames through main memory: {}", scene_.project, why);
    releaseSwapchainView();
    if (!isLive_) sceneLayer_->hidden = true;
    hostView_->setNeedsDisplay();
    if (needsDraw_ && framesInFlight_ == 0) {
        needsDraw_ = false;
        drawFrame(lastFrameTime_);
    }
}

void SceneRenderer::releaseSwapchainView() {
    if (!swapchainView_) return;
    std::shared_ptr<platform::SwapchainView> view = std::move(swapchainView_);
    swapchainView_.reset();
    view->setOnChange(nullptr);
    // Waits for a frame drawing into the swapchain, then lets go of it and the surface.
    view->release();
    sceneLayer_->nativeView = nullptr;
    swapchainPresenter_.reset();
    swapchainDrawables_.reset();
    hostView_->setNeedsDisplay();
}

void SceneRenderer::rest(double hostTime, bool ticking) {
    resting_ = true;
    // The link stops: a tick that came during the frame that settled the scene draws nothing new.
    tickOwed_.reset();
    if (ticking)
        startHeartbeat();
    else
        clock_.stop(hostTime);
    displayLink_->setPaused(true);
    restingTask_ = services_.scheduler.after(spareBuffersAfter, weakly([](SceneRenderer& self) {
                                                 if (!self.resting_ || self.paused_) return;
                                                 self.spareBuffersReleased_ += 1;
                                                 self.send([](SceneRendererEngine& e) { e.releaseSpareBuffers(); });
                                             }));
}

void SceneRenderer::changed() {
    inputs_ += 1;
    if (!resting_ || paused_) return;
    resting_ = false;
    restingTask_.cancel();
    stopHeartbeat();
    clock_.start(hostNow());
    displayLink_->setPaused(false);
}

void SceneRenderer::stopHeartbeat() {
    heartbeatOn_ = false;
    heartbeat_.cancel();
}

void SceneRenderer::startHeartbeat() {
    stopHeartbeat();
    heartbeatOn_ = true;
    // Two milliseconds after the next tenth of a second of wall-clock time, so that every
    // resting scene of the process wakes on the same tenths.
    const double t = std::chrono::duration<double>(services_.scheduler.clock().wallNow().time_since_epoch()).count();
    const double first = std::floor(t / 0.1) * 0.1 + 0.1 + 0.002 - t;
    heartbeat_ = services_.scheduler.after(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(std::max(first, 0.0))),
        weakly([](SceneRenderer& self) { self.beat(); }), std::chrono::milliseconds(5));
}

void SceneRenderer::scheduleBeat() {
    heartbeat_ = services_.scheduler.after(
        std::chrono::milliseconds(100), weakly([](SceneRenderer& self) { self.beat(); }), std::chrono::milliseconds(5));
}

void SceneRenderer::beat() {
    if (!heartbeatOn_) return;
    if (!resting_ || paused_ || !engine_) {
        stopHeartbeat();
        return;
    }
    scheduleBeat();
    heartbeats_ += 1;
    const double time = clock_.time(std::max(hostNow(), lastFrameTime_));
    std::shared_ptr<platform::PostGate> scheduler = gate_;
    send([time, sounds = sounds_, weak = weak_from_this(), scheduler](SceneRendererEngine& engine) {
        const bool changed = engine.tickScripts(time);
        if (sounds) sounds->apply(engine.soundStates());
        if (changed)
            scheduler->post([weak] {
                if (auto self = weak.lock()) self->changed();
            });
    });
}

void SceneRenderer::setPaused(bool paused) {
    if (isTornDown_) return;
    if (still_) still_->setPaused(paused);
    if (paused == paused_) return;
    paused_ = paused;
    updateTrialTimer();
    updateStillTimer();
    resting_ = false;
    restingTask_.cancel();
    stopHeartbeat();
    // A pause that holds starts no frame for a tick before it.
    tickOwed_.reset();
    if (sounds_) sounds_->setScenePlaying(!paused);
    if (!engine_) return;
    if (paused) {
        clock_.stop(std::max(hostNow(), lastFrameTime_));
    } else {
        clock_.start(hostNow());
        // A pause is no slow minute: the frame rate counts from the resume.
        statsSince_ = hostNow();
        statsFrames_ = 0;
        statsGpuSeconds_ = 0;
    }
    displayLink_->setPaused(paused);
    // Frames started so far, the one in flight included: a pause that holds starts no more.
    // With the display link's ticks so far (as many frames as ticks while the scene keeps up)
    // and the frames started for a tick that came while the one before was in flight.
    if (paused)
        rendererLog().debug("Scene {} is paused after {} frames ({} ticks, {} drawn as soon as the frame before ended)",
                            scene_.project, framesDone_ + framesInFlight_, ticks_->load(), framesForOwedTicks_);
    else
        rendererLog().debug("Scene {} plays after {} frames ({} ticks, {} drawn as soon as the frame before ended)",
                            scene_.project, framesDone_ + framesInFlight_, ticks_->load(), framesForOwedTicks_);
    sendMedia();
}

void SceneRenderer::setPerformance(const Performance& performance) {
    if (isTornDown_) return;
    if (performance == performance_) return;
    const double oldScale = performance_.renderScale;
    performance_ = performance;
    displayLink_->setFramesPerSecond(performance_.framesPerSecond);
    if (hostView_->onLayout) hostView_->onLayout();
    if (performance_.renderScale != oldScale) takeStillAgainLater();
}

void SceneRenderer::memoryPressure(bool critical) {
    if (!engine_) return;
    std::shared_ptr<platform::PostGate> scheduler = gate_;
    auto wake = [weak = weak_from_this(), scheduler] {
        scheduler->post([weak] {
            if (auto self = weak.lock()) self->changed();
        });
    };
    if (critical) {
        send([wake](SceneRendererEngine& engine) {
            // What only speeds drawing goes first; the next frames draw every layer again.
            engine.releaseCaches();
            if (engine.scriptMemory() <= scriptMemoryKeptUnderPressure) return;
            engine.releaseScripts();
            wake();
        });
    } else {
        send([wake, flag = loadCancelled_](SceneRendererEngine& engine) {
            engine.reloadScripts([flag] { return !flag->load(); });
            wake();
        });
    }
}

void SceneRenderer::releaseScripts() {
    if (!engine_) return;
    renderQueue_->submit(platform::TaskPriority::userInitiated,
                         [engine = engine_] { guarded("script release", [&] { engine->releaseScripts(); }); });
}

}  // namespace vorlith
