#pragma once

#include "app/desktop/FrameRequests.h"
#include "app/desktop/LiveSceneRenderer.h"
#include "app/desktop/MediaReceiver.h"
#include "app/desktop/PointerButtonReceiver.h"
#include "app/desktop/RendererHostView.h"
#include "app/desktop/SceneChannelEndpoint.h"
#include "app/desktop/SceneHostProcess.h"
#include "app/desktop/SceneLayout.h"
#include "app/desktop/WallpaperRenderer.h"
#include "app/model/LiveScene.h"
#include "core/models/DisplayInfo.h"
#include "platform/runtime/Scheduler.h"
#include "platform/windowing/ForeignFrameView.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// Plays one live scene in a scene host process of its own (src/scenehost), which presents
// its frames straight into a window this renderer places above the scene's still, or (where
// the window system gives no window another process can draw in) writes them in shared
// buffers of that view's, which shows each one the host says is whole; a host that names a
// buffer not its to write is ended. The
// application keeps only this side: the still, the window, the channel every input and
// capture crosses, and the watchdog. A host that crashes, falls silent, holds a frame or its
// load past their bounds, or takes more memory than it may, is ended at once; the scene
// then shows its still and the log says why, as for a scene that fails. Never waits for the
// host: a stop ends it. Starts paused; main thread only.
class SceneProcessRenderer final : public WallpaperRenderer,
                                   public PointerButtonReceiver,
                                   public MediaReceiver,
                                   public LiveSceneRenderer,
                                   public std::enable_shared_from_this<SceneProcessRenderer> {
public:
    struct Services {
        platform::Scheduler& scheduler;
        std::filesystem::path program;
        SceneHostProcess::Limits limits;
        // "zh-chs" for an interface in simplified Chinese, else "en-us".
        std::string scriptLanguage = "en-us";
    };

    // The watchdog's bounds. The host bounds its scene's build to 20 s itself, as the
    // in-process renderer does, and says so through the channel; this catches a host whose
    // start (its driver, its device, the driver's compile of the scene's pipelines for the
    // first frame) never ends, counted from its start to its first frame; once the host
    // says its scene is loaded, its first frame is held to `firstFrameLimit` as well.
    static constexpr platform::Duration loadTimeout = std::chrono::seconds(60);
    // A host sends a heartbeat four times a second whatever its scene does; its main loop
    // also makes the renderer's frame scaler, whose compile on a device running on a busy
    // CPU has taken over 5 s. With the watchdog's look every quarter second, a silent host
    // is ended and its still shown within 10 s of its last word.
    static constexpr platform::Duration silenceLimit = std::chrono::seconds(9);
    // Once the first frame is shown: a frame the host has not finished drawing after this
    // long never will in useful time (the too-slow rule ends scenes whose frames take a
    // twentieth of a second). Generous, as a frame that first uses a pipeline waits for the
    // driver's compile of it, which on a device running on an overloaded CPU has taken over
    // 8 s; and within 10 s of the frame's start, as for silence.
    static constexpr platform::Duration frameLimit = std::chrono::seconds(9);
    // The first frame, from the end of the load: it waits for the driver's compile of every
    // pipeline the scene draws with (and of the frame scaler), which on a device running on
    // an overloaded CPU has taken over 9 s for a small scene; as long as the load's own bound.
    static constexpr platform::Duration firstFrameLimit = std::chrono::seconds(20);
    static constexpr platform::Duration watchEvery = std::chrono::milliseconds(250);
    // A host heard from within this long still answers (four heartbeats a second, late on a
    // busy CPU): a frame over its bound is its own reason only then.
    static constexpr platform::Duration answerGrace = std::chrono::seconds(2);

    static std::shared_ptr<SceneProcessRenderer> make(LiveScene scene, std::shared_ptr<WallpaperRenderer> still,
                                                      const DisplayInfo& display,
                                                      std::shared_ptr<platform::ForeignFrameView> window,
                                                      Services services);
    ~SceneProcessRenderer() override;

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
    bool wantsAudioSpectrum() const override { return loaded_ && usesAudio_ && !failed_; }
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
    bool wantsMedia() const override { return media_.wantsMedia && !failed_; }
    bool heardMedia() const override { return media_.heardMedia; }
    void receiveMedia(const std::optional<WESceneMedia>& media) override;
    void setOnWantsMediaChange(std::function<void()> callback) override { onWantsMediaChange_ = std::move(callback); }

    // --- LiveSceneRenderer ---
    void stop() override;
    bool mayShowMedia() const override { return media_.mayShowMedia; }
    void setOnFailure(std::function<void()> callback) override { onFailure_ = std::move(callback); }
    void setOnHostEnded(std::function<void()> callback) override { onHostEnded_ = std::move(callback); }
    void setOnTrialStarted(std::function<void()> callback) override { onTrialStarted_ = std::move(callback); }
    void setOnTrialEnded(std::function<void()> callback) override { onTrialEnded_ = std::move(callback); }
    void setOnStill(std::function<void(FrameImage, Size)> callback) override { onStill_ = std::move(callback); }

    bool failed() const { return failed_; }
    bool isLive() const { return live_; }
    // The host's process id while it runs; 0 before and after.
    pid_t hostPid() const;

private:
    SceneProcessRenderer(LiveScene scene, std::shared_ptr<WallpaperRenderer> still, const DisplayInfo& display,
                         std::shared_ptr<platform::ForeignFrameView> window, Services services);
    void begin();
    void windowChanged();
    void startHost();
    // Hands the host the view's buffers when they are new.
    void sendBuffers();
    void frameDrawn(const scenechannel::FrameDrawn& frame);
    void received(scenechannel::Message message);
    void watch();
    // `ended`: the host was ended (by the watchdog, a crash or its channel), rather than its
    // scene failing in it.
    void fail(const std::string& reason, bool ended = true);
    void endHost();
    void layout();
    void send(const scenechannel::Message& message);
    void sendSettings();
    double backingScale() const;
    double now() const;

    template <typename Action>
    std::function<void()> weakly(Action action) {
        return [weak = weak_from_this(), action = std::move(action)]() mutable {
            if (auto self = weak.lock()) action(*self);
        };
    }

    Services services_;
    LiveScene scene_;
    DisplayInfo display_;
    std::shared_ptr<WallpaperRenderer> still_;
    std::shared_ptr<platform::ForeignFrameView> window_;
    std::shared_ptr<RendererHostView> hostView_;
    std::shared_ptr<platform::Layer> sceneLayer_;
    std::unique_ptr<SceneHostProcess> host_;
    std::unique_ptr<scenechannel::Endpoint> channel_;
    std::unique_ptr<FrameRequests> frameRequests_;
    platform::Timer watchdog_;

    std::function<void()> onFailure_;
    std::function<void()> onHostEnded_;
    std::function<void()> onWantsAudioSpectrumChange_;
    std::function<void()> onWantsMediaChange_;
    std::function<void()> onTrialStarted_;
    std::function<void()> onTrialEnded_;
    std::function<void(FrameImage, Size)> onStill_;
    std::function<void()> onPressRegionsChange_;

    bool failed_ = false;
    bool isTornDown_ = false;
    bool loaded_ = false;
    bool live_ = false;
    bool onTrial_ = false;
    bool usesAudio_ = false;
    Size canvas_;
    std::optional<SceneLayout> layout_;
    scenechannel::MediaState media_;
    std::vector<Rect> pressRegions_;

    // What the host is told at its start, kept up to date until then.
    ScaleMode scaleMode_ = ScaleMode::fill;
    Performance performance_;
    bool paused_ = true;
    float volume_ = 1;
    bool muted_ = false;
    std::map<std::string, WEValue> properties_;
    std::optional<WESceneMedia> nowPlaying_;

    // The watchdog's readings, in seconds on the host clock.
    double startedAt_ = 0;
    double lastHeard_ = 0;
    std::int64_t framesDone_ = 0;
    bool frameInFlight_ = false;
    double frameSince_ = 0;
    // The generation of the view's buffers the host has; 0 for none.
    std::uint32_t sentBuffers_ = 0;
};

}  // namespace vorlith
