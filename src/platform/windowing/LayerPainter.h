#pragma once

// Internal to the windowing folder: cairo stays out of every other header.

#include "platform/windowing/Layer.h"

#include <cairo.h>

namespace vorlith::platform {

// Paints `layer`, whose superlayer's origin is cairo's current origin.
void paintLayer(cairo_t* cairo, const Layer& layer);

}  // namespace vorlith::platform
