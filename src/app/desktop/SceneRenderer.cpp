// The scene renderer's set-up, its one-at-a-time load chain, the acceptance of a built
// engine, failure, and its stop and tear-down.

#include "app/desktop/SceneRenderer.h"

#include "app/desktop/SceneFrameScaler.h"
#include "platform/base/FailureMessage.h"
#include "platform/gpu/CommandBuffer.h"
#include "scene/media/WESceneSoundPlayer.h"

#include <algorithm>

namespace vorlith {
namespace {

// Takes a scene from construction to a playing engine, or back to its still. A renderer's load
// waits for the signal of the renderer made before it, then for the drains of stopped renderers,
// then builds on a worker and comes back to didLoad. Each way out of that path has to finish the
// renderer's own signal, or the next load waits forever. Late callbacks check failed_ and
// isTornDown_, which fail and stop set before anything else; both then end in silence.
std::string megabytes(std::int64_t bytes) { return std::to_string(bytes >> 20); }

}  // namespace

// When the signal is already done, `then` runs inside this call, so a caller needs its own state
// ready first.
void SceneSignal::whenDone(std::function<void()> then) {
    if (done_)
        then();
    else
        waiting_.push_back(std::move(then));
}

void SceneSignal::finish() {
    if (done_) return;
    done_ = true;
    // done_ is set and the list moved out before any callback runs: one that calls whenDone again
    // runs at once instead of growing the list being walked.
    std::vector<std::function<void()>> waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& then : waiting) then();
}

SceneRendererShared::SceneRendererShared(std::shared_ptr<platform::gpu::Device> device,
                                         std::shared_ptr<WEScenePipelineCache> cache)
    : device_(std::move(device)), cache_(std::move(cache)) {
    // With a recommended 8192 MB, all live scenes together get 4096 MB.
    if (device_) gpuMemoryBudget_ = static_cast<std::int64_t>(device_->recommendedMaxWorkingSetSize() / 2);
}

void SceneRendererShared::memoryPressure(bool critical) {
    std::erase_if(live_, [](const std::weak_ptr<SceneRenderer>& renderer) { return renderer.expired(); });
    // Walks a copy, so a change to live_ during a call can't upset the loop; the lock keeps each
    // renderer alive for its own call.
    std::vector<std::weak_ptr<SceneRenderer>> live = live_;
    for (const auto& weak : live)
        if (auto renderer = weak.lock()) renderer->memoryPressure(critical);
}

void SceneRendererShared::watchMemoryPressure(std::unique_ptr<platform::MemoryPressureSource> source) {
    if (pressure_ || !source) return;
    pressure_ = std::move(source);
    // The source lives as long as this object and stops with it.
    pressure_->watch(
        [this](platform::MemoryPressure pressure) { memoryPressure(pressure == platform::MemoryPressure::critical); });
}

// The tag is compared whole; "zh-Hant" gives "en-us", as does no localization.
std::string SceneRenderer::scriptLanguage(const std::optional<std::string>& firstLocalization) {
    return firstLocalization && *firstLocalization == "zh-Hans" ? "zh-chs" : "en-us";
}

std::shared_ptr<SceneRenderer> SceneRenderer::make(LiveScene scene, std::shared_ptr<WallpaperRenderer> still,
                                                   const DisplayInfo& display,
                                                   std::function<std::shared_ptr<WallpaperRenderer>()> makeStill,
                                                   Services services) {
    // The constructor is private, so make_shared can't reach it.
    std::shared_ptr<SceneRenderer> renderer(
        new SceneRenderer(std::move(scene), std::move(still), display, std::move(makeStill), std::move(services)));
    // Kept out of the constructor because weak_from_this gives an empty pointer until a shared_ptr
    // owns the object.
    renderer->begin();
    return renderer;
}

