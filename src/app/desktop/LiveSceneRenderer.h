#pragma once

#include "app/desktop/FrameRequests.h"
#include "app/desktop/WallpaperRenderer.h"

#include <functional>

namespace vorlith {

// What the wallpaper manager needs of the scene renderer beyond `WallpaperRenderer`:
// its events, its stop when it is replaced, and whether its picture may show media.
class LiveSceneRenderer {
public:
    virtual ~LiveSceneRenderer() = default;

    // Ends live playback at once and for good; its view stays until the fade ends.
    virtual void stop() = 0;
    // It passed its scene a now-playing state other than the empty one.
    virtual bool mayShowMedia() const = 0;
    virtual void setOnFailure(std::function<void()> callback) = 0;
    // Called just before the failure when the scene's own process was ended (it crashed,
    // stopped answering, or overran a frame, its load or its memory) rather than the scene
    // failing in it. Renderers that play in the application's process never call it.
    virtual void setOnHostEnded(std::function<void()> callback) { (void)callback; }
    virtual void setOnTrialStarted(std::function<void()> callback) = 0;
    virtual void setOnTrialEnded(std::function<void()> callback) = 0;
    // With the size of the canvas the still was drawn for.
    virtual void setOnStill(std::function<void(FrameImage, Size)> callback) = 0;
};

}  // namespace vorlith
