#pragma once

#include "app/desktop/FrameRequests.h"
#include "app/desktop/LiveSceneRenderer.h"
#include "app/desktop/MediaReceiver.h"
#include "app/desktop/PointerButtonReceiver.h"
#include "app/desktop/RendererHostView.h"
#include "app/desktop/SceneDisplayLink.h"
#include "app/desktop/SceneLayout.h"
#include "app/desktop/SceneRendererEngine.h"
#include "app/desktop/WallpaperRenderer.h"
#include "app/model/LiveScene.h"
#include "core/models/DisplayInfo.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/DrawableLayer.h"
#include "platform/gpu/LayerPresenter.h"
#include "platform/runtime/PostGate.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/SerialWorkers.h"
#include "platform/runtime/Workers.h"
#include "platform/system/MemoryPressure.h"
#include "platform/windowing/SwapchainView.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

class SceneFrameScaler;
class SceneRenderer;
class WEScenePipelineCache;
class WESceneSoundPlayer;

// Something that finishes once, with work waiting for it. Main thread only.
class SceneSignal {
public:
    bool isDone() const { return done_; }
    // Runs `then` at once when done, else when it finishes.
    void whenDone(std::function<void()> then);
    void finish();

private:
    bool done_ = false;
    std::vector<std::function<void()>> waiting_;
};

// What all scene renderers of a process share: the graphics device and pipeline cache every
// scene runs on, the GPU-memory budget of all live scenes together, the chain that builds
// one scene at a time, the drains of stopped renderers and the renderers that play live.
// Main thread only.
class SceneRendererShared {
public:
    // None: this machine has no device for live scenes.
    SceneRendererShared(std::shared_ptr<platform::gpu::Device> device, std::shared_ptr<WEScenePipelineCache> cache);

    const std::shared_ptr<platform::gpu::Device>& device() const { return device_; }
    const std::shared_ptr<WEScenePipelineCache>& cache() const { return cache_; }
    // Half the device's recommended working set; 0 without a device.
    std::int64_t gpuMemoryBudget() const { return gpuMemoryBudget_; }

    // The system's memory pressure turned critical (true) or back to normal.
    void memoryPressure(bool critical);
    // Follows the system's memory pressure from now on, for every live scene; the first
    // source handed over stays, later ones are dropped.
    void watchMemoryPressure(std::unique_ptr<platform::MemoryPressureSource> source);
    bool watchesMemoryPressure() const { return pressure_ != nullptr; }

private:
    friend class SceneRenderer;

    std::shared_ptr<platform::gpu::Device> device_;
    std::shared_ptr<WEScenePipelineCache> cache_;
    std::int64_t gpuMemoryBudget_ = 0;
    std::shared_ptr<SceneSignal> lastLoad_;
    std::vector<std::shared_ptr<SceneSignal>> draining_;
    std::vector<std::weak_ptr<SceneRenderer>> live_;
    std::unique_ptr<platform::MemoryPressureSource> pressure_;
};

