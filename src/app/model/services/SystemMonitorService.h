#pragma once

#include "core/models/DisplayInfo.h"
#include "core/pause/SystemConditions.h"

#include <functional>
#include <optional>
#include <vector>

namespace vorlith {

// Watches for full-screen and maximised windows while polling is on.
class FullscreenMonitorService {
public:
    virtual ~FullscreenMonitorService() = default;
    // Off stops watching and clears the coverage. Repeating the current state does nothing.
    virtual void setPollingEnabled(bool enabled) = 0;
    // Replaces the watched displays and checks coverage again at once.
    virtual void updateDisplays(const std::vector<DisplayInfo>& displays) = 0;
};

// Tells when the user has been idle for the limit.
class IdleMonitorService {
public:
    virtual ~IdleMonitorService() = default;
    // Seconds, or none to turn idle detection off. An equal value does nothing.
    virtual void setLimit(std::optional<double> seconds) = 0;
};

// Power, session, full-screen, idle and thermal state folded into one `SystemConditions`;
// a burst of changes is reported once. Nothing is observed before `start()`.
class SystemMonitorService {
public:
    virtual ~SystemMonitorService() = default;

    virtual void start() = 0;
    // The current state; may be newer than the model's copy.
    virtual const SystemConditions& conditions() const = 0;
    virtual FullscreenMonitorService& fullscreen() = 0;
    virtual IdleMonitorService& idle() = 0;

    std::function<void()> onChange;
    std::function<void()> onUnlock;
    std::function<void()> onWakeActive;
};

}  // namespace vorlith
