#pragma once

#include "lockscreen/LockScreenManifest.h"
#include "platform/values/Geometry.h"

namespace vorlith {

// Where the video layer sits inside a surface for each scale mode.
namespace LockScreenVideoLayout {

// How the video layer fits its picture into its frame.
enum class Gravity { aspectFill, aspect, stretch };

struct Placement {
    Rect frame;  // in the surface's points
    Gravity gravity = Gravity::aspectFill;
    bool operator==(const Placement&) const = default;
};

// `fill`, `fit` and `stretch` cover the surface and let the gravity do the fitting.
// `center` shows the video at its natural size in points, centred on whole points (a video
// larger than the surface is cut equally on both sides); until the video's size and the
// scale are known it falls back to the whole surface, aspect-fitted.
Placement frame(Size videoPixels, Size surface, double scale, LockScreenManifest::ScaleMode mode);

}  // namespace LockScreenVideoLayout

}  // namespace vorlith
