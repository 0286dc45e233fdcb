#pragma once

#include "core/models/DisplayConfig.h"
#include "platform/values/Geometry.h"

#include <optional>
#include <vector>

namespace vorlith {

// Scene time in seconds: what earlier runs played plus the running stretch. It stands
// while the scene is paused or rests with idle scripts. Times are host-clock seconds.
struct SceneClock {
    double played = 0;
    std::optional<double> startedAt;

    double time(double hostTime) const { return played + std::max(0.0, hostTime - startedAt.value_or(hostTime)); }
    void stop(double hostTime) {
        played = time(hostTime);
        startedAt.reset();
    }
    void start(double hostNow) {
        if (!startedAt) startedAt = hostNow;
    }
    bool isRunning() const { return startedAt.has_value(); }
};

// Where a scene's picture sits in its host view and how many pixels its drawable has.
// `view` and `frame` are in view pixels; `frame` has its origin at the bottom left.
struct SceneLayout {
    Size view;
    Rect frame;
    Size pixels;

    friend bool operator==(const SceneLayout&, const SceneLayout&) = default;

    // The layout of a canvas (scene pixels; one that is empty or not finite fills the view)
    // in a view of `view` pixels, at `renderScale` of the base drawable size.
    static SceneLayout make(Size canvas, Size view, ScaleMode mode, double renderScale);

    // A point in view pixels (origin top left) as a drawable pixel, or none outside the
    // picture: its right and bottom edges lie outside.
    std::optional<Point> pointer(Point viewPixel) const;

    // Regions in drawable pixels of a frame laid out like this, as host-view points
    // (origin top left): clipped to the view, empty ones dropped, made integral.
    std::vector<Rect> pressRegions(const std::vector<Rect>& regions, double scale) const;
};

// A number to the nearest whole number, halves away from zero.
inline double roundHalfAway(double value) { return std::round(value); }

}  // namespace vorlith
