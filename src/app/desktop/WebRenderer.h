#pragma once

#include "app/desktop/FrameRequests.h"
#include "app/desktop/RendererHostView.h"
#include "app/desktop/WallpaperRenderer.h"
#include "core/models/LibraryStore.h"
#include "platform/runtime/Scheduler.h"
#include "platform/web/WebView.h"
#include "platform/windowing/Layer.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// Shows a web page that fills one display: a local page of an item folder, served so that
// it reads nothing outside that folder, or a web address. Through the bridge script it sets
// the page's volume and mute, moves its mouse, hands it Wallpaper Engine properties and the
// frame rate, and feeds the audio spectrum to local pages that listen. Paused, it freezes
// the page behind a snapshot with its media suspended. It reloads after transient network
// failures and web process crashes, with growing delays. A page whose web process the engine
// ends for passing its memory limit is reloaded after growing delays too, until the third end
// within ten minutes: then it stays on its still (the last picture taken of it) for good, and
// says why. Starts paused; main thread only.
class WebRenderer final : public WallpaperRenderer, public std::enable_shared_from_this<WebRenderer> {
public:
    static constexpr std::chrono::milliseconds captureSettleDelay{1500};
    static constexpr std::chrono::seconds commitCaptureWait{10};
    static constexpr std::chrono::seconds latePropertiesWait{10};
    static constexpr std::chrono::seconds requestTimeout{60};
    static constexpr std::array<int, 4> retryDelays{3, 10, 30, 60};
    static constexpr int pausedRetryDelay = 300;
    static constexpr std::array<int, 4> crashReloadDelays{0, 5, 30, 120};
    static constexpr std::chrono::seconds crashStreakWindow{60};
    // Ends for memory within `memoryKillWindow`: the first and second reload after these
    // delays, the `memoryKillLimit`th leaves the page on its still.
    static constexpr std::array<int, 2> memoryKillReloadDelays{5, 30};
    static constexpr std::chrono::minutes memoryKillWindow{10};
    static constexpr std::size_t memoryKillLimit = 3;
    // Network failures worth another try: not connected, connection lost, timed out, host
    // not found, cannot connect, DNS lookup failed, data not allowed, roaming off.
    static constexpr std::array<int, 8> transientLoadErrors{-1009, -1005, -1001, -1003, -1004, -1006, -1020, -1018};

    struct Services {
        platform::WebEngine& engine;
        platform::Scheduler& scheduler;
        // The folder that holds the item folders, asked at each load of a local page.
        std::function<std::filesystem::path()> wallpapersDirectory;
    };

    static std::shared_ptr<WebRenderer> make(LibraryStore::EntryURL url, double backingScale, Services services);
    ~WebRenderer() override;

    // The folder a local page may read: its item's own folder when it lies inside one,
    // else its own folder.
    static std::filesystem::path readAccessDirectory(const std::filesystem::path& file,
                                                     const std::filesystem::path& wallpapersDirectory);

    std::shared_ptr<RendererHostView> view() const override { return hostView_; }
    bool wantsMouseEvents() const override { return true; }
    // The page always fills the display and lays itself out.
    void setScaleMode(ScaleMode) override {}
    void setAudio(float volume, bool muted) override;
    void setPaused(bool paused) override;
    void mouseMoved(Point point) override;
    void tearDown() override;
    void captureFrame(FrameCompletion completion) override;
    void setUserProperties(const std::map<std::string, WEValue>& properties) override;
    bool wantsAudioSpectrum() const override { return hasAudioListener_ && !isTornDown_; }
    void setOnWantsAudioSpectrumChange(std::function<void()> callback) override {
        onWantsAudioSpectrumChange_ = std::move(callback);
    }
    void deliverAudioSpectrum(std::span<const float> levels) override;
    void setPerformance(const Performance& performance) override;

    // Why the page no longer plays (it stays on its still), in the person's language; none
    // while it plays.
    const std::optional<std::string>& failureReason() const { return failureReason_; }
    // Called once, when the page stops for good, with the reason.
    void setOnFailure(std::function<void(const std::string&)> callback) { onFailure_ = std::move(callback); }

    // For tests.
    platform::WebView& webView() const { return *webView_; }
    bool hasDocument() const { return hasDocument_; }
    const platform::Layer& snapshotLayer() const { return *snapshotLayer_; }
    bool isMediaSuspended() const { return isMediaSuspended_; }

private:
    WebRenderer(LibraryStore::EntryURL url, double backingScale, Services services);
    void start();

    void run(const std::string& script, std::function<void()> completion = {});
    void applyAudio();
    void load();
    void load(int afterSeconds);
    void freeze();
    void thaw();
    void finishFreeze(std::shared_ptr<const platform::RgbaImage> snapshot, std::int64_t generation);
    void freezeAfterSettling();
    void setMediaSuspended(bool suspended);
    void sendPendingMouse();
    void applyProperties(const std::map<std::string, WEValue>* user, const std::string& general);
    void applyInitialProperties();
    std::string frameRateText() const;
    void resetPageState();
    void loadEnded();
    void retryIfUnreachable(const platform::WebLoadError& error);
    void captureIfLoaded();
    void scheduleCaptureCheck(platform::ContinuousInstant at);
    std::string urlText() const;

    void didCommit();
    void didFail(const platform::WebLoadError& error);
    void didFailProvisional(const platform::WebLoadError& error);
    void webProcessDidTerminate(platform::WebProcessTermination why);
    void forgetDocument();
    void memoryLimitDidEndPage();
    void stayOnStill(const std::string& reason);
    void keepStillAfterSettling();
    void keep(const std::shared_ptr<const platform::RgbaImage>& picture);
    void didReceiveMessage(const platform::WebScriptMessage& message);

    LibraryStore::EntryURL url_;
    Services services_;
    std::shared_ptr<RendererHostView> hostView_;
    std::unique_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::Layer> snapshotLayer_;
    float volume_ = 1.0F;
    bool muted_ = false;
    bool hasDocument_ = false;
    bool isLoaded_ = false;
    bool paused_ = true;
    bool isMediaSuspended_ = false;
    std::int64_t pauseGeneration_ = 0;
    bool isTornDown_ = false;
    std::optional<Point> pendingMouse_;
    bool isMouseInFlight_ = false;
    platform::Timer reloadTask_;
    std::optional<platform::ContinuousInstant> lastLoadStart_;
    std::int64_t loadRetries_ = 0;
    std::int64_t crashStreak_ = 0;
    FrameRequests frameRequests_;
    bool isCapturing_ = false;
    std::optional<platform::ContinuousInstant> committedAt_;
    std::optional<platform::ContinuousInstant> loadedAt_;
    platform::Timer captureCheck_;
    platform::Timer settleFreeze_;
    std::optional<std::int64_t> failedFreezeGeneration_;
    std::map<std::string, WEValue> userProperties_;
    int framesPerSecond_ = 30;
    std::optional<std::map<std::string, WEValue>> appliedProperties_;
    platform::Timer unfinishedLoadProperties_;
    bool propertiesSentBeforeLoadEnded_ = false;
    bool hasAudioListener_ = false;
    bool isAudioInFlight_ = false;
    std::function<void()> onWantsAudioSpectrumChange_;
    // When the engine ended the page for memory, within the last `memoryKillWindow`.
    std::vector<platform::ContinuousInstant> memoryKills_;
    // The newest picture of the page, shown when it stops for good.
    std::shared_ptr<const platform::RgbaImage> still_;
    platform::Timer stillPicture_;
    std::optional<std::string> failureReason_;
    std::function<void(const std::string&)> onFailure_;
};

}  // namespace vorlith
