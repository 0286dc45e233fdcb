#pragma once

#include "core/still/StillImageSource.h"
#include "core/still/StillTransform.h"
#include "platform/values/Geometry.h"

namespace vorlith {

class StillCanvasView;

// Draws a picture so that it fills `quad` in user space, its top edge on the quad's
// maximum y, mapped into the target's drawing coordinates (pixels, y up) by `toDevice`.
// Each target pixel whose centre falls inside the mapped picture takes a bilinear sample
// of the premultiplied texels and is composited source-over. The picture is not tiled.
void drawImage(const StillCanvasView& target, const StillImageSource& image, const Rect& quad,
               const StillTransform& toDevice);

}  // namespace vorlith