// The device, cache, gate and render queue are read from services_, not from the moved-from
// parameter, so services_ must stay declared before them.
SceneRenderer::SceneRenderer(LiveScene scene, std::shared_ptr<WallpaperRenderer> still, const DisplayInfo& display,
                             std::function<std::shared_ptr<WallpaperRenderer>()> makeStill, Services services)
    : services_(std::move(services)),
      scene_(std::move(scene)),
      device_(services_.shared.device()),
      cache_(services_.shared.cache()),
      gate_(std::make_shared<platform::PostGate>(services_.scheduler)),
      displaySize_{display.frame.width, display.frame.height},
      still_(std::move(still)),
      makeStill_(std::move(makeStill)),
      renderQueue_(std::make_shared<platform::SerialWorkers>(services_.renderWorkers)),
      frameRequests_(std::make_unique<FrameRequests>(services_.scheduler)) {
    if (device_) queue_ = device_->makeCommandQueue();
    hostView_ = std::make_shared<RendererHostView>(display.backingScale > 0 ? display.backingScale : 1);
    if (still_) hostView_->layer()->sublayers.push_back(still_->view()->layer());
    // Above the still: the still shows until the first live frame is on screen.
    sceneLayer_ = std::make_shared<platform::Layer>();
    sceneLayer_->hidden = true;
    sceneLayer_->contentsGravity = platform::ContentsGravity::resize;
    hostView_->layer()->sublayers.push_back(sceneLayer_);
    if (device_) {
        // Held weakly, so a presenter that outlives the renderer doesn't keep its view alive.
        std::weak_ptr<RendererHostView> view = hostView_;
        layerPresenter_ = std::make_shared<platform::gpu::LayerPresenter>(services_.scheduler, sceneLayer_, [view] {
            if (auto held = view.lock()) held->setNeedsDisplay();
        });
        drawables_ = std::make_shared<platform::gpu::DrawableLayer>(device_, layerPresenter_);
        if (services_.makeSwapchainView) swapchainView_ = services_.makeSwapchainView(device_);
    }
    if (swapchainView_) {
        // Placed in the window with the layer, hidden with it until the scene draws.
        sceneLayer_->nativeView = swapchainView_->nativeView();
        scaler_ = std::make_shared<SceneFrameScaler>(device_);
    }
}

SceneRenderer::~SceneRenderer() = default;

void SceneRenderer::begin() {
    if (swapchainView_) {
        // The callbacks set here hold the renderer weakly: it owns the objects that keep them, and
        // a strong reference would be a cycle that never frees it.
        swapchainView_->setOnChange([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->swapchainViewChanged();
        });
    } else if (device_) {
        rendererLog().notice("Scene {} shows its frames through main memory: {}", scene_.project,
                             services_.makeSwapchainView ? "no view with a swapchain can be made for its device here"
                                                         : "it has no view with a swapchain");
    }
    hostView_->onLayout = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->hostLayout();
    };
    displayLink_ = std::make_unique<SceneDisplayLink>(services_.scheduler, [weak = weak_from_this()](double time) {
        if (auto self = weak.lock()) self->tick(time);
    });
    displayLink_->setFramesPerSecond(performance_.framesPerSecond);

    auto& shared = services_.shared;
    // The place in the chain is taken here, in the order of the make calls, not when the posted
    // work runs. With renderers A, B and C, B waits for A's signal and C for B's.
    std::shared_ptr<SceneSignal> previous = shared.lastLoad_;
    auto mine = std::make_shared<SceneSignal>();
    shared.lastLoad_ = mine;
    services_.scheduler.post([weak = weak_from_this(), previous, mine] {
        auto start = [weak, mine] {
            auto self = weak.lock();
            // Released or stopped before its turn: it loads nothing but still passes the turn on.
            if (!self || self->loadTaskCancelled_) {
                mine->finish();
                return;
            }
            self->load(mine);
        };
        if (previous)
            previous->whenDone(start);
        else
            start();
    });
}

void SceneRenderer::hostLayout() {
    if (still_) still_->view()->setFrameSize(hostView_->width(), hostView_->height());
    layoutScene();
}

