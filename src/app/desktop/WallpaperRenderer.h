#pragma once

#include "app/desktop/FrameRequests.h"
#include "app/model/DisplayPlayback.h"
#include "app/model/services/DisplayFrame.h"
#include "core/models/DisplayConfig.h"
#include "core/we/WEValue.h"
#include "platform/values/Geometry.h"

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace vorlith {

class RendererHostView;

// What the wallpaper manager drives every renderer through. Renderers are shared and
// compared by identity; all of this runs on the main thread. A renderer accepts every
// setter right after it is made, before its content has loaded.
//
// A renderer's wishes (`wantsMouseEvents`, `wantsAudioSpectrum`, and `wantsMedia` of
// `MediaReceiver`) are queries beside what they ask for, false unless the renderer says
// otherwise; a wish that can change has its change callback beside it.
class WallpaperRenderer {
public:
    virtual ~WallpaperRenderer() = default;

    // The root view, owned by the renderer; the manager puts it into the display's window.
    virtual std::shared_ptr<RendererHostView> view() const = 0;
    virtual bool wantsMouseEvents() const { return false; }
    virtual void setScaleMode(ScaleMode mode) = 0;
    virtual void setAudio(float volume, bool muted) = 0;
    virtual void setPaused(bool paused) = 0;
    // Display-local points: from the display's top-left corner, y downwards.
    virtual void mouseMoved(Point point) = 0;
    // Called once, last.
    virtual void tearDown() = 0;
    virtual void setPlaybackLoopHandler(std::function<void()> handler) { (void)handler; }
    // Answers once, with nothing when no frame can be had.
    virtual void captureFrame(FrameCompletion completion) = 0;
    virtual void setUserProperties(const std::map<std::string, WEValue>& properties) { (void)properties; }
    virtual bool wantsAudioSpectrum() const { return false; }
    // Run when `wantsAudioSpectrum` changed (web pages and scenes, whose wish follows
    // their content).
    virtual void setOnWantsAudioSpectrumChange(std::function<void()> callback) { (void)callback; }
    virtual void deliverAudioSpectrum(std::span<const float> levels) { (void)levels; }
    virtual void setPerformance(const Performance& performance) { (void)performance; }
};

}  // namespace vorlith
