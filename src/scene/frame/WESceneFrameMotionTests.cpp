/*
 * Checks the frame's camera and matrix arithmetic with hand-computed numbers, then runs playheads,
 * particles and object motion through a driver. The arithmetic tests call the free functions
 * directly. The others build a small scene, adjust the engine's record in the load hook, and
 * compare the record or the fakes after each call. Their steps build on one another, since frame
 * numbers, particle totals and stored states carry over from one call to the next.
 */
#include "scene/frame/WESceneFrameDriver.h"

#include "scene/frame/WESceneFrameTestSupport.h"
#include "scene/script/FakeWESceneScripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using testing::scene::FrameScene;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;
namespace frame = sceneframe;

// The canvas is fixed at 1920 × 1080, so its centre is (960, 540) in the expectations below.
WESceneCamera cameraOf(std::optional<WESceneCamera::Parallax> parallax, std::optional<WESceneCamera::Shake> shake) {
    WESceneCamera camera;
    camera.canvas = {1920, 1080};
    camera.parallax = parallax;
    camera.shake = shake;
    return camera;
}

TEST(WESceneFrameCamera, ShakeTargetSmoothingAndShift) {
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(frame::shake(cameraOf(std::nullopt, std::nullopt), 3), (frame::Vec2{0, 0}));
    // An infinite time would make the cosine and sine NaN, so it has to yield no shake.
    EXPECT_EQ(frame::shake(cameraOf(std::nullopt, WESceneCamera::Shake{1, 2, 1}), infinity), (frame::Vec2{0, 0}));
    // Amplitude 2 on a canvas 1080 high scales by 21.6; roughness 1 and 0.05 leave the
    // direction as it is.
    for (const double roughness : {1.0, 0.05}) {
        // Time 0.5 at speed 2 gives the angle 0.5 × 2 × 2 = 2. Roughness 1 cubes to exactly 1 and
        // 0.05 cubes to 0.000125, below the 0.001 limit, so neither rescales the vector.
        const auto v = frame::shake(cameraOf(std::nullopt, WESceneCamera::Shake{2, 2, roughness}), 0.5);
        EXPECT_DOUBLE_EQ(v[0], std::cos(2.0) * 21.6) << roughness;
        EXPECT_DOUBLE_EQ(v[1], std::sin(1.333 * 2.0) * 21.6) << roughness;
    }

    // The three parallax values are amount, delay and influence, in that order. Influence 1 makes
    // the focus follow the pointer fully.
    const auto full = cameraOf(WESceneCamera::Parallax{0.5, 0, 1}, std::nullopt);
    EXPECT_EQ(frame::focusTarget(full, {0, 0}, {0, 0}), (frame::Vec2{0, 1080}));
    // Both axes clamp: x = 2 becomes 1, and y = −1 flips to 2 and becomes 1 as well.
    EXPECT_EQ(frame::focusTarget(full, {2, -1}, {0, 0}), (frame::Vec2{1920, 1080}));
    // A centred pointer gives (960, 540), and the shake of (3, 4) is added on top.
    EXPECT_EQ(frame::focusTarget(full, {0.5, 0.5}, {3, 4}), (frame::Vec2{963, 544}));
    const auto half = cameraOf(WESceneCamera::Parallax{0.5, 0, 0.5}, std::nullopt);
    EXPECT_EQ(frame::focusTarget(half, {0.5, 0.5}, {0, 0}), (frame::Vec2{960, 540}));

    EXPECT_EQ(frame::smoothFocus(full, frame::Vec2{0, 0}, {100, 100}, 0.1), (frame::Vec2{100, 100}));  // delay 0
    // With delay 3 the rate is 10 × (1 − 3 / 3) = 0, so the focus stays where it was, however long
    // the step.
    const auto frozen = cameraOf(WESceneCamera::Parallax{0.5, 3, 1}, std::nullopt);
    EXPECT_EQ(frame::smoothFocus(frozen, frame::Vec2{0, 0}, {100, 100}, 0.1), (frame::Vec2{0, 0}));
    // Even a frozen focus takes the target at once when there is no earlier one to ease from.
    EXPECT_EQ(frame::smoothFocus(frozen, std::nullopt, {100, 100}, 0.1), (frame::Vec2{100, 100}));
    const auto slow = cameraOf(WESceneCamera::Parallax{0.5, 1.5, 1}, std::nullopt);
    EXPECT_EQ(frame::smoothFocus(slow, frame::Vec2{0, 0}, {100, 100}, 0), (frame::Vec2{0, 0}));
    // Delay 1.5 gives the rate 10 × (1 − 0.5) = 5, so 0.1 s covers about 39% of the way.
    const double a = 1 - std::exp(-0.1 * 5);
    EXPECT_DOUBLE_EQ(frame::smoothFocus(slow, frame::Vec2{0, 0}, {100, 100}, 0.1)[0], 100 * a);

    EXPECT_EQ(frame::parallaxOffset(full, {960, 540}, {1, 1}, {960, 540}), (frame::Vec2{0, 0}));
    // An origin 100 to the right of the focus, with amount 0.5 and depth 1, shifts by 50; the axis
    // that agrees with the focus does not shift.
    EXPECT_EQ(frame::parallaxOffset(full, {1060, 540}, {1, 1}, {960, 540}), (frame::Vec2{50, 0}));
    EXPECT_EQ(frame::focusPosition(full, {-5, 2160}), (frame::Vec2{0, 1}));
}

