/*
 * Prepares two kinds of rectangles for hit testing: one box per bone of a puppet mesh, and a
 * reduced list of regions that still covers the non-empty input. The two use different layouts: a
 * bone box holds min x, min y, max x, max y, a Region holds x, y, width, height. For the
 * reduction, merged drops empty regions, gathers a long list on a grid, removes regions held by
 * others and then joins pairs, using united and contains throughout.
 */
#include "scene/graph/WESceneHitTest.h"

#include "core/we/WEPuppetMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace vorlith {

std::vector<WEScenePuppetHitBox> WEScenePuppetHitBox::boxes(const WEPuppetMesh& mesh) {
    if (!mesh.skeleton) return {};
    const auto& bones = mesh.skeleton->bones;
    const auto n = static_cast<std::int64_t>(bones.size());
    std::vector<std::optional<std::array<double, 4>>> found(bones.size());
    std::vector<bool> used(mesh.positions.size(), false);
    // Only vertices that the index list refers to may stretch a box; indices outside the position
    // list are ignored.
    for (const std::int64_t index : mesh.indices)
        if (index >= 0 && static_cast<std::size_t>(index) < used.size()) used[static_cast<std::size_t>(index)] = true;
    for (std::size_t v = 0; v < used.size(); ++v) {
        if (!used[v] || v >= mesh.bones.size() || v >= mesh.weights.size()) continue;
        const auto [x, y] = mesh.positions[v];
        for (std::size_t k = 0; k < 4; ++k) {
            const auto bone = static_cast<std::int64_t>(mesh.bones[v][k]);
            // Written as a negated comparison so that a NaN weight is skipped along with zero and
            // negative ones.
            if (!(mesh.weights[v][k] > 0) || bone >= n) continue;
            auto& box = found[static_cast<std::size_t>(bone)];
            if (!box) {
                box = std::array<double, 4>{x, y, x, y};
            } else {
                *box = {std::min((*box)[0], x), std::min((*box)[1], y), std::max((*box)[2], x), std::max((*box)[3], y)};
            }
        }
    }
    std::vector<std::int64_t> priority(bones.size());
    // Bones outside rangeBones get -n to -1, below the 0 or more of a listed bone; among them the
    // higher index ranks higher.
    for (std::int64_t i = 0; i < n; ++i) priority[static_cast<std::size_t>(i)] = i - n;
    // Runs backwards so that a repeated bone ends with its first position: for {4, 2, 4}, bone 4
    // gets 2 and then 0.
    for (auto k = static_cast<std::int64_t>(mesh.rangeBones.size()) - 1; k >= 0; --k) {
        const std::int64_t bone = mesh.rangeBones[static_cast<std::size_t>(k)];
        if (bone >= 0 && bone < n) priority[static_cast<std::size_t>(bone)] = k;
    }
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i]) order.push_back(i);
    // Highest priority first, so the bone of the last range leads the result.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return priority[a] > priority[b]; });
    std::vector<WEScenePuppetHitBox> result;
    for (const std::size_t i : order) {
        const std::string& name = bones[i].name;
        result.push_back({*found[i], name.empty() ? std::to_string(i) : name.substr(0, 256)});
    }
    return result;
}

WESceneHitTest::Region WESceneHitTest::united(const Region& a, const Region& b) {
    const double minX = std::min(a[0], b[0]), minY = std::min(a[1], b[1]);
    const double maxX = std::max(a[0] + a[2], b[0] + b[2]), maxY = std::max(a[1] + a[3], b[1] + b[3]);
    return {minX, minY, maxX - minX, maxY - minY};
}

// Shared edges count as inside, so two equal regions contain each other; merged needs its index
// comparison to keep one of them.
bool WESceneHitTest::contains(const Region& outer, const Region& inner) {
    return inner[0] >= outer[0] && inner[1] >= outer[1] && inner[0] + inner[2] <= outer[0] + outer[2] &&
           inner[1] + inner[3] <= outer[1] + outer[3];
}

std::vector<WESceneHitTest::Region> WESceneHitTest::merged(std::vector<Region> regions, std::int64_t most) {
    // An empty region would still stretch a union through its position.
    std::erase_if(regions, [](const Region& r) { return isEmpty(r); });
    if (regions.empty()) return regions;

    // Too many to compare pairwise: gather them by where their centres lie first.
    if (most >= 0 && regions.size() > static_cast<std::size_t>(2 * most)) {
        // Keeps g * g within 2 * most: for most = 50, g is 10 and at most 100 regions reach the
        // pairwise steps. For most = 0 there is a single cell.
        const auto g = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::sqrt(2.0 * static_cast<double>(most))));
        Region all = regions.front();
        for (const Region& r : regions) all = united(all, r);
        const auto cellOf = [&](double middle, double start, double size) {
            if (!(size > 0)) return std::int64_t{0};
            const double at = std::floor((middle - start) / size * static_cast<double>(g));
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
            held = regions[j] != regions[i] || j < i;
        }
        if (!held) kept.push_back(regions[i]);
    }
    regions = std::move(kept);

    // Greedy: each round joins the pair whose union adds the least area. Overlap makes the cost
    // negative: 2 by 2 squares at x 0 and x 1 give 6 - 4 - 4 = -2.
    while (regions.size() > 1) {
        double least = std::numeric_limits<double>::infinity();
        // These defaults stand if no cost is below infinity, so the list still shrinks by one each
        // round.
        std::size_t a = 0, b = 1;
        for (std::size_t i = 0; i < regions.size(); ++i)
            for (std::size_t j = i + 1; j < regions.size(); ++j) {
                const double cost = area(united(regions[i], regions[j])) - area(regions[i]) - area(regions[j]);
                if (cost < least) {
                    least = cost;
                    a = i;
                    b = j;
                }
            }
        // With most below 1 the count is never low enough, and everything ends up in one region.
        const bool fewEnough = most < 1 ? false : regions.size() <= static_cast<std::size_t>(most);
        // Even a short enough list goes on joining while that adds no area.
        if (fewEnough && least > 0) break;
        regions[a] = united(regions[a], regions[b]);
        // b is always greater than a, so erasing it does not move the union just stored at a.
        regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(b));
    }
    return regions;
}

}  // namespace vorlith
