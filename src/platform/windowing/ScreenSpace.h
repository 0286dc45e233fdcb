#pragma once

#include "platform/values/Geometry.h"

namespace vorlith::platform {

// Global screen points: origin at the bottom-left corner of the primary display, y
// upwards, the space every display frame and pointer position is given in.
struct GlobalScreenSpace {};
using ScreenRect = BasicRect<GlobalScreenSpace>;
using ScreenPoint = BasicPoint<GlobalScreenSpace>;

// The X root window: whole pixels, origin at its top-left corner, y downwards.
struct RootWindowSpace {};
using PixelRect = BasicRect<RootWindowSpace, int>;

// Converts between the X root window and global screen points. The primary monitor's
// bottom-left corner is the global origin wherever the X server places that monitor, so
// settings and pointer positions do not move when the primary display does.
class ScreenSpace {
public:
    // `primary` in root pixels; `scale` device pixels per point (GDK's window scale).
    ScreenSpace(PixelRect primary, double scale);

    ScreenRect toGlobal(const PixelRect& rect) const;
    ScreenPoint toGlobal(double rootX, double rootY) const;
    // Rounded to whole pixels.
    PixelRect toPixels(const ScreenRect& rect) const;

    double scale() const { return scale_; }

private:
    PixelRect primary_;
    double scale_;
};

// The window scale GTK applies: GDK_SCALE when it is a positive integer, else 1.
int windowScaleFromEnvironment();

}  // namespace vorlith::platform