TEST(WESceneFrameMath, GuardedInversesAndProjections) {
    WESceneMatrix collapsed = sceneIdentity();
    // A zero x scale makes the determinant 0, and the NaN further down makes it NaN; the two cases
    // fail different parts of the guard.
    collapsed[0] = 0;
    EXPECT_EQ(frame::inverse(collapsed), sceneIdentity());
    collapsed[0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(frame::inverse(collapsed), sceneIdentity());
    // Combines unequal scales with a shift, so a swapped row and column in the inverse would show
    // up in the product.
    const WESceneMatrix moved = frame::translation(3, 4, 5) * frame::rect({0, 0, 2, 4});
    const WESceneMatrix product = moved * frame::inverse(moved);
    for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(product[k], sceneIdentity()[k], 1e-12) << k;

    const auto filled = frame::fill({0, 0, 100, 50});
    // The centre of the rectangle lands on the clip origin, and z = 0 lands at depth 0.5.
    EXPECT_EQ(frame::apply(filled, {50, 25, 0, 1}), (std::array<double, 4>{0, 0, 0.5, 1}));
    EXPECT_EQ(frame::fill({5, 0, 5, 10})[0], 0);  // no division by a zero width
    // The cover projection fills the output's height with the canvas and crops its width.
    const auto cover = frame::coverProjection({1920, 1080}, 1, {1000, 1000});
    // The ratios are 1000 / 1920 ≈ 0.52 and 1000 / 1080 ≈ 0.93. The larger one wins, so the canvas
    // edge at y = 1080 meets the clip edge exactly.
    EXPECT_DOUBLE_EQ(frame::apply(cover, {960, 1080, 0, 1})[1], 1);
    EXPECT_DOUBLE_EQ(frame::apply(cover, {960, 540, 0, 1})[0], 0);
    // 180 itself is already outside the open range of usable angles.
    EXPECT_EQ(frame::perspective({100, 100}, 180), sceneIdentity());
    // A rectangle of zero width has a singular 3 × 3 part, which must give the identity instead of
    // dividing by zero.
    const auto normal = frame::normalMatrix(frame::rect({0, 0, 0, 1}));
    EXPECT_EQ(normal[0][0], 1.0f);
    EXPECT_EQ(normal[1][1], 1.0f);
}

TEST(WESceneFramePlayheads, ScriptTimelinesWriteTheirSlotsWhileTheyPlayOrMoved) {
    FrameScene scene;
    scene.item.scene(sceneJSON({{{"id", 1}, {"name", "a"}, {"image", "models/a.json"}}}));
    // Two channels over 2 s: the first rises from 0 to 4, the second holds 10. The slot has four
    // components, so the last two belong to no channel.
    const Json property = {{"value", 0},
                           {"animation",
                            {{"options", {{"fps", 1}, {"length", 2}, {"mode", "loop"}}},
                             {"c0", Json::array({{{"frame", 0}, {"value", 0}}, {{"frame", 2}, {"value", 4}}})},
                             {"c1", Json::array({{{"frame", 0}, {"value", 10}}, {{"frame", 2}, {"value", 10}}})}}}};
    auto timeline = WESceneTimeline::make(property, 2);
    ASSERT_TRUE(timeline);
    auto host = std::make_shared<FakeWESceneScripts>();
    scene.load([&](WESceneEngineCore::Record& r) {
        // The graph is copied, changed and put back, so the one the record held before stays as it
        // was.
        auto graph = std::make_shared<WESceneGraph>(*r.graph);
        graph->scriptsApply = true;
        r.graph = graph;
        r.live.slots = {WESceneLive::Slot{-1, "x", WESceneLive::Slot::Kind::vec4, {}, {}}};
        // 7 and 8 are markers: they must survive each write, since the timeline covers just the
        // first two components.
        r.live.numbers = {{0, 0, 7, 8}};
        WESceneScriptLayout::Target target;
        target.slot = 0;
        target.timeline = *timeline;
        r.scriptLayout.targets = {target};
        r.scriptLayout.heads = {WEScenePlayhead{false, 0, 0, 1}};
        r.scripts = host;
        host->slotCount = 1;
        host->arrays["vals"] = {0, 0, 0, 0};
    });
    auto& r = scene.engine->record();
    auto& driver = *scene.driver;

    driver.advancePlayheads(1, false);  // stopped and not moved
    EXPECT_EQ(r.live.numbers[0], (std::array<double, 4>{0, 0, 7, 8}));
    // The flag makes a stopped playhead write its value too; without it the same call left the
    // slot alone.
    driver.advancePlayheads(1, true);
    EXPECT_EQ(r.live.numbers[0], (std::array<double, 4>{0, 10, 7, 8}));  // only two components
    // The scripts receive the whole slot, including the two components the timeline did not touch.
    EXPECT_EQ(host->arrays["vals"], (std::vector<double>{0, 10, 7, 8}));

    r.scriptLayout.heads[0] = {true, 0, 0, 1};
    // A loop of 2 s: −0.5 s plays at 1.5 s, halfway between frames 1 (1.997) and 2 (4).
    driver.advancePlayheads(-0.5, false);
    EXPECT_NEAR(r.live.numbers[0][0], 2.9985, 1e-9);
    EXPECT_EQ(r.live.numbers[0][1], 10);
    EXPECT_EQ(r.live.numbers[0][3], 8);
    // 3.5 s wraps to 1.5 s in the 2 s loop, so the value matches the one at −0.5 s. The result has
    // one number per channel, not four.
    const auto at = driver.headValue(0, {true, 0, 0, 1}, 3.5);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_NEAR(at[0], 2.9985, 1e-9);

    // A value equal to the current one writes nothing to the scripts.
    host->arrays["vals"] = {9, 9, 9, 9};
    driver.advancePlayheads(-0.5, false);
    EXPECT_EQ(host->arrays["vals"], (std::vector<double>{9, 9, 9, 9}));
}

// Follows one hidden and one visible system through five frames, checking when a simulation is
// made, how far it steps and which draws are marked as changed.
TEST(WESceneFrameParticles, VisibleSystemsStartWarmAndStepByTheirRate) {
    FrameScene scene;
    scene.item.scene(sceneJSON({{{"id", 1}, {"name", "a"}, {"image", "models/a.json"}, {"visible", false}},
                                {{"id", 2}, {"name", "b"}, {"image", "models/a.json"}}}));
    std::vector<std::shared_ptr<WESceneParticleSystem>> systems;
    for (std::int64_t object = 0; object < 2; ++object) {
        auto system = std::make_shared<WESceneParticleSystem>();
        system->object = object;
        system->particleTemplate = std::make_shared<WEParticleTemplate>();
        system->groups = {{scene.item.draw(object, object)}};
        systems.push_back(system);
    }
    systems[1]->overrides.rate = 2;
    scene.item.fake->plan.particles = systems;
    scene.item.fake->plan.draws = {scene.item.draw(0, 0), scene.item.draw(1, 1)};
    scene.load([](WESceneEngineCore::Record& r) {
        // Clears the simulations so that the first frame has to make them itself.
        for (auto& system : r.particles) system->simulation = nullptr;
    });
    auto& r = scene.engine->record();

    scene.frame(0);
    EXPECT_EQ(systems[0]->simulation, nullptr);  // hidden: not started
    ASSERT_NE(systems[1]->simulation, nullptr);
    auto& simulation = static_cast<FakeWESceneServices::Simulation&>(*systems[1]->simulation);
    // The visible system sits on object 1, hence the base plus 1.
    EXPECT_EQ(simulation.seed, WESceneEngineCore::particleSeedBase + 1);
    EXPECT_EQ(simulation.warmedWith, 0.0f);
    // Totals for the steps to come: 3 in the second frame, then 0 twice.
    simulation.totals = {3, 0, 0};

    scene.frame(0.05);
    // The first frame steps by 0, the second by 0.05 s × rate 2 = 0.1.
    EXPECT_THAT(simulation.steps,
                ElementsAre(std::pair<float, float>{0.0f, 0.0f}, std::pair<float, float>{0.1f, 0.1f}));
    EXPECT_EQ(r.changedAt[1], 2);
    scene.frame(0.05);  // a repeat frame steps nothing
    EXPECT_EQ(simulation.steps.size(), 2u);
    // The repeated frame counted as number 3, so this is number 4. The total is now 0 but was 3 at
    // the last step, which marks the draw once more.
    scene.frame(0.1);  // the last particles died: drawn once more
    EXPECT_EQ(r.changedAt[1], 4);
    // Both totals are 0 by now, so frame 5 leaves the mark at 4.
    scene.frame(0.15);
    EXPECT_EQ(r.changedAt[1], 4);
    // The hidden system's draw keeps its mark from the first frame, as it is skipped before any
    // stepping.
    EXPECT_EQ(r.changedAt[0], 1);
}

// Every frame tells the scripts whether each system they watch still emits or holds
// particles.
TEST(WESceneFrameParticles, ScriptsLearnEachFrameWhetherASystemIsStillLive) {
    FrameScene scene;
    scene.item.scene(sceneJSON({{{"id", 1}, {"name", "a"}, {"image", "models/a.json"}}}));
    auto system = std::make_shared<WESceneParticleSystem>();
    system->object = 0;
    system->particleTemplate = std::make_shared<WEParticleTemplate>();
    system->groups = {{scene.item.draw(0, 0)}};
    scene.item.fake->plan.particles = {system};
    scene.item.fake->plan.draws = {scene.item.draw(0, 0)};
    scene.item.fake->simulationsLive = true;
    scene.load([](WESceneEngineCore::Record& r) {
        using Kind = WESceneLive::Slot::Kind;
        r.live.slots = {WESceneLive::Slot{0, "instanceoverride.rate", Kind::number, {}, {}},
                        WESceneLive::Slot{0, "live", Kind::boolean, {}, {}}};
        // The live slot begins at 0, so the 1 expected after the first frame can come only from
        // the frame itself.
        r.live.numbers = {{1, 0, 0, 0}, {0, 0, 0, 0}};
        // Ties system 0 to slots 0 and 1, its rate and its live flag.
        r.scriptLayout.particleSlots = {{0, {0, 1}}};
        r.scriptLayout.roles.resize(2);
    });
    auto& r = scene.engine->record();
    ASSERT_TRUE(system->simulation);

    scene.frame(0);
    EXPECT_EQ(r.live.numbers[1][0], 1);
    // Stops the simulation directly; the next frame has to notice by itself.
    static_cast<FakeWESceneServices::Simulation&>(*system->simulation).live = false;
    scene.frame(0.05);
    EXPECT_EQ(r.live.numbers[1][0], 0) << "the system stopped";
}

}  // namespace
}  // namespace vorlith

