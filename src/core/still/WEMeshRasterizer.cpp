/*
 * Draws a textured triangle mesh onto the still canvas. `drawMesh` maps the positions to canvas
 * pixels, makes a transparent bitmap for the part that touches the canvas, and lets `rasterize`
 * fill it triangle by triangle. The finished bitmap is then combined with the canvas in one step,
 * so the blend applies to the mesh as a whole. Pixel work is charged through `spend` before each
 * triangle is drawn, and an exception from it leaves before the canvas is touched.
 */
#include "core/still/WEMeshRasterizer.h"

#include "core/still/StillCanvasView.h"
#include "core/still/StillImageSource.h"
#include "core/still/WEBitmap.h"
#include "core/still/WEStillCanvas.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorlith {

namespace {

using Point = WEMeshRasterizer::Point;

// A strict order on points; equal points come first in neither direction.
bool comesFirst(const Point& p, const Point& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); }

// E(X, Y, p) = (Y − X) × (p − X), computed from the edge's first end so both triangles of
// a shared edge get the same value (with opposite signs).
double edge(const Point& x, const Point& y, double px, double py) {
    if (comesFirst(x, y)) return (y.x - x.x) * (py - x.y) - (y.y - x.y) * (px - x.x);
    return -((x.x - y.x) * (py - y.y) - (x.y - y.y) * (px - y.x));
}

// A centre exactly on an edge has w = 0. The neighbouring triangle walks the same edge the other
// way, so `comesFirst` holds for just one of the two.
bool inside(double w, const Point& from, const Point& to) { return w > 0 || (w == 0 && comesFirst(from, to)); }

// The first and last pixel whose centre may lie in [low, high], clamped to 0...size − 1.
std::pair<std::int64_t, std::int64_t> span(double low, double high, std::int64_t size) {
    // For 0.5 to 9.5 this gives 0 to 9, ten pixels. The clamps go one step past the range on
    // purpose: a triangle wholly left of the bitmap yields 0 and -1, one wholly right yields size
    // and size - 1, and both read as empty.
    const double first = std::clamp(std::floor(low - 0.5), 0.0, static_cast<double>(size));
    const double last = std::clamp(std::ceil(high - 0.5), -1.0, static_cast<double>(size - 1));
    return {static_cast<std::int64_t>(first), static_cast<std::int64_t>(last)};
}

}  // namespace

double WEMeshRasterizer::doubleArea(const Point& a, const Point& b, const Point& c) {
    if (comesFirst(b, a)) return -((a.x - b.x) * (c.y - b.y) - (a.y - b.y) * (c.x - b.x));
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

void WEMeshRasterizer::rasterize(const Point& a, const Point& b, const Point& c, double area, const Point& uvA,
                                 const Point& uvB, const Point& uvC, const platform::RgbaImage& texels,
                                 const StillCanvasView& target, const Spend& spend) {
    const auto [x0, x1] = span(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), target.width());
    const auto [y0, y1] = span(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), target.height());
    if (x0 > x1 || y0 > y1) return;
    // Charged before the first write, so a `spend` that throws leaves the target as it was for
    // this triangle.
    spend((x1 - x0 + 1) * (y1 - y0 + 1));

    const StillImageSource source = StillImageSource::of(texels);
    const auto width = static_cast<double>(texels.width());
    const auto height = static_cast<double>(texels.height());
    for (std::int64_t y = y0; y <= y1; ++y) {
        const double py = static_cast<double>(y) + 0.5;
        for (std::int64_t x = x0; x <= x1; ++x) {
            const double px = static_cast<double>(x) + 0.5;
            // Each value is twice the area of the part opposite a, b or c. Divided by `area` they
            // are the weights of the three corners.
            const double w0 = edge(b, c, px, py);
            const double w1 = edge(c, a, px, py);
            const double w2 = edge(a, b, px, py);
            if (!inside(w0, b, c) || !inside(w1, c, a) || !inside(w2, a, b)) continue;
            // Texture coordinates run 0 to 1, while whole numbers mean texel centres when
            // sampling: 0.5 over 4 texels becomes 1.5, midway between texels 1 and 2.
            const double u = (uvA.x * w0 + uvB.x * w1 + uvC.x * w2) / area * width - 0.5;
            const double v = (uvA.y * w0 + uvB.y * w1 + uvC.y * w2) / area * height - 0.5;
            float sample[4];
            source.sample(u, v, sample);
            std::uint8_t* pixel = target.pixel(x, y);
            // Source-over for premultiplied values: the sample is added whole and the old pixel
            // keeps what the sample's alpha leaves.
            const float keep = 1.0f - sample[3] / 255.0f;
            for (int k = 0; k < 3; ++k) {
                pixel[k] = static_cast<std::uint8_t>(std::min(pixel[k] * keep + sample[k] + 0.5f, 255.0f));
            }
            pixel[3] = static_cast<std::uint8_t>(std::min(pixel[3] * keep + sample[3] + 0.5f, 255.0f));
        }
    }
}

