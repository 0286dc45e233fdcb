#include "core/pause/CoverageDetector.h"

#include <algorithm>

namespace vorlith {
namespace {

bool isOrdinaryLevel(int layer) { return layer >= 0 && layer < CoverageDetector::mainMenuLevel; }

bool isSystemOwner(std::string_view name) {
    return std::find(CoverageDetector::systemOwners.begin(), CoverageDetector::systemOwners.end(), name) !=
           CoverageDetector::systemOwners.end();
}

// A window that can hide the wallpaper at all: someone else's, shown, and not see-through.
bool isCandidate(const WindowSnapshot& window, std::int32_t ownPID) {
    return window.ownerPID != ownPID && !isSystemOwner(window.ownerName) && window.alpha > 0 && window.isOnScreen;
}

// Edges may coincide. Written so that a NaN edge on either side contains nothing.
bool contains(const Rect& outer, const Rect& inner) {
    return outer.minX() <= inner.minX() && outer.minY() <= inner.minY() && inner.maxX() <= outer.maxX() &&
           inner.maxY() <= outer.maxY();
}

Rect inset(const Rect& rect, double amount) {
    return Rect{rect.minX() + amount, rect.minY() + amount, rect.absoluteWidth() - 2 * amount,
                rect.absoluteHeight() - 2 * amount};
}

}  // namespace

CoverageDetector::DisplayKeys CoverageDetector::coveredDisplays(const std::vector<WindowSnapshot>& windows,
                                                                const DisplayRects& displays, std::int32_t ownPID,
                                                                std::optional<std::int32_t> frontmostPID) {
    std::vector<Rect> grown;
    grown.reserve(windows.size());
    for (const auto& window : windows) {
        if (!isCandidate(window, ownPID)) continue;
        const bool frontmostTakeover = frontmostPID && window.ownerPID == *frontmostPID &&
                                       (window.layer == statusLevel || window.layer == shieldingLevel);
        if (!isOrdinaryLevel(window.layer) && !frontmostTakeover) continue;
        // A window the window server rounded a point short still covers the display.
        grown.push_back(inset(window.bounds, -1));
    }
    DisplayKeys covered;
    for (const auto& [key, rect] : displays) {
        const Rect& display = rect;
        if (std::any_of(grown.begin(), grown.end(), [&](const Rect& bounds) { return contains(bounds, display); }))
            covered.insert(key);
    }
    return covered;
}

CoverageDetector::DisplayKeys CoverageDetector::maximizedDisplays(const std::vector<WindowSnapshot>& windows,
                                                                  const DisplayRects& visibleFrames,
                                                                  std::int32_t ownPID, double tolerance) {
    std::vector<const Rect*> kept;
    kept.reserve(windows.size());
    for (const auto& window : windows)
        if (isCandidate(window, ownPID) && isOrdinaryLevel(window.layer)) kept.push_back(&window.bounds);
    DisplayKeys maximized;
    for (const auto& [key, frame] : visibleFrames) {
        const Rect shrunk = inset(frame, tolerance);
        // Too small to shrink: nothing can fill what is left, so the display never counts.
        if (!(shrunk.width > 0) || !(shrunk.height > 0)) continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const Rect* bounds) { return contains(*bounds, shrunk); }))
            maximized.insert(key);
    }
    return maximized;
}

}  // namespace vorlith
