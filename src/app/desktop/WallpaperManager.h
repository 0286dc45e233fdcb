#pragma once

#include "app/desktop/DesktopWindow.h"
#include "app/desktop/LiveSceneRenderer.h"
#include "app/desktop/PressCatcherWindow.h"
#include "app/desktop/RendererFactory.h"
#include "app/desktop/WallpaperRenderer.h"
#include "app/model/DisplayPlayback.h"
#include "app/model/services/WallpaperManagerService.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/values/Geometry.h"
#include "platform/values/Uuid.h"
#include "scene/media/WESceneMedia.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlith {

// Turns what every display must show into desktop windows and renderers: one slot per
// display, whose renderer is updated in place or replaced by a new one faded in over it.
// It routes the pointer and presses to the renderer under them, places press catchers over
// the press regions of live scenes, fans the audio spectrum and now-playing media out, and
// answers frame captures per display. Main thread only; the application model is its only
// caller, through `WallpaperManagerService`, whose callbacks it runs.
class WallpaperManager final : public WallpaperManagerService {
public:
    using MakeWindow = std::function<std::unique_ptr<DesktopWindow>(const Rect& frame)>;
    using MakeCatcher = std::function<std::unique_ptr<PressCatcherWindow>()>;
    using LandsOnDesktop = std::function<bool(Point globalPoint)>;

    // A press region larger than this share of its display is not caught: it would make
    // the desktop's own icons unclickable.
    static constexpr double maximumPressRegionShare = 0.25;

    // Renderers come from `rendererFactory`; without one a display gets no renderer.
    WallpaperManager(platform::Scheduler& scheduler, std::shared_ptr<RendererFactory> rendererFactory);
    ~WallpaperManager() override;
    WallpaperManager(const WallpaperManager&) = delete;
    WallpaperManager& operator=(const WallpaperManager&) = delete;

    // The callbacks are the service's: `onVideoLoop` runs with the display's
    // `DisplayInfo::id` when its content completed one loop.

    MakeWindow makeWindow;
    LandsOnDesktop landsOnDesktop;
    MakeCatcher makeCatcher;

    // One playback per connected display.
    void apply(const std::vector<DisplayPlayback>& playbacks) override;

    bool wantsMouseEvents() const override;
    bool wantsAudioSpectrum() const override;
    bool wantsMedia() const override;

    bool scenesTakeMouse() const override { return scenesTakeMouse_; }
    void setScenesTakeMouse(bool value) override;
    const std::optional<WESceneMedia>& media() const { return media_; }
    void setMedia(std::optional<WESceneMedia> media);
    // The model's shared record; none clears the media.
    void setMedia(SceneMedia media) override;

    // Global points: origin at the primary display's bottom-left corner, y upwards.
    void mouseMoved(Point globalPoint) override;
    // `caught`: it came through a press catcher rather than the mouse tracker.
    void mouseButton(bool down, Point globalPoint, bool caught) override;
    void deliverAudioSpectrum(std::span<const float> levels) override;

    void rebuildAll() override;
    void rebuildMediaScenes() override;
    // Places every display's catchers for its scene's press regions now.
    void refreshCatchers() override;

    // Answers once: nothing when the display shows nothing, or its renderer was replaced
    // while the capture ran, or no frame came.
    void captureFrame(const std::string& displayID,
                      std::function<void(std::optional<DisplayFrame>)> completion) override;

    void tearDownAll() override;

private:
    struct Slot {
        std::unique_ptr<DesktopWindow> window;
        std::shared_ptr<WallpaperRenderer> renderer;
        std::optional<DisplayPlayback> pushed;
        bool needsNewRenderer = false;
        std::vector<std::shared_ptr<WallpaperRenderer>> fadingOut;
        std::vector<std::unique_ptr<PressCatcherWindow>> catchers;
    };
    struct Hit {
        std::shared_ptr<WallpaperRenderer> renderer;
        Point local;
    };

    void update(const std::shared_ptr<Slot>& slot, const DisplayPlayback& playback);
    void install(const std::shared_ptr<Slot>& slot, std::shared_ptr<WallpaperRenderer> renderer);
    void connectEvents(WallpaperRenderer& renderer, const DisplayPlayback& playback);
    void tearDownRenderers(Slot& slot);
    void closeSlot(Slot& slot);
    void forget(const WallpaperRenderer* renderer);
    std::optional<Hit> playingRenderer(Point globalPoint) const;
    std::optional<std::vector<Rect>> pressRegions(const Slot& slot) const;
    void placeCatchers(Slot& slot, const std::vector<Rect>& rects);
    // Runs `action` only while this manager exists.
    template <typename... Arguments>
    std::function<void(Arguments...)> weakly(std::function<void(WallpaperManager&, Arguments...)> action);

    std::shared_ptr<RendererFactory> rendererFactory_;
    std::map<std::uint32_t, std::shared_ptr<Slot>> slots_;
    std::weak_ptr<WallpaperRenderer> pressed_;
    std::weak_ptr<WallpaperRenderer> hovered_;
    bool scenesTakeMouse_ = true;
    bool caughtPress_ = false;
    std::optional<WESceneMedia> media_;
    platform::LifetimeToken lifetime_;
};

// Whether a global point lies on a display: left and top edges inside, right and bottom
// edges outside.
bool displayContains(const Rect& frame, Point globalPoint);
// From the display's top-left corner, y downwards.
Point displayLocalPoint(const Rect& frame, Point globalPoint);

}  // namespace vorlith
