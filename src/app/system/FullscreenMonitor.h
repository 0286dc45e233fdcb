#pragma once

#include "app/model/services/SystemMonitorService.h"
#include "core/pause/CoverageDetector.h"
#include "platform/runtime/AlignedTicks.h"
#include "platform/runtime/LifetimeToken.h"
#include "platform/runtime/Scheduler.h"
#include "platform/x11/WindowList.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace vorlith {

// Which displays another application's window covers (full screen) or fills (maximised).
// Works only while polling is on: every 2 seconds, and at once and half a second later
// whenever the window manager changes the window list, the focus or the work area.
class FullscreenMonitor final : public FullscreenMonitorService {
public:
    FullscreenMonitor(platform::Scheduler& scheduler, std::unique_ptr<platform::WindowList> windows,
                      std::int32_t ownPID);
    ~FullscreenMonitor() override;

    void updateDisplays(const std::vector<DisplayInfo>& displays) override;
    void setPollingEnabled(bool enabled) override;

    const CoverageDetector::DisplayKeys& coveredDisplays() const { return covered_; }
    const CoverageDetector::DisplayKeys& maximizedDisplays() const { return maximized_; }
    bool isPolling() const { return pollTimer_.has_value(); }
    std::function<void()> onChange;

    static constexpr platform::Duration pollInterval = std::chrono::seconds(2);
    static constexpr platform::Duration followUpDelay = std::chrono::milliseconds(500);
    static constexpr double maximizedTolerance = 24.0;
    // Application classes (WM_CLASS) of the desktop's own shells, panels and docks: their
    // windows are part of the desktop and never count.
    static constexpr std::array<std::string_view, 12> systemClasses = {
        "Gnome-shell", "Plasmashell", "plasmashell", "Xfce4-panel", "Xfdesktop", "Plank",
        "Polybar",     "Tint2",       "Lxpanel",     "Mate-panel",  "Cinnamon",  "Nemo-desktop"};

    // The window list as snapshots, leaving out the windows of the desktop's own processes
    // and of processes that do not run here.
    static std::vector<WindowSnapshot> snapshots(const platform::WindowListing& listing);
    // Each display's visible frame: its bounds within the work area (all of it when the
    // window manager publishes none); a display outside the area has none.
    static CoverageDetector::DisplayRects visibleFrames(const std::vector<DisplayInfo>& displays,
                                                        const std::optional<Rect>& workArea);

private:
    void check();
    void windowsMayHaveChanged();
    void stopObserving();
    void setCoverage(CoverageDetector::DisplayKeys covered, CoverageDetector::DisplayKeys maximized);

    platform::Scheduler& scheduler_;
    std::unique_ptr<platform::WindowList> windows_;
    std::int32_t ownPID_;
    CoverageDetector::DisplayKeys covered_;
    CoverageDetector::DisplayKeys maximized_;
    CoverageDetector::DisplayRects displays_;
    std::vector<DisplayInfo> connectedDisplays_;
    std::optional<platform::AlignedTicks> pollTimer_;
    platform::Timer followUpCheck_;
    platform::LifetimeToken lifetime_;
};

}  // namespace vorlith
