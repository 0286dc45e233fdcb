/*
 * Checks how press regions are merged and how a puppet's bone boxes are built and ordered, on
 * inputs small enough to work out by hand. The merging tests compare exact lists for a few
 * rectangles, then check just size, coverage and total area for 65 of them. The bone test takes
 * its expected boxes from one hand-made mesh, whose positions, influences, weights and range order
 * together decide each result.
 */
#include "scene/graph/WESceneHitTest.h"

#include "core/still/WESceneTestSupport.h"
#include "core/we/WEPuppetMesh.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlith {
namespace {

using Region = WESceneHitTest::Region;

double totalArea(const std::vector<Region>& regions) {
    double sum = 0;
    for (const Region& r : regions) sum += WESceneHitTest::area(r);
    return sum;
}

TEST(WESceneHitTestTests, MergingKeepsWhatNeedsNoWasteApart) {
    struct Case {
        const char* name;
        std::vector<Region> in;
        std::int64_t most;
        std::vector<Region> out;
    };
    // Waste is the union's area less the two areas. The touching pair wastes 150 - 100 - 50 = 0,
    // so it merges though two is far below 32. Over the limit, the first two waste 220 - 200 = 20,
    // against 11900 and 10580 for the pairs with the third.
    const std::vector<Case> cases = {
        {"empty ones dropped", {{0, 0, 0, 5}, {1, 1, 2, 2}}, 32, {{1, 1, 2, 2}}},
        {"a contained one dropped", {{0, 0, 10, 10}, {2, 2, 3, 3}}, 32, {{0, 0, 10, 10}}},
        {"equal ones: the first stays", {{1, 1, 2, 2}, {1, 1, 2, 2}}, 32, {{1, 1, 2, 2}}},
        {"touching ones merge without waste", {{0, 0, 10, 10}, {10, 0, 5, 10}}, 32, {{0, 0, 15, 10}}},
        {"apart ones stay apart", {{0, 0, 10, 10}, {50, 50, 10, 10}}, 32, {{0, 0, 10, 10}, {50, 50, 10, 10}}},
        {"over the limit: the cheapest pair merges",
         {{0, 0, 10, 10}, {12, 0, 10, 10}, {100, 100, 10, 10}},
         2,
         {{0, 0, 22, 10}, {100, 100, 10, 10}}},
        {"below one: a single rectangle", {{0, 0, 1, 1}, {5, 5, 1, 1}}, 0, {{0, 0, 6, 6}}},
    };
    for (const Case& c : cases) EXPECT_EQ(WESceneHitTest::merged(c.in, c.most), c.out) << c.name;
}

TEST(WESceneHitTestTests, ManySmallRegionsAreGatheredThenMergedDownToTheLimit) {
    std::vector<Region> small;
    // Thirteen columns by five rows of 8 by 8 squares, 40 apart, so no two of them touch.
    for (int i = 0; i < 65; ++i)
        small.push_back({static_cast<double>(i % 13) * 40, static_cast<double>(i / 13) * 40, 8, 8});
    const auto out = WESceneHitTest::merged(small, 32);
    EXPECT_LE(out.size(), 32u);
    EXPECT_GE(out.size(), 1u);
    // Every small region is still covered.
    for (const Region& r : small)
        EXPECT_TRUE(
            std::any_of(out.begin(), out.end(), [&](const Region& o) { return WESceneHitTest::contains(o, r); }));
    // The squares are disjoint and covered, so the result cannot total less than their 4160.
    EXPECT_GE(totalArea(out), 65 * 64.0);
}

// Five vertices, the last drawn by no triangle; bones "root…" (a name over 256 characters),
// an unnamed one and "arm"; ranges of arm, root, arm.
WEPuppetMesh boneMesh() {
    using testing::still::MeshVertex;
    WEPuppetMesh mesh(testing::still::puppetMesh({MeshVertex{}, MeshVertex{}, MeshVertex{}, MeshVertex{}, MeshVertex{}},
                                                 {0, 1, 2, 2, 3, 0}));
    mesh.positions = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {100, 100}};
    // Each row pairs with the same row of weights. Vertex 1 is half bone 2 and half bone 0, so it
    // lies in both boxes; vertex 3 also names bone 7, which a skeleton of three bones lacks.
    mesh.bones = {{0, 1, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}, {1, 7, 0, 0}, {0, 0, 0, 0}};
    mesh.weights = {{1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}};
    mesh.skeleton =
        WEPuppetSkeleton({{"root" + std::string(300, 'x'), std::nullopt, {}}, {"", 0, {}}, {"arm", 0, {}}}, {}, {});
    // Read from the back, 9 matches no bone, 2 ranks by its first place at index 0 and 0 sits at
    // index 1, so root precedes arm. Bone 1 has no range and comes last.
    mesh.rangeBones = {2, 0, 2, 9};
    return mesh;
}

TEST(WESceneHitTestTests, BoneBoxesHoldTheirDrawnVerticesTopmostFirst) {
    const WEPuppetMesh mesh = boneMesh();
    const auto boxes = WEScenePuppetHitBox::boxes(mesh);
    ASSERT_EQ(boxes.size(), 3u);
    // Root is the second range, arm both the first and the third: arm ranks by its first.
    EXPECT_EQ(boxes[0], (WEScenePuppetHitBox{{0, 0, 10, 0}, "root" + std::string(252, 'x')}))
        << "the unused vertex and the weightless influence grow nothing";
    EXPECT_EQ(boxes[1], (WEScenePuppetHitBox{{10, 0, 10, 10}, "arm"}));
    EXPECT_EQ(boxes[2], (WEScenePuppetHitBox{{0, 10, 0, 10}, "1"})) << "unnamed, named by its number; bone 7 is none";

    WEPuppetMesh bare = boneMesh();
    bare.skeleton.reset();
    EXPECT_TRUE(WEScenePuppetHitBox::boxes(bare).empty());
}

}  // namespace
}  // namespace vorlith
