#pragma once

#include "core/still/StillTransform.h"
#include "platform/values/Geometry.h"

#include <array>

namespace vorlith {

class StillCanvasView;

// A premultiplied RGBA colour with components in 0...255.
using StillPremultipliedColor = std::array<float, 4>;

// Fills `rect` (user space, mapped into the target's drawing coordinates by `toDevice`)
// source-over: every pixel whose centre lies inside the mapped rectangle.
void fillRect(const StillCanvasView& target, const Rect& rect, const StillTransform& toDevice,
              const StillPremultipliedColor& color);

// Fills the rows of the target under what they hold (destination-over): transparent pixels
// take the colour, opaque ones keep theirs.
void fillDestinationOver(const StillCanvasView& target, const StillPremultipliedColor& color);

}  // namespace vorlith
