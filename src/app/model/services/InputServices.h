#pragma once

#include "app/model/services/SceneMedia.h"
#include "app/model/services/WallpaperManagerService.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vorlith {

// Global pointer moves and button presses while enabled.
class MouseTrackerService {
public:
    virtual ~MouseTrackerService() = default;
    // Repeating the current state does nothing.
    virtual void setEnabled(bool enabled) = 0;

    std::function<void(GlobalPoint point)> onMove;
    std::function<void(bool pressed, GlobalPoint point)> onButton;
};

// The spectrum of the system's audio output while capturing.
class SystemAudioSpectrumService {
public:
    virtual ~SystemAudioSpectrumService() = default;
    // Whether the model wants capture; set before starting or stopping.
    virtual bool isActive() const = 0;
    virtual void setActive(bool active) = 0;
    // A failure is logged once; nothing is thrown.
    virtual void startCapture() = 0;
    virtual void stopCapture() = 0;
    virtual void logFailureOnce(const std::string& text) = 0;

    std::function<void(std::span<const float> spectrum)> onSpectrum;
};

// What the media players play now, while active.
class NowPlayingMonitorService {
public:
    virtual ~NowPlayingMonitorService() = default;
    // The last state read; never absent (the empty record when nothing was read).
    virtual SceneMedia media() const = 0;
    // The players that refused to be read.
    virtual std::vector<std::string> denied() const = 0;
    // Setting the current state again does nothing.
    virtual void setActive(bool active) = 0;
    virtual void requestAccess() = 0;
    virtual void forget() = 0;

    std::function<void()> onChange;
    std::function<void()> onDeniedChange;
};

}  // namespace vorlith
