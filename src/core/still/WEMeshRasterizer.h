#pragma once

#include "core/we/WEPuppetMesh.h"
#include "platform/image/RgbaImage.h"

#include <cstdint>
#include <functional>

namespace vorlith {

class StillCanvasView;

// Scan conversion of one textured triangle at pixel centres. Edge functions are evaluated
// from whichever end of an edge comes first in (x, then y) order, so two triangles sharing
// an edge compute bit-identical values for it, and a tie rule gives a centre lying exactly
// on a shared edge to one of them: a mesh neither overlaps nor leaves gaps.
struct WEMeshRasterizer {
    using Point = WEPuppetMesh::Vector2;
    using Spend = std::function<void(std::int64_t)>;

    // Twice the signed area of (a, b, c), the same whichever of a and b is listed first.
    static double doubleArea(const Point& a, const Point& b, const Point& c);

    // Draws triangle (a, b, c) of local positions (columns right, stored rows down) with
    // doubleArea(a, b, c) = `area` > 0 into `target`, sampling the premultiplied `texels`
    // bilinearly through the texture coordinates. Charges the triangle's pixel box to
    // `spend` before drawing.
    static void rasterize(const Point& a, const Point& b, const Point& c, double area, const Point& uvA,
                          const Point& uvB, const Point& uvC, const platform::RgbaImage& texels,
                          const StillCanvasView& target, const Spend& spend);
};

}  // namespace vorlith
