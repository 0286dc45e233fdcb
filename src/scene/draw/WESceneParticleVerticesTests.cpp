/*
 * Checks the quads that particle groups write by reading the floats back out of a plain byte
 * buffer. One test emits a single real particle and follows it through quads() and write(),
 * another feeds hand-made points straight to ribbon(), and the last covers the orientation axes.
 * Next to the vertices, the tests watch the area budget, which has to fall by the exact cost of
 * what was drawn and stay untouched when nothing was.
 */
#include "core/particles/WEParticleTestSupport.h"
#include "scene/draw/WESceneDrawPlan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vorlith {
namespace {

using particles::Float3;
using Vertices = std::vector<std::byte>;

// Position at 0, texCoord at 12, colour at 28, velocity at 44, rotation at 60.
WEParticleVertexLayout fullVertex() {
    WEParticleVertexLayout layout;
    // The rotation at 60 takes two floats, which brings the vertex to 68 bytes.
    layout.stride = 68;
    layout.position = 0, layout.texCoord = 12, layout.color = 28, layout.velocity = 44, layout.rotation = 60;
    return layout;
}

std::vector<float> floatsAt(const Vertices& bytes, const WEParticleVertexLayout& layout, std::int64_t vertex,
                            std::int64_t offset, int n) {
    // Copies the bytes out, so an offset needs no float alignment.
    std::vector<float> out(static_cast<std::size_t>(n));
    std::memcpy(out.data(), bytes.data() + vertex * layout.stride + offset,
                sizeof(float) * static_cast<std::size_t>(n));
    return out;
}

TEST(WESceneParticleVertices, SpritesWriteOneQuadPerParticleWithTheOverridesApplied) {
    // A rate of 0 with one instantaneous particle, no spread and no speed gives exactly one
    // particle of size 8, at rest at the emitter's origin.
    particletest::ParticleRun run(R"({"emitter": [{"name": "sphererandom", "distancemin": 0, "distancemax": 0,
                        "rate": 0, "instantaneous": 1, "origin": "1 2 3", "speedmin": 0, "speedmax": 0}],
                        "initializer": [{"name": "sizerandom", "min": 8, "max": 8}]})");
    run->emit(particletest::inputsWith(0.1f), 0.1f);
    ASSERT_EQ(run->count(), 1);
    WESceneParticleSystem::Group group;
    group.layout = fullVertex();
    group.ratio = 0.5f;
    const std::vector<WESceneParticleSystem::Feed> feeds{{run.simulation.get(), std::nullopt}};
    EXPECT_EQ(WESceneParticleSystem::quads(group, feeds, 1), 1);

    WEParticleOverrides overrides;
    overrides.size = 2;
    overrides.alpha = 0.5f;
    overrides.color = Float3{2, 0.5f, -1};  // clamped into 0..1
    Vertices bytes(static_cast<std::size_t>(4 * group.layout.stride));
    float area = 1000;
    ASSERT_EQ(WESceneParticleSystem::write(group, feeds, overrides, {}, std::nullopt, std::nullopt, 2, area,
                                           bytes.data(), static_cast<std::int64_t>(bytes.size())),
              1);
    // Half size 8 × 2 × 0.5 = 8; at 2 pixels a unit the cost is (2 × 8)² × 0.5.
    EXPECT_FLOAT_EQ(area, 1000 - 128);
    const Float3 at = particletest::positionOf(*run, 0);
    // Taken from the particle's own plane, so the expectation holds whatever alpha the emitter
    // starts with.
    const float alpha = particletest::planeValue(*run, WEParticleSimulation::alpha, 0) * 0.5f;
    const float corners[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(floatsAt(bytes, group.layout, k, 0, 3), (std::vector<float>{at.x, at.y, at.z})) << k;
        const auto tex = floatsAt(bytes, group.layout, k, 12, 4);
        EXPECT_EQ(tex[0], corners[k][0]);
        EXPECT_EQ(tex[1], corners[k][1]);
        EXPECT_EQ(tex[3], 8);
        EXPECT_EQ(floatsAt(bytes, group.layout, k, 28, 4), (std::vector<float>{1, 0.5f, 0, alpha})) << k;
    }

    // Invisible particles cost nothing; a trail sprite at rest is not drawn either.
    const struct {
        WEParticleSystem::Renderer renderer;
        float alpha, size;
    } hidden[] = {{WEParticleSystem::Sprite{}, 0, 1},
                  {WEParticleSystem::Sprite{}, 1, 0},
                  {WEParticleSystem::SpriteTrail{}, 1, 1}};
    // The three cases leave write() at different tests: zero alpha in colourOf, zero size at the
    // half-size check, and the missing speed at the trail check. None of them reaches the point
    // where the area is charged.
    for (const auto& h : hidden) {
        group.renderer = h.renderer;
        overrides.alpha = h.alpha, overrides.size = h.size;
        float left = 1000;
        EXPECT_EQ(WESceneParticleSystem::write(group, feeds, overrides, {}, std::nullopt, std::nullopt, 2, left,
                                               bytes.data(), static_cast<std::int64_t>(bytes.size())),
                  0);
        EXPECT_EQ(left, 1000);
    }
    // No room for a quad: nothing written.
    group.renderer = WEParticleSystem::Sprite{};
    overrides = {};
    // One byte short of a quad, so the division that works out the room rounds down to 0.
    EXPECT_EQ(WESceneParticleSystem::write(group, feeds, overrides, {}, std::nullopt, std::nullopt, 2, area,
                                           bytes.data(), 4 * group.layout.stride - 1),
              0);
}