// Plays one Wallpaper Engine scene live on one display: builds its engine one scene at a
// time within a time-out, draws its frames at the display's pace with one frame in flight,
// rests it while its picture is settled, and gives up on a scene that fails, draws too
// slowly or takes more GPU memory than the live scenes share, showing its still instead.
// It also forwards the pointer, presses, spectrum, media and properties, runs the crash
// guard's trial and offers stills of the live scene. Starts paused; main thread only. The
// engine is used only on the renderer's serial render queue once loaded.
class SceneRenderer final : public WallpaperRenderer,
                            public PointerButtonReceiver,
                            public MediaReceiver,
                            public LiveSceneRenderer,
                            public std::enable_shared_from_this<SceneRenderer> {
public:
    struct Services {
        platform::Scheduler& scheduler;
        // Engine builds (at user-initiated priority) and still resizing.
        platform::Workers& workers;
        // Below each renderer's serial render queue.
        platform::Workers& renderWorkers;
        SceneRendererShared& shared;
        SceneEngineBuilder build = buildWESceneEngine;
        // "zh-chs" for an interface in simplified Chinese, else "en-us".
        std::string scriptLanguage = "en-us";
        // The GPU time of a completed frame, in seconds.
        std::function<double(const platform::gpu::CommandBuffer&)> gpuTime = {};
        // None: scenes play without sound.
        std::function<std::shared_ptr<WESceneSoundPlayer>(std::vector<WESceneSound>)> makeSounds = {};
        // The view the frames show in through a swapchain; none (or a view that cannot make
        // its surface) shows them through the layer tree, copied through main memory.
        std::function<std::shared_ptr<platform::SwapchainView>(const std::shared_ptr<platform::gpu::Device>&)>
            makeSwapchainView = platform::makeSwapchainView;
        // Whatever the references above live in, kept as long as the renderer.
        std::shared_ptr<void> keepAlive = {};
    };

    static constexpr platform::Duration loadTimeout = std::chrono::seconds(20);
    static constexpr platform::Duration spareBuffersAfter = std::chrono::seconds(2);
    static constexpr platform::Duration provenAfter = std::chrono::seconds(15);
    static constexpr double slowFrameSeconds = 0.05;
    static constexpr int slowFramesAllowed = 60;
    // How often a playing scene logs its frame rate and frame time, at debug level.
    static constexpr double frameStatsSeconds = 60;
    static constexpr std::int64_t scriptMemoryKeptUnderPressure = 0x2000000;

    enum class Trial { notStarted, running, ended };

    // The first preferred localization decides: "zh-Hans" gives "zh-chs", anything else
    // (or nothing) "en-us".
    static std::string scriptLanguage(const std::optional<std::string>& firstLocalization);

    // The load starts on the main thread after this returns, so settings handed over at
    // once are in place when it reads them.
    static std::shared_ptr<SceneRenderer> make(LiveScene scene, std::shared_ptr<WallpaperRenderer> still,
                                               const DisplayInfo& display,
                                               std::function<std::shared_ptr<WallpaperRenderer>()> makeStill,
                                               Services services);
    ~SceneRenderer() override;

    // --- WallpaperRenderer ---
    std::shared_ptr<RendererHostView> view() const override { return hostView_; }
    bool wantsMouseEvents() const override { return !failed_; }
    void setScaleMode(ScaleMode mode) override;
    void setAudio(float volume, bool muted) override;
    void setPaused(bool paused) override;
    void mouseMoved(Point point) override;
    void tearDown() override;
    void captureFrame(FrameCompletion completion) override;
    void setUserProperties(const std::map<std::string, WEValue>& values) override;
    bool wantsAudioSpectrum() const override { return engine_ && facts_.usesAudio; }
    void setOnWantsAudioSpectrumChange(std::function<void()> callback) override {
        onWantsAudioSpectrumChange_ = std::move(callback);
    }
    void deliverAudioSpectrum(std::span<const float> levels) override;
    void setPerformance(const Performance& performance) override;

    // --- PointerButtonReceiver ---
    bool takesPresses() const override { return !failed_ && !isTornDown_; }
    void pointerLeft() override;
    bool mouseButton(bool down, std::optional<Point> point) override;
    std::vector<Rect> pressRegions() const override { return pressRegions_; }
    void setOnPressRegionsChange(std::function<void()> callback) override {
        onPressRegionsChange_ = std::move(callback);
    }

    // --- MediaReceiver ---
    bool wantsMedia() const override { return wantsMedia_; }
    bool heardMedia() const override { return heardMedia_; }
    void receiveMedia(const std::optional<WESceneMedia>& media) override;
    void setOnWantsMediaChange(std::function<void()> callback) override { onWantsMediaChange_ = std::move(callback); }

    // --- LiveSceneRenderer ---
    void stop() override;
    bool mayShowMedia() const override { return mayShowMedia_; }
    void setOnFailure(std::function<void()> callback) override { onFailure_ = std::move(callback); }
    void setOnTrialStarted(std::function<void()> callback) override { onTrialStarted_ = std::move(callback); }
    void setOnTrialEnded(std::function<void()> callback) override { onTrialEnded_ = std::move(callback); }
    void setOnStill(std::function<void(FrameImage, Size)> callback) override { onStill_ = std::move(callback); }

    // --- State readable from outside: counters and flags nothing in the system acts on ---
    bool isLive() const { return isLive_; }
    bool failed() const { return failed_; }
    // Why it failed, as its log line says; empty while it has not.
    const std::string& failureReason() const { return failureReason_; }
    // It failed for drawing too slowly.
    bool failedTooSlow() const { return failedTooSlow_; }
    // The scene's canvas in scene pixels once loaded; zero when it names none.
    Size canvasSize() const { return facts_.canvasSize; }
    bool isTornDown() const { return isTornDown_; }
    bool isPaused() const { return paused_; }
    bool isResting() const { return resting_; }
    bool hasEngine() const { return engine_ != nullptr; }
    Trial trial() const { return trial_; }
    std::int64_t framesDone() const { return framesDone_; }
    // The display link's ticks so far.
    std::int64_t ticks() const { return ticks_->load(); }
    int framesInFlight() const { return framesInFlight_; }
    std::int64_t heartbeats() const { return heartbeats_; }
    std::int64_t spareBuffersReleased() const { return spareBuffersReleased_; }
    const std::optional<SceneLayout>& layout() const { return layout_; }
    const SceneClock& clock() const { return clock_; }
    const SceneDisplayLink& displayLink() const { return *displayLink_; }
    // The layer the scene's frames show in, above the still.
    const std::shared_ptr<platform::Layer>& sceneLayer() const { return sceneLayer_; }
    bool showsStill() const { return still_ != nullptr; }
    // Frames show through the swapchain of a view of their own (else through the layer).
    bool presentsThroughSwapchain() const { return swapchainView_ != nullptr; }

    // Draws one frame for host time `time` (seconds), or owes it while paused with a frame in
    // flight.
    void drawFrame(double time);
    // The display link's step: a frame for host time `time`, at once or, while a frame is in
    // flight, as soon as that one ends.
    void tick(double time);
    // The system's memory pressure, from the shared state.
    void memoryPressure(bool critical);

private:
    struct Settled {
        double hostTime = 0;
        std::int64_t inputs = 0;
        bool ticking = false;
    };
    struct CountingTimer {
        platform::Timer timer;
        platform::ContinuousInstant since;
    };

    SceneRenderer(LiveScene scene, std::shared_ptr<WallpaperRenderer> still, const DisplayInfo& display,
                  std::function<std::shared_ptr<WallpaperRenderer>()> makeStill, Services services);
    void begin();

    // Set-up, load and failure.
    void load(std::shared_ptr<SceneSignal> mine);
    void afterDrains(std::shared_ptr<SceneSignal> mine, std::map<std::string, WEValue> properties,
                     std::optional<WESceneMedia> media);
    void didLoad(platform::BackgroundResult<std::shared_ptr<SceneRendererEngine>>& result,
                 const std::map<std::string, WEValue>& properties, const std::optional<WESceneMedia>& media);
    void fail(const std::string& reason);
    void discard(std::shared_ptr<SceneRendererEngine> engine);
    // What failing and stopping both end: heartbeat, scripts, sounds, engine, trial, stills.
    void silence();
    bool loadCancelled() const { return loadCancelled_->load(); }
    void cancelLoad() { loadCancelled_->store(true); }
    void hostLayout();

    // Frames.
    void send(std::function<void(SceneRendererEngine&)> body);
    void changed();
    void frameCompleted(std::shared_ptr<const platform::gpu::GpuError> error, double gpuTime,
                        std::optional<Settled> settled);
    void frameDropped();
    // Draws the frame owed to a tick or a change that came while the last one was in flight.
    void drawOwed();
    void showLive();
    // The view of the swapchain became ready, changed size or lost its picture.
    void swapchainViewChanged();
    // From now on frames show through the layer tree; says why in the log.
    void presentThroughLayer(const std::string& why);
    void releaseSwapchainView();
    // Counts a drawn frame; once a minute logs the frame rate and frame time at debug level.
    void logFrameStats(double gpuTime);
    void rest(double hostTime, bool ticking);
    void startHeartbeat();
    void scheduleBeat();
    void beat();
    void stopHeartbeat();
    void releaseScripts();
    double hostNow() const;
    double backingScale() const;

    // Layout and inputs.
    void layoutScene();
    void setPressRegions(const std::vector<Rect>& regions, const SceneLayout& layout, double scale);
    void sendMedia();
    void sendUserProperties(const std::map<std::string, WEValue>& values);

    // Trials and stills.
    void startTrial();
    void updateTrialTimer();
    void endTrial();
    Size viewPixels() const;
    void capture(std::function<void(FrameImage)> done);
    void frameForStills(std::function<void(FrameImage)> done);
    void takeStill();
    void takeStillAgainLater();
    void updateStillTimer();
    void resolveRequestsWithStill();

    template <typename Action>
    std::function<void()> weakly(Action action) {
        return [weak = weak_from_this(), action = std::move(action)]() mutable {
            if (auto self = weak.lock()) action(*self);
        };
    }

    Services services_;
    std::function<void()> onFailure_;
    std::function<void()> onWantsAudioSpectrumChange_;
    bool wantsMedia_ = false;
    bool heardMedia_ = false;
    bool mayShowMedia_ = false;
    std::function<void()> onWantsMediaChange_;
    std::function<void()> onTrialStarted_;
    std::function<void()> onTrialEnded_;
    std::function<void(FrameImage, Size)> onStill_;
    bool isLive_ = false;
    bool failed_ = false;
    std::string failureReason_;
    bool failedTooSlow_ = false;
    LiveScene scene_;
    std::shared_ptr<platform::gpu::Device> device_;
    std::shared_ptr<WEScenePipelineCache> cache_;
    std::shared_ptr<platform::gpu::CommandQueue> queue_;
    std::shared_ptr<RendererHostView> hostView_;
    std::shared_ptr<platform::Layer> sceneLayer_;
    // Frames through main memory into `sceneLayer_`, or through the view's swapchain.
    std::shared_ptr<platform::gpu::DrawableLayer> drawables_;
    // Detached at the stop, so frames still on the device's queue then are dropped.
    std::shared_ptr<platform::gpu::LayerPresenter> layerPresenter_;
    // What the render queue and the device's queue post back through; closed at the stop.
    std::shared_ptr<platform::PostGate> gate_;
    std::shared_ptr<platform::SwapchainView> swapchainView_;
    std::shared_ptr<platform::gpu::Presenter> swapchainPresenter_;
    std::shared_ptr<platform::gpu::DrawableLayer> swapchainDrawables_;
    // Render queue only: fits a frame to the swapchain's size.
    std::shared_ptr<SceneFrameScaler> scaler_;
    Size displaySize_;
    std::shared_ptr<WallpaperRenderer> still_;
    std::function<std::shared_ptr<WallpaperRenderer>()> makeStill_;
    std::shared_ptr<SceneRendererEngine> engine_;
    SceneRendererEngine::Facts facts_;
    std::shared_ptr<platform::SerialWorkers> renderQueue_;
    bool followsPointer_ = false;
    struct Pointer {
        Point pixels;
        bool away = false;
    };
    std::optional<Pointer> pointer_;
    std::int64_t inputs_ = 0;
    std::unique_ptr<SceneDisplayLink> displayLink_;
    bool loadTaskCancelled_ = false;
    platform::Timer loadTimeout_;
    std::shared_ptr<std::atomic<bool>> loadCancelled_ = std::make_shared<std::atomic<bool>>(false);
    SceneClock clock_;
    std::optional<SceneLayout> layout_;
    ScaleMode scaleMode_ = ScaleMode::fill;
    Performance performance_;
    bool paused_ = true;
    bool resting_ = false;
    platform::Timer restingTask_;
    std::int64_t spareBuffersReleased_ = 0;
    bool heartbeatOn_ = false;
    platform::Timer heartbeat_;
    std::int64_t heartbeats_ = 0;
    std::vector<float> spectrum_;
    bool isTornDown_ = false;
    std::map<std::string, WEValue> userProperties_;
    std::optional<WESceneMedia> media_;
    std::optional<WESceneMedia> engineMedia_;
    float volume_ = 1;
    bool muted_ = false;
    std::shared_ptr<WESceneSoundPlayer> sounds_;
    double lastFrameTime_ = 0;
    int framesInFlight_ = 0;
    std::int64_t framesDone_ = 0;
    // For the log: when the load began, and the frames drawn since the last frame-rate line.
    double loadStartedAt_ = 0;
    double statsSince_ = 0;
    std::int64_t statsFrames_ = 0;
    double statsGpuSeconds_ = 0;
    bool needsDraw_ = false;
    // The time of the last tick that came while a frame was in flight: drawn when it ends.
    std::optional<double> tickOwed_;
    // Frames drawn for such a tick, as soon as the frame in flight ended.
    std::int64_t framesForOwedTicks_ = 0;
    // Read by the render queue in test builds.
    std::shared_ptr<std::atomic<std::int64_t>> ticks_ = std::make_shared<std::atomic<std::int64_t>>(0);
    int slowFrames_ = 0;
    std::unique_ptr<FrameRequests> frameRequests_;
    Trial trial_ = Trial::notStarted;
    bool makingEngine_ = false;
    platform::Duration trialPlayed_{0};
    std::optional<CountingTimer> trialTimer_;
    std::optional<platform::Duration> stillPlayed_;
    std::optional<CountingTimer> stillTimer_;
    std::vector<Rect> pressRegions_;
    std::function<void()> onPressRegionsChange_;
};

}  // namespace vorlith
