/*
 * Works out from the window list which displays are covered and which are filled, and reports when
 * either set changes. Poll ticks, window announcements and new displays lead to `check`, which
 * takes one listing, filters it into snapshots and hands the two results to `setCoverage`. The
 * poll timer doubles as the on/off state: without it `check` returns before reading anything.
 * Turning polling off ends the sources first and then clears both sets.
 */
#include "app/system/FullscreenMonitor.h"

#include <algorithm>

namespace vorlith {

FullscreenMonitor::FullscreenMonitor(platform::Scheduler& scheduler, std::unique_ptr<platform::WindowList> windows,
                                     std::int32_t ownPID)
    : scheduler_(scheduler), windows_(std::move(windows)), ownPID_(ownPID) {}

FullscreenMonitor::~FullscreenMonitor() { stopObserving(); }

void FullscreenMonitor::updateDisplays(const std::vector<DisplayInfo>& displays) {
    // An X display has no inset of its own: the usable rectangle is the whole display.
    CoverageDetector::DisplayRects rects;
    // The first display with a given id wins: `try_emplace` leaves an existing entry alone.
    for (const auto& display : displays) rects.try_emplace(display.id, display.cgBounds);
    displays_ = std::move(rects);
    connectedDisplays_ = displays;
    check();
}

void FullscreenMonitor::setPollingEnabled(bool enabled) {
    if (enabled && !pollTimer_) {
        // The timer must exist before the `check` below, which would otherwise return at once.
        pollTimer_.emplace(scheduler_, pollInterval, lifetime_.wrap([this] { check(); }));
        windows_->setChangeHandler(lifetime_.wrap([this] { windowsMayHaveChanged(); }));
        check();
    } else if (!enabled && pollTimer_) {
        stopObserving();
        // Reports only if a display was still covered or filled; by then `isPolling` is already
        // false for the handler.
        setCoverage({}, {});
    }
}

void FullscreenMonitor::stopObserving() {
    pollTimer_.reset();
    followUpCheck_.cancel();
    windows_->setChangeHandler(nullptr);
}

void FullscreenMonitor::windowsMayHaveChanged() {
    check();
    // A window manager finishes moving and resizing a window after announcing it: look
    // again once it has, however many announcements came in between.
    followUpCheck_ = scheduler_.after(followUpDelay, lifetime_.wrap([this] { check(); }));
}

void FullscreenMonitor::check() {
    if (!pollTimer_) return;
    const platform::WindowListing listing = windows_->snapshot();
    const auto windows = snapshots(listing);
    // Covering is measured against whole displays, filling against what the work area leaves of
    // them. Both come from the same listing, so they describe the same moment.
    auto covered = CoverageDetector::coveredDisplays(windows, displays_, ownPID_, listing.activePID);
    auto maximized = CoverageDetector::maximizedDisplays(windows, visibleFrames(connectedDisplays_, listing.workArea),
                                                         ownPID_, maximizedTolerance);
    setCoverage(std::move(covered), std::move(maximized));
}

void FullscreenMonitor::setCoverage(CoverageDetector::DisplayKeys covered, CoverageDetector::DisplayKeys maximized) {
    if (covered == covered_ && maximized == maximized_) return;
    // Both sets are stored before the report, so the handler never reads a new one beside an old
    // one, and a change in both is one report.
    covered_ = std::move(covered);
    maximized_ = std::move(maximized);
    if (onChange) onChange();
}

std::vector<WindowSnapshot> FullscreenMonitor::snapshots(const platform::WindowListing& listing) {
    std::vector<WindowSnapshot> result;
    result.reserve(listing.windows.size());
    for (const auto& window : listing.windows) {
        if (!window.ownerRunning) continue;
        if (std::find(systemClasses.begin(), systemClasses.end(), window.ownerName) != systemClasses.end()) continue;
        result.push_back(WindowSnapshot{.ownerPID = window.pid,
                                        .ownerName = window.ownerName,
                                        .layer = window.level,
                                        .bounds = window.bounds,
                                        .alpha = window.opacity,
                                        .isOnScreen = window.isOnScreen});
    }
    return result;
}

CoverageDetector::DisplayRects FullscreenMonitor::visibleFrames(const std::vector<DisplayInfo>& displays,
                                                                const std::optional<Rect>& workArea) {
    CoverageDetector::DisplayRects frames;
    for (const auto& display : displays) {
        if (!workArea) {
            frames.try_emplace(display.id, display.cgBounds);
            continue;
        }
        // A display that does not meet the work area gets no entry at all, rather than an empty
        // rectangle.
        if (auto visible = display.cgBounds.intersection(*workArea)) frames.try_emplace(display.id, *visible);
    }
    return frames;
}

}  // namespace vorlith