TEST(WESceneParticleVertices, RibbonsFaceTheViewerAndStopWhenTheAreaRunsOut) {
    const WEParticleVertexLayout layout = fullVertex();
    // One segment of length 2 with half width 1, running from red at v 0 to green at v 1, so each
    // vertex shows which end it came from.
    const std::vector<WESceneParticleSystem::Point> points{{{0, 0, 0}, 1, {1, 0, 0, 1}, 0},
                                                           {{2, 0, 0}, 1, {0, 1, 0, 1}, 1}};
    Vertices bytes(static_cast<std::size_t>(8 * 4 * layout.stride));
    float area = 10;
    ASSERT_EQ(
        WESceneParticleSystem::ribbon(layout, points, {}, Float3{0, 0, -1}, std::nullopt, 1, area, 0, bytes.data(), 2),
        1);
    EXPECT_FLOAT_EQ(area, 6);  // length 2 × twice the half width 1
    // Facing -z along +x, the side points -y: vertex 0 at E - D, 1 at M - R, 2 at E + D, 3 at M + R.
    const struct {
        std::vector<float> position, texCoord, color;
    } expected[] = {{{0, 1, 0}, {0, 0, 0, 0}, {1, 0, 0, 1}},
                    {{2, 1, 0}, {0, 1, 0, 0}, {0, 1, 0, 1}},
                    {{0, -1, 0}, {1, 0, 0, 0}, {1, 0, 0, 1}},
                    {{2, -1, 0}, {1, 1, 0, 0}, {0, 1, 0, 1}}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(floatsAt(bytes, layout, k, 0, 3), expected[k].position) << k;
        EXPECT_EQ(floatsAt(bytes, layout, k, 12, 4), expected[k].texCoord) << k;
        EXPECT_EQ(floatsAt(bytes, layout, k, 28, 4), expected[k].color) << k;
        EXPECT_EQ(floatsAt(bytes, layout, k, 44, 4), (std::vector<float>{0, 0, 0, 0})) << k;
    }
    // The segment costs 4, more than the 3 available, so it is refused whole and the budget is not
    // touched.
    float short_ = 3;
    EXPECT_EQ(WESceneParticleSystem::ribbon(layout, points, {}, Float3{0, 0, -1}, std::nullopt, 1, short_, 0,
                                            bytes.data(), 2),
              0);
    EXPECT_EQ(short_, 3);
    // A single point has no segment to draw.
    EXPECT_EQ(
        WESceneParticleSystem::ribbon(layout, {points[0]}, {}, std::nullopt, std::nullopt, 1, area, 0, bytes.data(), 2),
        0);
    // Subdivided by length in pixels: 0.25 × 2 × 8 = 4 extra quads, capped by the subdivision.
    float plenty = 1e9f;
    // Three extra cuts and the segment's own quad make 4, well within the room for 8.
    EXPECT_EQ(WESceneParticleSystem::ribbon(layout, points, {}, Float3{0, 0, -1}, std::nullopt, 8, plenty, 3,
                                            bytes.data(), 8),
              4);
}

TEST(WESceneParticleVertices, WorldspaceAxesFollowTheObjectsInverse) {
    WESceneParticleSystem::Group group;
    group.orientation.worldspace = true;
    particles::Float4x4 turn;  // a quarter turn about z
    // Only the upper 2 × 2 part is set; the test relies on a default matrix having a non-zero (2,
    // 2), since a zero determinant would leave the axes unmapped.
    turn(0, 0) = 0, turn(0, 1) = -1, turn(1, 0) = 1, turn(1, 1) = 0;
    const auto turned = WESceneParticleSystem::basis(group, turn);
    // The turn takes x to y, so its inverse takes x to -y and y to x.
    EXPECT_NEAR(turned.right.y, -1, 1e-6);
    EXPECT_NEAR(turned.up.x, 1, 1e-6);
    // A group already in world space needs no mapping and gets its plain axes back.
    group.world = true;
    EXPECT_EQ(WESceneParticleSystem::basis(group, turn).right, (Float3{1, 0, 0}));
}

}  // namespace
}  // namespace vorlith