void WEStillCanvas::drawMesh(const WEPuppetMesh& mesh, const platform::RgbaImage& texels,
                             const StillTransform& transform, Blend blend, const Spend& spend) {
    const StillTransform toDevice = transform.concatenating(toPixels_);
    std::vector<WEMeshRasterizer::Point> positions;
    positions.reserve(mesh.positions.size());
    // The infinities make a mesh without positions fail the finite test below. A NaN coordinate
    // loses each comparison here and doesn't reach the bounds; its triangles are dropped later by
    // the area test.
    double left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
    for (const auto& position : mesh.positions) {
        const auto mapped = toDevice.apply(position.x, position.y);
        positions.push_back({mapped.x, mapped.y});
        left = std::min(left, mapped.x);
        right = std::max(right, mapped.x);
        bottom = std::min(bottom, mapped.y);
        top = std::max(top, mapped.y);
    }
    const Rect bounds{left, bottom, right - left, top - bottom};
    if (!bounds.isFinite()) return;
    const auto box = bounds.integral().intersection(
        {0, 0, static_cast<double>(bitmap_.width()), static_cast<double>(bitmap_.height())});
    if (!box) return;

    platform::RgbaImage local =
        WEBitmap::make(static_cast<std::int64_t>(box->width), static_cast<std::int64_t>(box->height));
    // Canvas y grows upwards but stored rows go down, so y is flipped against the top of the box.
    // With minX 10 and maxY 50, (12, 47) becomes (2, 3). The winding is therefore judged after
    // this step.
    for (auto& position : positions) position = {position.x - box->minX(), box->maxY() - position.y};

    // Leftover indices that don't make a full triangle are ignored: 8 indices draw 2 triangles.
    const std::size_t whole = mesh.indices.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3) {
        const auto ia = static_cast<std::size_t>(mesh.indices[i]);
        const auto ib = static_cast<std::size_t>(mesh.indices[i + 1]);
        const auto ic = static_cast<std::size_t>(mesh.indices[i + 2]);
        const double c2 = WEMeshRasterizer::doubleArea(positions[ia], positions[ib], positions[ic]);
        if (c2 == 0 || !std::isfinite(c2)) continue;
        // Swapping the first two corners makes the area positive, as `rasterize` requires. The
        // texture coordinates are picked with the same indices and so stay with their corners.
        const std::size_t first = c2 > 0 ? ia : ib;
        const std::size_t second = c2 > 0 ? ib : ia;
        WEMeshRasterizer::rasterize(positions[first], positions[second], positions[ic], std::abs(c2), mesh.uvs[first],
                                    mesh.uvs[second], mesh.uvs[ic], texels, local, spend);
    }
    combine(local, *box, blend);
}

}  // namespace vorlith