void SceneRenderer::load(std::shared_ptr<SceneSignal> mine) {
    loadStartedAt_ = hostNow();
    // Copies of the settings as the build will see them; didLoad compares against these to find
    // what changed meanwhile.
    std::map<std::string, WEValue> properties = userProperties_;
    std::optional<WESceneMedia> media = media_;
    heardMedia_ = media.has_value();
    // The time runs from here, so it covers the wait for the drains as well as the build, but not
    // the wait for earlier loads.
    loadTimeout_ = services_.scheduler.after(loadTimeout, weakly([](SceneRenderer& self) {
                                                 const double seconds =
                                                     std::chrono::duration<double>(loadTimeout).count();
                                                 std::string text = std::to_string(seconds);
                                                 // Trims the six decimals of to_string: "20.000000"
                                                 // becomes "20.", then "20.0".
                                                 text.erase(text.find_last_not_of('0') + 1);
                                                 if (text.ends_with('.')) text += '0';
                                                 self.fail("not loaded after " + text + " seconds");
                                             }));

    // Takes the drains over, so only this load waits for them directly; later loads wait through
    // its signal.
    std::vector<std::shared_ptr<SceneSignal>> drains = std::move(services_.shared.draining_);
    services_.shared.draining_.clear();
    // One more than the drains, for the direct call below. Without it, drains that are already
    // done could bring the count to zero before the others are registered, and with no drains
    // nothing would start the build. Two drains count 3, 2, 1, 0, and whichever call comes last
    // goes on.
    auto remaining = std::make_shared<std::size_t>(drains.size() + 1);
    auto next = [weak = weak_from_this(), mine, remaining, properties, media] {
        if (--*remaining != 0) return;
        auto self = weak.lock();
        if (!self) {
            mine->finish();
            return;
        }
        self->afterDrains(mine, properties, media);
    };
    for (const auto& drain : drains) drain->whenDone(next);
    next();
}

// Gives the build what the other scenes leave: with a budget of 4096 MB and 1500 MB allocated, its
// textures may take 2596 MB.
void SceneRenderer::afterDrains(std::shared_ptr<SceneSignal> mine, std::map<std::string, WEValue> properties,
                                std::optional<WESceneMedia> media) {
    // Measured after the drains, so it counts the memory of every engine still alive.
    const std::int64_t textureBudget =
        services_.shared.gpuMemoryBudget() - static_cast<std::int64_t>(device_->currentAllocatedSize());
    WESceneScriptEnvironment environment;
    environment.language = services_.scriptLanguage;
    startTrial();
    if (isTornDown_ || failed_) {
        // Stopped or timed out while the drains ran: nothing to build for.
        mine->finish();
        return;
    }
    // The build polls a shared atomic flag rather than the renderer, which belongs to the main
    // thread.
    SceneEngineBuild build{device_,
                           scene_.project,
                           scene_.assets,
                           properties,
                           cache_,
                           textureBudget,
                           [flag = loadCancelled_] { return !flag->load(); },
                           environment,
                           media};
    platform::runInBackground(
        services_.workers, services_.scheduler, platform::TaskPriority::userInitiated,
        [builder = services_.build, build = std::move(build)] { return builder(build); },
        // Held strongly until the result is handled: a renderer released meanwhile lives
        // until then.
        [self = shared_from_this(), mine, properties,
         media](platform::BackgroundResult<std::shared_ptr<SceneRendererEngine>>& result) {
            self->didLoad(result, properties, media);
            self->makingEngine_ = false;
            // Called once makingEngine_ is cleared, for a renderer that failed or stopped during
            // the build or was refused in didLoad.
            if (self->isTornDown_ || self->failed_) self->endTrial();
            // Last, because finish can start the next load inside this call; by then this engine
            // has been accepted or handed to discard.
            mine->finish();
        });
}

