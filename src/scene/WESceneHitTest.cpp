/*
 * Reduces a list of rectangles, each stored as left, low y, width and height, to a shorter list
 * that still covers all the non-empty ones. `merged` works in stages: it drops empty rectangles,
 * gathers a very long list into grid cells, drops rectangles held by others, then joins the
 * cheapest pair again and again. The two smaller functions supply the bounding box and the
 * containment test those stages rest on.
 */
#include "scene/WESceneHitTest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace vorlith {

WESceneHitTest::Region WESceneHitTest::united(const Region& a, const Region& b) {
    const double minX = std::min(a[0], b[0]), minY = std::min(a[1], b[1]);
    const double maxX = std::max(a[0] + a[2], b[0] + b[2]), maxY = std::max(a[1] + a[3], b[1] + b[3]);
    return {minX, minY, maxX - minX, maxY - minY};
}

bool WESceneHitTest::contains(const Region& outer, const Region& inner) {
    // Shared edges count as inside, so a rectangle contains itself.
    return inner[0] >= outer[0] && inner[1] >= outer[1] && inner[0] + inner[2] <= outer[0] + outer[2] &&
           inner[1] + inner[3] <= outer[1] + outer[3];
}

std::vector<WESceneHitTest::Region> WESceneHitTest::merged(std::vector<Region> regions, std::int64_t most) {
    std::erase_if(regions, [](const Region& r) { return isEmpty(r); });
    if (regions.empty()) return regions;

    // Too many to compare pairwise: gather them by where their centres lie first.
    if (most >= 0 && regions.size() > static_cast<std::size_t>(2 * most)) {
        // Rounding down keeps g * g within 2 * most: for most = 8, g is 4, giving at most 16
        // cells.
        const auto g = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::sqrt(2.0 * static_cast<double>(most))));
        Region all = regions.front();
        for (const Region& r : regions) all = united(all, r);
        const auto cellOf = [&](double middle, double start, double size) {
            if (!(size > 0)) return std::int64_t{0};
            const double at = std::floor((middle - start) / size * static_cast<double>(g));
            // Holding the index within 0 to g - 1 keeps row * g + column unique to one cell.
            return static_cast<std::int64_t>(std::clamp(at, 0.0, static_cast<double>(g - 1)));
        };
        std::map<std::int64_t, Region> cells;
        for (const Region& r : regions) {
            const std::int64_t row = cellOf(r[1] + r[3] / 2, all[1], all[3]);
            const std::int64_t column = cellOf(r[0] + r[2] / 2, all[0], all[2]);
            const std::int64_t cell = row * g + column;
            const auto found = cells.find(cell);
            if (found == cells.end())
                cells.emplace(cell, r);
            else
                found->second = united(found->second, r);
        }
        regions.clear();
        for (const auto& [cell, r] : cells) regions.push_back(r);
    }

    // Drop what another one holds; of equal ones the first stays.
    std::vector<Region> kept;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        bool held = false;
        for (std::size_t j = 0; j < regions.size() && !held; ++j) {
            if (i == j || !contains(regions[j], regions[i])) continue;
            // Equal rectangles contain each other; without the index test both would be dropped.
            held = regions[j] != regions[i] || j < i;
        }
        if (!held) kept.push_back(regions[i]);
    }
    regions = std::move(kept);

    while (regions.size() > 1) {
        double least = std::numeric_limits<double>::infinity();
        std::size_t a = 0, b = 1;
        for (std::size_t i = 0; i < regions.size(); ++i)
            for (std::size_t j = i + 1; j < regions.size(); ++j) {
                // The area a join adds, negative on overlap: 2 × 2 squares at x = 0 and x = 1 give
                // 6 - 4 - 4 = -2.
                const double cost = area(united(regions[i], regions[j])) - area(regions[i]) - area(regions[j]);
                if (cost < least) {
                    least = cost;
                    a = i;
                    b = j;
                }
            }
        const bool fewEnough = most < 1 ? false : regions.size() <= static_cast<std::size_t>(most);
        // Joins that add no area go on even below the limit. With `most` under 1 this never
        // breaks, so one rectangle remains.
        if (fewEnough && least > 0) break;
        regions[a] = united(regions[a], regions[b]);
        // b is always greater than a, so erasing it leaves index a valid.
        regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(b));
    }
    return regions;
}

}  // namespace vorlith
