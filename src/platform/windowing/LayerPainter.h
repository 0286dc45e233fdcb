#pragma once

// Internal to the windowing folder: cairo stays out of every other header.

#include "platform/windowing/Layer.h"

#include <cairo.h>

namespace vorlith::platform {

// Paints `layer`, whose superlayer's origin is cairo's current origin. On a window system's
// target, layers keep the pictures the window system holds and may let go of their own.
void paintLayer(cairo_t* cairo, Layer& layer);

}  // namespace vorlith::platform