void SceneRenderer::didLoad(platform::BackgroundResult<std::shared_ptr<SceneRendererEngine>>& result,
                            const std::map<std::string, WEValue>& properties,
                            const std::optional<WESceneMedia>& media) {
    // A cancelled build can still deliver an engine; it never became engine_, so silence did not
    // release it.
    if (isTornDown_ || failed_) {
        if (result.hasValue()) discard(std::move(result.value()));
        return;
    }
    loadTimeout_.cancel();
    if (!result.hasValue()) {
        fail("it can't be loaded: " + failureMessage(result.error()));
        return;
    }
    std::shared_ptr<SceneRendererEngine> engine = std::move(result.value());
    if (!engine) {
        fail("it can't be loaded: the build gave no scene");
        return;
    }
    SceneRendererEngine::Facts facts = engine->facts();
    if (!facts.diagnostics.empty()) {
        std::string first;
        // Lists at most 20, while the log line gives the full number: 35 diagnostics read as "35
        // things" followed by the first 20.
        for (std::size_t i = 0; i < facts.diagnostics.size() && i < 20; ++i)
            first += (i ? "; " : "") + facts.diagnostics[i];
        rendererLog().notice("Scene {} leaves out {} things: {}", scene_.project, facts.diagnostics.size(), first);
    }
    const std::int64_t budget = services_.shared.gpuMemoryBudget();
    std::optional<std::string> refused;
    if (facts.texturesOverBudget) {
        refused = "its textures don't fit in what the live scenes leave of " + megabytes(budget) + " MB of GPU memory";
    } else if (facts.drawCount == 0) {
        refused = "nothing in it can be drawn";
    } else if (const auto used = static_cast<std::int64_t>(device_->currentAllocatedSize()); used > budget) {
        refused =
            "the live scenes would take " + megabytes(used) + " MB of GPU memory, over " + megabytes(budget) + " MB";
    }
    if (refused) {
        // fail only lets go of engine_, which is not set yet, so the refused engine has to be
        // released here.
        discard(std::move(engine));
        fail(*refused);
        return;
    }

    // Both are set before the callbacks below, since wantsAudioSpectrum reads the engine and its
    // facts.
    engine_ = std::move(engine);
    facts_ = std::move(facts);
    services_.shared.live_.push_back(weak_from_this());
    if (facts_.usesAudio && onWantsAudioSpectrumChange_) onWantsAudioSpectrumChange_();
    if (!facts_.sounds.empty() && services_.makeSounds) {
        sounds_ = services_.makeSounds(facts_.sounds);
        if (sounds_) {
            sounds_->setOutput(volume_, muted_);
            // The closure shares ownership of the player, as silence may drop sounds_ before it
            // runs.
            send([sounds = sounds_](SceneRendererEngine& e) { sounds->apply(e.soundStates()); });
            sounds_->setScenePlaying(!paused_);
        }
    }
    followsPointer_ = facts_.dependsOnPointer;
    // Properties that changed during the build reach the engine now, as the whole current map.
    if (userProperties_ != properties) sendUserProperties(userProperties_);
    wantsMedia_ = facts_.usesMedia;
    // What the engine was built with, which may be older than media_.
    engineMedia_ = media;
    if (wantsMedia_) {
        heardMedia_ = media.has_value();
        // False both for no media and for media equal to an empty one.
        mayShowMedia_ = media.value_or(WESceneMedia()) != WESceneMedia();
        if (onWantsMediaChange_) onWantsMediaChange_();
        sendMedia();
    } else {
        heardMedia_ = false;
        mayShowMedia_ = false;
    }
    if (!paused_) clock_.start(hostNow());
    // Lays out again now that the scene's facts are known.
    if (hostView_->onLayout) hostView_->onLayout();
    displayLink_->setPaused(paused_);
    // Captures asked for before there was an engine are answered with one frame for all.
    if (frameRequests_->pendingCount() > 0) {
        frameForStills([self = shared_from_this()](FrameImage image) { self->frameRequests_->resolveAll(image); });
    }
}

// Sends an engine that won't play to the render queue, where its scripts are released and this
// reference to it is dropped.
void SceneRenderer::discard(std::shared_ptr<SceneRendererEngine> engine) {
    renderQueue_->submit(platform::TaskPriority::userInitiated, [engine = std::move(engine)]() mutable {
        // Caught here so that a script failure neither escapes the worker nor skips the reset
        // below.
        try {
            engine->releaseScripts();
        } catch (const std::exception& error) {
            rendererLog().error("Releasing a scene's scripts failed: {}", error.what());
        }
        engine.reset();
    });
}