namespace vorlith {
namespace {

TEST(WESceneFrameMotion, AVisibilityFlipMovesNothingButMarksTheObjectsDraws) {
    FrameScene scene;
    scene.item.scene(sceneJSON({{{"id", 1}, {"name", "a"}, {"image", "models/a.json"}, {"origin", "5 6 0"}},
                                {{"id", 2}, {"name", "b"}, {"image", "models/a.json"}}}));
    scene.item.fake->plan.draws = {scene.item.draw(0, 0), scene.item.draw(1, 1)};
    scene.item.fake->plan.steps = {scene.item.draw(0, 0), scene.item.draw(1, 1)};
    scene.load([](WESceneEngineCore::Record& r) {
        auto graph = std::make_shared<WESceneGraph>(*r.graph);
        graph->scriptsApply = true;
        r.graph = graph;
        r.drawsOfObject = {{0, {0}}, {1, {1}}};
        // Copies each object's own values from the states already drawn, so nothing differs until
        // the test changes something.
        r.own.clear();
        for (const auto& state : r.states) {
            r.own.push_back({state.origin, state.scale, state.angles, state.alpha, state.color, state.brightness,
                             state.visible, state.depth});
        }
    });
    auto& r = scene.engine->record();
    scene.frame(0);
    scene.frame(1);
    EXPECT_TRUE(scene.driver->move(1, 0, {0.5f, 0.5f}).empty());  // nothing changed: at once

    r.own[1].visible = false;
    // Listing the index matters as much as the new value: move looks at own values just for the
    // objects listed here.
    r.ownChanged = {1};
    EXPECT_TRUE(scene.driver->move(2, 0, {0.5f, 0.5f}).empty());
    EXPECT_TRUE(r.visibilityFlipped);
    EXPECT_EQ(r.visibilityAt[1], r.frameNumber);
    // Two frames have run and move does not count frames itself, so the flipped object's draw
    // carries 2 and the other keeps 1.
    EXPECT_THAT(r.changedAt, ElementsAre(1, 2));

    r.own[0].origin = {7, 6, 0};
    r.ownChanged = {0};
    // Moving x from 5 to 7 alters the world matrix, so this time the index is returned.
    EXPECT_THAT(scene.driver->move(3, 0, {0.5f, 0.5f}), ElementsAre(0));
    EXPECT_EQ(r.states[0].world[12], 7);
}

}  // namespace
}  // namespace vorlith
