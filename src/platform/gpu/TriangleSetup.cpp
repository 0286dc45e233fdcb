/*
 * Turns one clip-space triangle into zero or more window-space triangles ready for the rasteriser.
 * `add` clips it against the view volume one plane at a time and cuts the remaining polygon into a
 * fan, and `emit` projects, culls and bounds each piece. Output records are passed on as pointers,
 * and those of cut vertices live in `made_`, so this object and the caller's records must outlive
 * the use of the triangles.
 */
#include "platform/gpu/TriangleSetup.h"

#include <algorithm>
#include <cmath>

namespace vorlith::platform::gpu {
namespace {

// Signed distances to the six planes of the view volume; inside is >= 0.
float planeDistance(int plane, const std::array<float, 4>& p) {
    // Planes 0 to 3 bound x and y by w, 4 is z >= 0 and 5 is z <= w. For (2, 0, 0.5, 1) plane 1
    // gives 1 - 2 = -1, outside.
    switch (plane) {
        case 0: return p[3] + p[0];
        case 1: return p[3] - p[0];
        case 2: return p[3] + p[1];
        case 3: return p[3] - p[1];
        case 4: return p[2];
        default: return p[3] - p[2];
    }
}

// Window coordinates in 1/256 pixel are kept within this, far beyond any target side.
constexpr double fixedLimit = double(1 << 30);

}  // namespace

const void* TriangleSetup::interpolated(const ClipVertex& from, const ClipVertex& to, float amount) {
    auto block = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(options_.outputSize, 16));
    // `lerp` is called for every cut edge, so it must be set for any draw whose triangles may
    // cross a plane.
    options_.lerp(from.output, to.output, amount, block.get());
    made_.push_back(std::move(block));
    return made_.back().get();
}

void TriangleSetup::add(const ShadedVertex& a, const ShadedVertex& b, const ShadedVertex& c,
                        std::vector<vorlith_abi::Triangle>& triangles) {
    std::vector<ClipVertex> polygon{{a.position, a.output}, {b.position, b.output}, {c.position, c.output}};
    for (const ClipVertex& vertex : polygon) {
        for (const float component : vertex.position) {
            if (!std::isfinite(component)) return;  // what the program made is no position
        }
    }
    // Each pass cuts the polygon left by the previous one. Fewer than three corners means nothing
    // is visible.
    for (int plane = 0; plane < 6 && polygon.size() >= 3; ++plane) {
        const bool allInside =
            std::ranges::all_of(polygon, [&](const ClipVertex& v) { return planeDistance(plane, v.position) >= 0; });
        if (allInside) continue;
        std::vector<ClipVertex> clipped;
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const ClipVertex& current = polygon[i];
            const ClipVertex& next = polygon[(i + 1) % polygon.size()];
            const float dc = planeDistance(plane, current.position);
            const float dn = planeDistance(plane, next.position);
            if (dc >= 0) clipped.push_back(current);
            // The edge crosses the plane, so one distance is negative and the other is not: the
            // divisor below cannot be 0. Distances 1 and -3 give t = 0.25. A corner exactly on the
            // plane gives t = 0 and a duplicate point, whose empty triangle `emit` drops.
            if ((dc >= 0) != (dn >= 0)) {
                const float t = dc / (dc - dn);
                ClipVertex made;
                for (int k = 0; k < 4; ++k)
                    made.position[k] = current.position[k] + (next.position[k] - current.position[k]) * t;
                // The record is mixed in clip space with the same t as the position, before any
                // division by w, which keeps it perspective-correct.
                made.output = interpolated(current, next, t);
                clipped.push_back(made);
            }
        }
        polygon = std::move(clipped);
    }
    // A fan around corner 0: five corners give three triangles, fewer than three give none.
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i) emit(polygon[0], polygon[i], polygon[i + 1], triangles);
}

