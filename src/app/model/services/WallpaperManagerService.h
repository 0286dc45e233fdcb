#pragma once

#include "app/model/DisplayPlayback.h"
#include "app/model/services/DisplayFrame.h"
#include "app/model/services/SceneMedia.h"
#include "platform/values/Geometry.h"
#include "platform/values/Uuid.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlith {

// A position on the screens, in global window-system coordinates (points): origin at the
// primary display's bottom-left corner, y upwards. The desktop's own point type, so the
// wallpaper manager and the mouse tracker hand positions through unchanged.
using GlobalPoint = Point;

// The desktop windows and their renderers, one slot per display, as the model drives them.
// Main thread only; callbacks are called on the main thread.
class WallpaperManagerService {
public:
    virtual ~WallpaperManagerService() = default;

    // Brings windows and renderers in line with the playbacks of every connected display.
    virtual void apply(const std::vector<DisplayPlayback>& playbacks) = 0;

    // Asks the renderer of the display with `DisplayInfo::id` `displayID` for its next
    // frame; `done` gets nothing when there is no renderer, it was replaced meanwhile or the
    // capture failed. `done` is called on the main thread, possibly later.
    virtual void captureFrame(const std::string& displayID, std::function<void(std::optional<DisplayFrame>)> done) = 0;

    // Whether a renderer that is not paused wants pointer events, the system-audio
    // spectrum, or now-playing media.
    virtual bool wantsMouseEvents() const = 0;
    virtual bool wantsAudioSpectrum() const = 0;
    virtual bool wantsMedia() const = 0;

    // Hands a spectrum frame to every renderer that wants one and whose display is not paused.
    virtual void deliverAudioSpectrum(std::span<const float> spectrum) = 0;

    virtual void mouseMoved(GlobalPoint globalPoint) = 0;
    virtual void mouseButton(bool down, GlobalPoint globalPoint, bool caught) = 0;

    virtual bool scenesTakeMouse() const = 0;
    // The manager places the press catchers anew when the value changes.
    virtual void setScenesTakeMouse(bool take) = 0;
    virtual void refreshCatchers() = 0;

    // Hands a changed record to every renderer that takes media.
    virtual void setMedia(SceneMedia media) = 0;

    // Marks every display with a renderer for a new one and orders its window front; the
    // next `apply` builds them (after a wake).
    virtual void rebuildAll() = 0;
    // Marks the displays whose scene heard media for a new renderer (scene media turned off).
    virtual void rebuildMediaScenes() = 0;

    virtual void tearDownAll() = 0;

    std::function<void(const std::string& displayID)> onVideoLoop;
    std::function<void()> onWantsAudioSpectrumChange;
    std::function<void()> onWantsMediaChange;
    std::function<void(const Uuid& itemID)> onLiveSceneFailure;
    // A web page stopped for good and stays on its still; `reason` in the person's language.
    std::function<void(const Uuid& itemID, const std::string& reason)> onWebPageFailure;
    // Before `onLiveSceneFailure`, when the scene's own process was ended.
    std::function<void(const Uuid& itemID)> onLiveSceneHostEnded;
    std::function<void(const Uuid& itemID)> onLiveSceneTrialStarted;
    std::function<void(const Uuid& itemID)> onLiveSceneTrialEnded;
    // `canvas`: the size of the canvas the still was drawn for.
    std::function<void(const Uuid& itemID, std::shared_ptr<const platform::RgbaImage> still, Size canvas)>
        onLiveSceneStill;
};

}  // namespace vorlith