// The first reason stands; later failures, and any after a stop, are ignored.
void SceneRenderer::fail(const std::string& reason) {
    if (failed_ || isTornDown_) return;
    failed_ = true;
    failureReason_ = reason;
    rendererLog().error("Scene {} can't play live, {}; showing its still", scene_.project, reason);
    // Only asks a running build to give up; its result still arrives in didLoad, which discards
    // it.
    cancelLoad();
    loadTimeout_.cancel();
    displayLink_->setPaused(true);
    silence();
    // failed_ is already true, so a listener that asks takesPresses from this callback gets false.
    if (!pressRegions_.empty()) {
        pressRegions_.clear();
        if (onPressRegionsChange_) onPressRegionsChange_();
    }
    if (still_) {
        sceneLayer_->hidden = true;
        hostView_->setNeedsDisplay();
        if (frameRequests_->pendingCount() > 0) resolveRequestsWithStill();
    } else {
        frameRequests_->resolveAll(nullptr);
    }
    // Posted, so the owner may tear the renderer down in the callback without doing so in the
    // middle of fail or its caller. onFailure_ is read when the post runs, so a stop before then
    // keeps it quiet.
    services_.scheduler.post(weakly([](SceneRenderer& self) {
        if (self.onFailure_) self.onFailure_();
    }));
}

void SceneRenderer::silence() {
    stopHeartbeat();
    // Has to come before engine_ is let go below.
    releaseScripts();
    if (sounds_) sounds_->stop();
    sounds_.reset();
    engine_.reset();
    endTrial();
    stillTimer_.reset();
}

// Needs a still. The renderer is held until the image arrives, so the waiting captures get their
// answer even if its owner lets go of it.
void SceneRenderer::resolveRequestsWithStill() {
    std::shared_ptr<WallpaperRenderer> still = still_;
    still->captureFrame([self = shared_from_this()](FrameImage image) { self->frameRequests_->resolveAll(image); });
}

void SceneRenderer::stop() {
    if (isTornDown_) return;
    isTornDown_ = true;
    // Lets the next load wait until the device is done with this scene, so that its memory reading
    // doesn't count frames still being drawn. Without an engine there is nothing to wait for.
    if (engine_ && queue_) {
        auto drain = std::make_shared<SceneSignal>();
        services_.shared.draining_.push_back(drain);
        // Begins after this returns, so the script release below reaches the render queue first.
        services_.scheduler.post([drain, renderQueue = renderQueue_, queue = queue_, scheduler = &services_.scheduler] {
            renderQueue->submit(platform::TaskPriority::userInitiated, [drain, queue, scheduler] {
                // An empty command buffer, committed behind the scene's own work; its completion
                // marks the end of the drain.
                auto buffer = queue->makeCommandBuffer();
                // Without a buffer the drain still finishes, or the next load would wait until its
                // time-out.
                if (!buffer) {
                    scheduler->post([drain] { drain->finish(); });
                    return;
                }
                buffer->addCompletedHandler([drain, scheduler](platform::gpu::CommandBuffer&) {
                    // Back to the main thread, where signals belong; through the scheduler itself,
                    // as gate_ is closed by then.
                    scheduler->post([drain] { drain->finish(); });
                });
                buffer->commit();
            });
        });
    }
    // This flag stops a load whose turn has not come; cancelLoad stops a build already running.
    loadTaskCancelled_ = true;
    cancelLoad();
    loadTimeout_.cancel();
    displayLink_->invalidate();
    silence();
    if (layerPresenter_) layerPresenter_->detach();
    gate_->close();
    // Before the window goes: its swapchain and surface must not outlive it.
    releaseSwapchainView();
    // onTrialEnded_ is kept: a build still running calls endTrial after this.
    onFailure_ = nullptr;
    onWantsAudioSpectrumChange_ = nullptr;
    onWantsMediaChange_ = nullptr;
    onTrialStarted_ = nullptr;
    onStill_ = nullptr;
    pressRegions_.clear();
    onPressRegionsChange_ = nullptr;
    // Captures still waiting get a null image rather than no answer.
    frameRequests_->resolveAll(nullptr);
    hostView_->onLayout = nullptr;
}

// stop leaves the still usable; only this ends it too. A second call does nothing.
void SceneRenderer::tearDown() {
    stop();
    if (still_) still_->tearDown();
    still_.reset();
}

}  // namespace vorlith
