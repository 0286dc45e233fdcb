#include "core/still/WEMeshRasterizer.h"

#include "core/still/StillCanvasView.h"
#include "core/still/WEBitmap.h"
#include "core/still/WEStillCanvas.h"

#include <gtest/gtest.h>

#include <random>

namespace vorlith {
namespace {

using Point = WEMeshRasterizer::Point;

platform::RgbaImage opaqueTexels() {
    auto texels = WEBitmap::make(1, 1);
    std::fill(texels.pixels().begin(), texels.pixels().end(), 255);
    return texels;
}

// Draws triangles with a texel of alpha 1 into a bitmap, so each alpha byte counts how
// often a pixel was covered.
struct CoverageCounter {
    platform::RgbaImage target;
    platform::RgbaImage texels;
    std::int64_t charged = 0;

    CoverageCounter(std::int64_t width, std::int64_t height)
        : target(WEBitmap::make(width, height)), texels(WEBitmap::make(1, 1)) {
        texels.pixels()[3] = 1;
    }

    void triangle(Point a, Point b, Point c) {
        const double area = WEMeshRasterizer::doubleArea(a, b, c);
        if (area == 0) return;
        if (area < 0) std::swap(a, b);
        WEMeshRasterizer::rasterize(a, b, c, std::abs(area), {}, {}, {}, texels, target,
                                    [this](std::int64_t count) { charged += count; });
    }
    int count(std::int64_t x, std::int64_t y) const { return target.row(y)[static_cast<std::size_t>(x) * 4 + 3]; }
};

TEST(WEMeshRasterizerTests, AJitteredGridCoversEveryPixelExactlyOnce) {
    // A 6 × 6 grid of cells over a 24 × 24 bitmap; the grid lines pass exactly through
    // pixel centres (x.5), and inner vertices are jittered, so shared edges, shared
    // vertices on centres and arbitrary slopes all occur.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-1.5, 1.5);
    const int cells = 6;
    std::vector<std::vector<Point>> grid(cells + 1, std::vector<Point>(cells + 1));
    for (int i = 0; i <= cells; ++i) {
        for (int j = 0; j <= cells; ++j) {
            const bool inner = i > 0 && i < cells && j > 0 && j < cells;
            const bool onCentre = (i + j) % 3 == 0;
            grid[i][j] = {i * 4.0 + (inner && !onCentre ? jitter(random) : (inner ? 0.5 : 0)),
                          j * 4.0 + (inner && !onCentre ? jitter(random) : (inner ? 0.5 : 0))};
        }
    }
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        CoverageCounter counter(24, 24);
        for (int i = 0; i < cells; ++i) {
            for (int j = 0; j < cells; ++j) {
                const Point a = grid[i][j], b = grid[i + 1][j], c = grid[i + 1][j + 1], d = grid[i][j + 1];
                if (reversed) {
                    counter.triangle(c, b, a);
                    counter.triangle(d, c, a);
                } else {
                    counter.triangle(a, b, c);
                    counter.triangle(a, c, d);
                }
            }
        }
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) ASSERT_EQ(counter.count(x, y), 1) << x << ", " << y;
        }
    }
}

TEST(WEMeshRasterizerTests, ChargesBoxesBeforeDrawing) {
    CoverageCounter counter(20, 20);
    // A right triangle with a 10 × 10 pixel box covers about half of it but pays for all.
    counter.triangle({0.5, 0.5}, {9.5, 0.5}, {0.5, 9.5});
    EXPECT_EQ(counter.charged, 100);
    // Wholly left of the bitmap, and degenerate: nothing charged.
    counter.triangle({-30, 0}, {-20, 0}, {-30, 10});
    counter.triangle({0, 0}, {5, 5}, {10, 10});
    EXPECT_EQ(counter.charged, 100);
}

TEST(WEMeshRasterizerTests, ASpendFailureLeavesTheCanvasUnchanged) {
    const platform::RgbaImage texels = opaqueTexels();
    CoverageCounter counter(4, 4);
    EXPECT_THROW(WEMeshRasterizer::rasterize({0, 0}, {4, 0}, {0, 4}, 16, {}, {}, {}, texels, counter.target,
                                             [](std::int64_t) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(counter.count(0, 0), 0);
}

}  // namespace
}  // namespace vorlith