void TriangleSetup::emit(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c,
                         std::vector<vorlith_abi::Triangle>& triangles) {
    const ClipVertex* vertices[3] = {&a, &b, &c};
    long long x[3];
    long long y[3];
    float z[3];
    float inverseW[3];
    const Viewport& view = options_.viewport;
    for (int i = 0; i < 3; ++i) {
        const auto& p = vertices[i]->position;
        // A vertex at (0, 0, 0, 0) lies on every plane and survives clipping, yet cannot be
        // divided by w. The negated test refuses NaN too.
        if (!(p[3] > 0.0f)) return;
        const double w = p[3];
        // Clip space has y up; rows grow down.
        const double windowX = view.originX + (p[0] / w * 0.5 + 0.5) * view.width;
        const double windowY = view.originY + (0.5 - p[1] / w * 0.5) * view.height;
        // Pixel position 10.5 becomes 2688, the same value the rasteriser uses for the centre of
        // pixel 10. The clamp keeps coordinate differences within 2^31 and their products within
        // 64 bits.
        x[i] = std::llround(std::clamp(windowX * 256.0, -fixedLimit, fixedLimit));
        y[i] = std::llround(std::clamp(windowY * 256.0, -fixedLimit, fixedLimit));
        z[i] = static_cast<float>(view.znear + p[2] / w * (view.zfar - view.znear));
        inverseW[i] = static_cast<float>(1.0 / w);
    }
    // Twice the signed area, taken from the snapped coordinates so that it agrees exactly with the
    // edge functions. Zero must go, as the rasteriser divides by it.
    long long area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (area == 0) return;
    // Counter-clockwise with y up is clockwise with rows growing down.
    const bool counterClockwise = area < 0;
    const bool front = (options_.frontFacing == Winding::counterClockwise) == counterClockwise;
    if ((options_.cullMode == CullMode::back && !front) || (options_.cullMode == CullMode::front && front)) return;
    int order[3] = {0, 1, 2};
    // Makes the area positive so that inside is >= 0 for every edge. Swapping the last two leaves
    // vertex `a` in slot 0, the one `mix3` reads for members it does not interpolate.
    if (area < 0) {
        std::swap(order[1], order[2]);
        area = -area;
    }
    vorlith_abi::Triangle triangle{};
    triangle.area = area;
    triangle.frontFacing = front ? 1 : 0;
    for (int k = 0; k < 3; ++k) {
        const int i = order[k];
        triangle.z[k] = z[i];
        triangle.inverseW[k] = inverseW[i];
        triangle.varyings[k] = vertices[i]->output;
    }
    for (int k = 0; k < 3; ++k) {
        // Edge k runs between the two other vertices; it is 0 on them and `area` at vertex k.
        const int from = order[(k + 1) % 3];
        const int to = order[(k + 2) % 3];
        const long long edgeA = y[from] - y[to];
        const long long edgeB = x[to] - x[from];
        long long edgeC = x[from] * y[to] - x[to] * y[from];
        // Top-left rule: pixel centres on a top or left edge belong to the triangle, those
        // on another edge to its neighbour.
        const bool topLeft = edgeA > 0 || (edgeA == 0 && edgeB > 0);
        // The rasteriser accepts values >= 0, so taking 1 off an integer edge function excludes
        // exactly its zero line. For corners (0,0), (256,0), (0,256) the slanted edge has A = B =
        // -256, and its C drops from 65536 to 65535.
        if (!topLeft) edgeC -= 1;
        triangle.edgeA[k] = edgeA;
        triangle.edgeB[k] = edgeB;
        triangle.edgeC[k] = edgeC;
    }
    const ScissorRect& scissor = options_.scissor;
    // The shift rounds down, for negative values too, and the maximum is exclusive: x from 300 to
    // 700 gives columns 1 up to, but not including, 3.
    const long long minX = std::min({x[0], x[1], x[2]}) >> 8;
    const long long maxX = (std::max({x[0], x[1], x[2]}) >> 8) + 1;
    const long long minY = std::min({y[0], y[1], y[2]}) >> 8;
    const long long maxY = (std::max({y[0], y[1], y[2]}) >> 8) + 1;
    const long long left = scissor.x;
    const long long top = scissor.y;
    const long long right = left + scissor.width;
    const long long bottom = top + scissor.height;
    triangle.minX = static_cast<int>(std::clamp(minX, left, right));
    triangle.maxX = static_cast<int>(std::clamp(maxX, left, right));
    triangle.minY = static_cast<int>(std::clamp(minY, top, bottom));
    triangle.maxY = static_cast<int>(std::clamp(maxY, top, bottom));
    // A triangle wholly outside the scissor has both bounds clamped to the same side, which leaves
    // an empty range.
    if (triangle.minX >= triangle.maxX || triangle.minY >= triangle.maxY) return;
    triangles.push_back(triangle);
}

}  // namespace vorlith::platform::gpu
