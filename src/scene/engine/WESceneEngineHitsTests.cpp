/*
 * These tests check how the engine maps an output pixel to layers, and how queued buttons and
 * timeline events turn into calls for scripts. A test loads a scene from JSON, swaps in fake
 * scripts, and then writes layer matrices and other fields straight into the engine's record, so
 * the expected numbers can be worked out by hand. Hook sets have to be followed by the matching
 * prepare call before hits or events are asked for. Objects are named by their index in the scene
 * list, so the object with JSON id 1 is 0 in hooks, hits and calls.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "core/still/WESceneTestSupport.h"
#include "core/we/WEPuppetMesh.h"
#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/script/FakeWESceneScripts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorlith {
namespace {

using testing::scene::imageObject;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;

// A 100 × 100 canvas shown on a 200 × 200 output: the pixel (px, py) is the scene point
// (px / 2, 100 - py / 2).
constexpr WESceneEngineCore::OutputSize hitOutput{200, 200};

// The inverse of the mapping above, so tests can state points in scene units: (50, 45) becomes the
// pixel (100, 110). The y axis turns over because scene y grows upward and pixel y downward.
std::array<double, 2> pixelOf(double x, double y) { return {x * 2, (100 - y) * 2}; }

// The matrix m acts first and the shift after it, so a turn or stretch stays centred on the
// layer's own middle, which lands on (x, y). Entries 12 and 13 hold the shift because matrices are
// stored column by column.
WESceneMatrix translated(double x, double y, WESceneMatrix m = sceneIdentity()) {
    WESceneMatrix t = sceneIdentity();
    t[12] = x;
    t[13] = y;
    return t * m;
}

::testing::AssertionResult nearRegions(const std::vector<WESceneHitTest::Region>& found,
                                       const std::vector<WESceneHitTest::Region>& expected) {
    // A size mismatch makes this false before the loop starts, so the loop cannot index past the
    // shorter list. On failure the regions found are printed.
    bool same = found.size() == expected.size();
    for (std::size_t i = 0; same && i < found.size(); ++i)
        for (std::size_t k = 0; k < 4; ++k) same = same && std::fabs(found[i][k] - expected[i][k]) < 1e-9;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(found);
}

struct HitScene {
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
    std::shared_ptr<FakeWESceneScripts> scripts = std::make_shared<FakeWESceneScripts>();

    // The scripts are put into the record after loading, which is why tests can change hooks or
    // switch the fake off through the shared pointer later on.
    explicit HitScene(const std::vector<nlohmann::json>& objects) {
        item.scene(sceneJSON(objects));
        engine = item.load();
        engine->record().scripts = scripts;
    }
    WESceneEngineCore::Record& r() { return engine->record(); }
    // Both sets are replaced whole, so leaving out the second argument clears earlier press
    // listeners. The keys are hook bits, and prepareCursor has to run afterwards for the engine to
    // take up the new sets.
    void hook(std::set<std::int64_t> cursor, std::set<std::int64_t> presses = {}) {
        scripts->hooks[32] = cursor;
        scripts->hooks[128] = presses;
        engine->prepareCursor();
    }
    // The order of the hits is kept, since the tests compare it to check which layer lies on top.
    std::vector<std::int64_t> objectsAt(double x, double y) {
        std::vector<std::int64_t> out;
        for (const auto& hit : engine->cursorHits(pixelOf(x, y), hitOutput).hits) out.push_back(hit.object);
        return out;
    }
};

// The matrices are set by hand and the points mapped back on paper, so both the inverse mapping
// and the local coordinates are checked. Local points are measured from the layer's top-left
// corner with y downward, not from its middle.
TEST(WESceneEngineHits, RotatedScaledAndPerspectiveLayersAgainstWorkedAnswers) {
    HitScene scene({imageObject(1, "turned", {{"size", "20 10"}}), imageObject(2, "stretched", {{"size", "10 10"}}),
                    imageObject(3, "tilted", {{"size", "20 20"}})});
    auto& states = scene.r().states;
    // A quarter turn about z: (x, y) → (50 - y, 50 + x).
    states[0].world = translated(50, 50, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // Three times as wide, twice as tall around (20, 20).
    states[1].world = translated(20, 20, {3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // A perspective: (x, y) → (x / w + 70, y / w + 70) with w = 0.05 x + 1.
    states[2].world = translated(70, 70, {1, 0, 0, 0.05, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    scene.hook({0, 1, 2});

    struct Case {
        const char* name;
        double x, y;
        // The optional is what says "no hit". Object 0 is a real answer here, so a plain number
        // tested for zero would confuse the turned layer with a miss.
        std::optional<std::int64_t> object;
        std::array<double, 2> local;
    };
    const std::vector<Case> cases = {
        // World (50, 45) is local (-5, 0); from the top-left corner (-10, 5): (5, 5).
        {"turned, inside", 50, 45, 0, {5, 5}},
        {"turned, near a corner", 54, 42, 0, {2, 9}},
        {"turned, past its short side", 56, 50, std::nullopt, {}},
        {"stretched, near its corner", 34.5, 29.5, 1, {5 + 14.5 / 3, 0.25}},
        {"stretched, just outside", 36, 20, std::nullopt, {}},
        // x / (0.05 x + 1) = 5 gives x = 20 / 3, w = 4 / 3, y = 2 w = 8 / 3.
        {"tilted, inside", 75, 72, 2, {10 + 20.0 / 3, 10 - 8.0 / 3}},
        // x / (0.05 x + 1) = -18 gives x = -180 / 19, inside; -21 gives x beyond -10.
        {"tilted, near the far edge", 52, 70, 2, {10 - 180.0 / 19, 10}},
        {"tilted, past the far edge", 49, 70, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // The scene point must come back even when no layer is hit, so it is checked before the
        // cases split.
        const auto answer = scene.engine->cursorHits(pixelOf(c.x, c.y), hitOutput);
        EXPECT_NEAR(answer.world[0], c.x, 1e-9) << c.name;
        EXPECT_NEAR(answer.world[1], c.y, 1e-9) << c.name;
        if (!c.object) {
            EXPECT_TRUE(answer.hits.empty()) << c.name;
            continue;
        }
        // A fatal check, because the lines below read the first hit.
        ASSERT_EQ(answer.hits.size(), 1u) << c.name;
        EXPECT_EQ(answer.hits[0].object, *c.object) << c.name;
        EXPECT_NEAR(answer.hits[0].local[0], c.local[0], 1e-9) << c.name;
        EXPECT_NEAR(answer.hits[0].local[1], c.local[1], 1e-9) << c.name;
    }
}

// Low and high both span 30 to 70 and cover spans 45 to 55. The point (60, 60) therefore meets two
// layers, while (50, 50) meets cover as well.
TEST(WESceneEngineHits, OrderPropagationSolidityAndVisibility) {
    HitScene scene({imageObject(1, "low", {{"size", "40 40"}}), imageObject(2, "high", {{"size", "40 40"}}),
                    imageObject(3, "cover", {{"size", "10 10"}, {"disablepropagation", true}}),
                    nlohmann::json{{"id", 4}, {"name", "group"}, {"visible", false}},
                    imageObject(5, "inside", {{"size", "10 10"}, {"parent", 4}}),
                    imageObject(6, "glass", {{"size", "10 10"}, {"solid", false}})});
    auto& states = scene.r().states;
    for (std::size_t i : {0u, 1u, 2u}) states[i].world = translated(50, 50);
    states[4].world = translated(10, 10);
    states[5].world = translated(80, 80);
    // Cover (2) is left out on purpose: it must block the layers beneath it although no script
    // listens to it. The layers at 4 and 5 are hooked, so their misses come from the hidden parent
    // and the solid setting and not from a missing hook.
    scene.hook({0, 1, 4, 5});

    EXPECT_EQ(scene.objectsAt(60, 60), (std::vector<std::int64_t>{1, 0})) << "the later one first";
    EXPECT_TRUE(scene.objectsAt(50, 50).empty()) << "an unhooked layer that stops propagation hides both";
    EXPECT_TRUE(scene.objectsAt(10, 10).empty()) << "a hidden parent";
    EXPECT_TRUE(scene.objectsAt(80, 80).empty()) << "not solid";

    states[1].visible = false;
    EXPECT_EQ(scene.objectsAt(60, 60), (std::vector<std::int64_t>{1, 0})) << "its own visibility does not count";

    // The rank is indexed by object: object 0 gets 5, the highest, and object 1 gets 0. The order
    // is prepared again before the hits are read.
    scene.r().interaction.rank = std::vector<std::int64_t>{5, 0, 1, 2, 3, 4};
    scene.engine->prepareCursor();
    EXPECT_EQ(scene.objectsAt(60, 60), (std::vector<std::int64_t>{0, 1})) << "scripts put the first on top";

    // No prepareCursor follows, so a destroyed layer has to drop out of the hits at the very next
    // query.
    scene.r().interaction.destroyed.insert(0);
    EXPECT_EQ(scene.objectsAt(60, 60), (std::vector<std::int64_t>{1}));
}

// Press regions are rectangles of left, top, width and height in output pixels. Unlike a hit
// query, the call takes no output size, so the test puts one into the record first.
TEST(WESceneEngineHits, PressRegionsInOutputPixels) {
    HitScene scene({imageObject(1, "button", {{"size", "20 10"}}), imageObject(2, "huge", {{"size", "90 90"}}),
                    imageObject(3, "hidden", {{"size", "10 10"}})});
    auto& r = scene.r();
    r.states[0].world = translated(30, 80);
    r.states[1].world = translated(50, 50);
    r.states[2].world = translated(80, 20);
    r.states[2].visible = false;
    r.scriptOutput = hitOutput;
    // The hidden layer listens for presses too, yet one region is expected, so a layer that is not
    // shown must not claim part of the output.
    scene.hook({0, 2}, {0, 2});
    // (20, 75) … (40, 85) in the scene is (40, 30) … (80, 50) on the output.
    EXPECT_TRUE(nearRegions(scene.engine->pressRegions(), {{40, 30, 40, 20}}));

    // The huge layer covers 180 × 180 = 32400 of the 40000 output pixels, well over half, so the
    // button's region is the sole one left.
    scene.hook({0, 1}, {0, 1});
    EXPECT_TRUE(nearRegions(scene.engine->pressRegions(), {{40, 30, 40, 20}}))
        << "a region over half the output is left out";

    scene.scripts->isOff = true;
    EXPECT_TRUE(scene.engine->pressRegions().empty());
}

// A press and a release that both arrive before a step must still reach the scripts in order. The
// test then checks that the queue is used up, and that it stays bounded when nobody reads it.
TEST(WESceneEngineHits, ButtonsBecomeCursorCallsOnceAStep) {
    HitScene scene(std::vector<nlohmann::json>{imageObject(1, "button", {{"size", "20 10"}})});
    auto& r = scene.r();
    r.states[0].world = translated(30, 80);
    scene.hook({0});
    scene.engine->pointerButton(true, pixelOf(30, 80));
    scene.engine->pointerButton(false, pixelOf(30, 80));
    EXPECT_TRUE(scene.engine->interactionPending());
    const auto json = scene.engine->cursorCalls(hitOutput);
    ASSERT_TRUE(json);
    const auto calls = nlohmann::json::parse(*json);
    ASSERT_EQ(calls.size(), 5u);
    // Two button events give five calls. The held entry is 1 in the third call alone, which falls
    // between the press and the release.
    const std::vector<int> hooks{0, 2, 3, 4, 5}, held{0, 0, 1, 0, 0};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        // A row holds the hook, the object, the scene point, the local point, the output pixel,
        // the held state and a last entry that is null here. The pointer sits at the layer's
        // middle, so the local point is (10, 5) in a 20 × 10 layer.
        ASSERT_EQ(call.size(), 10u);
        EXPECT_EQ(call[0], hooks[i]);
        EXPECT_EQ(call[1], 0);
        EXPECT_NEAR(call[2].get<double>(), 30, 1e-9);
        EXPECT_NEAR(call[3].get<double>(), 80, 1e-9);
        EXPECT_NEAR(call[4].get<double>(), 10, 1e-9);
        EXPECT_NEAR(call[5].get<double>(), 5, 1e-9);
        EXPECT_EQ(call[6], 60.0);
        EXPECT_EQ(call[7], 40.0);
        EXPECT_EQ(call[8], held[i]);
        EXPECT_TRUE(call[9].is_null());
    }
    EXPECT_FALSE(scene.engine->interactionPending());
    EXPECT_FALSE(scene.engine->cursorCalls(hitOutput));

    // Seventy events are more than the queue takes. The surplus is dropped on arrival and the size
    // stops at maxButtons.
    for (int i = 0; i < 70; ++i) scene.engine->pointerButton(i % 2 == 0, pixelOf(30, 80));
    EXPECT_EQ(r.interaction.cursor.buttons.size(), WESceneCursor::maxButtons);
    EXPECT_FALSE(scene.engine->cursorCalls(std::nullopt));
    EXPECT_TRUE(r.interaction.cursor.buttons.empty()) << "no output drops what was queued";
}

}  // namespace
}  // namespace vorlith

namespace vorlith {
namespace {

// The slot, target and playhead are built by hand instead of loaded. The event itself is found in
// the slot's raw JSON, as the timeline object below carries just the rate, length and mode.
TEST(WESceneEngineHits, AnimationEventsFireFromAPlayheadThatKeptRunning) {
    HitScene scene(std::vector<nlohmann::json>{imageObject(1, "dial", {{"size", "10 10"}})});
    auto& r = scene.r();
    WESceneLive::Slot slot;
    slot.object = 0;
    slot.path = "alpha";
    slot.raw = nlohmann::json::parse(
        R"({"value":1,"animation":{"options":{"fps":30,"length":60,"mode":"loop","events":[{"frame":0,"name":"lap"}]}}})");
    r.live.slots.push_back(slot);
    WESceneScriptLayout::Target target;
    target.kind = WESceneScriptLayout::Target::Kind::timeline;
    // The index of the slot just pushed, so this line has to come after the push.
    target.slot = static_cast<std::int64_t>(r.live.slots.size()) - 1;
    WESceneTimeline timeline;
    timeline.fps = 30;
    timeline.length = 60;
    timeline.mode = WESceneTimeline::Mode::loop;
    target.timeline = timeline;
    r.scriptLayout.targets = {target};
    r.scriptLayout.heads = {WEScenePlayhead{true, 0, 0, 1}};

    scene.engine->prepareAnimationEvents();
    EXPECT_TRUE(r.interaction.timelineEvents.empty()) << "nobody listens yet";
    // Listeners are gathered when events are prepared, so adding the hook calls for a second
    // prepareAnimationEvents.
    scene.scripts->hooks[64] = {0};
    scene.engine->prepareAnimationEvents();
    ASSERT_EQ(r.interaction.timelineEvents.size(), 1u);

    // Stepped once a second, the 60-frame loop at 30 frames a second laps every second step.
    std::vector<std::optional<std::string>> steps;
    // The first step has no earlier time to compare with, so the event on frame 0 stays silent at
    // 0.0 and first fires at 2.0, when 60 frames have gone by.
    for (double t : {0.0, 1.0, 2.0, 3.0, 4.0}) steps.push_back(scene.engine->animationEventCalls(t));
    EXPECT_EQ(steps, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, R"([[0,"lap",0]])",
                                                              std::nullopt, R"([[0,"lap",0]])"}));

    // A seek (a new anchor) over the event gives nothing for that step.
    r.scriptLayout.heads[0] = WEScenePlayhead{true, 4.5, 1.0, 1};
    EXPECT_FALSE(scene.engine->animationEventCalls(6.5));
    // From the new anchor the playhead stands at 1.0 + 2.0 = 3.0 seconds at time 6.5 and at 4.0 at
    // time 7.5. That is the end of a second two-second lap, so the event fires again.
    EXPECT_EQ(scene.engine->animationEventCalls(7.5), R"([[0,"lap",0]])");
}

// The layer is centred on (30, 80) and mesh positions are relative to that centre. A hit carries a
// bone's name when the point also falls on a part of the mesh that the bone moves.
TEST(WESceneEngineHits, PuppetLayersNameTheBoneUnderThePointer) {
    HitScene scene(std::vector<nlohmann::json>{imageObject(1, "puppet", {{"size", "20 10"}})});
    auto& r = scene.r();
    r.states[0].world = translated(30, 80);
    scene.hook({0});
    // One triangle on the right half of the layer, moved by the bone "arm".
    using testing::still::MeshVertex;
    auto mesh = std::make_shared<WEPuppetMesh>(
        testing::still::puppetMesh({MeshVertex{}, MeshVertex{}, MeshVertex{}}, {0, 1, 2}));
    mesh->positions = {{0, -5}, {10, -5}, {10, 5}};
    mesh->bones = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    // The full weight of all three vertices goes to bone 0, so the triangle belongs to "arm"
    // alone.
    mesh->weights = {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    mesh->skeleton = WEPuppetSkeleton({{"arm", std::nullopt, {}}}, {}, {});
    WESceneDrawBuilder builder{WESceneDrawBuilder::Setup()};
    builder.meshOfObject[0] = mesh;
    // Index 5 has no entry in the builder's mesh map, which makes it the case that must be
    // skipped.
    scene.engine->keepHitBoxes({0, 5}, builder);
    ASSERT_EQ(r.interaction.hitBoxes.size(), 1u) << "objects without a mesh are left alone";

    // Three outcomes are told apart: no layer, a layer without a named bone, and the bone's name.
    const auto hit = [&](double x, double y) {
        const auto hits = scene.engine->cursorHits(pixelOf(x, y), hitOutput).hits;
        return hits.empty() ? std::string("(none)") : hits.front().hitBox.value_or("(no box)");
    };
    // The local point (5, 0) lies right on the triangle's slanted edge, from (0, -5) to (10, 5),
    // and has to count as on the bone.
    EXPECT_EQ(hit(35, 80), "arm");
    EXPECT_EQ(hit(25, 80), "(no box)") << "on the layer, off the bone";
    EXPECT_EQ(hit(60, 80), "(none)");
}

// Pending interaction keeps the engine stepping for work that can really be done, so the
// conditions are switched one by one: a created layer, a builder, not destroyed, scripts on.
TEST(WESceneEngineHits, MadeLayersWaitingForTheirDrawsKeepInteractionPending) {
    HitScene scene(std::vector<nlohmann::json>{imageObject(1, "back", {{"size", "20 10"}})});
    auto& r = scene.r();
    r.interaction.created = {0};
    EXPECT_FALSE(scene.engine->interactionPending()) << "no builder: nothing would build them";
    r.interaction.builder = std::make_shared<WESceneDrawBuilder>(WESceneDrawBuilder::Setup());
    EXPECT_TRUE(scene.engine->interactionPending());
    r.interaction.destroyed = {0};
    EXPECT_FALSE(scene.engine->interactionPending()) << "a destroyed layer is dropped, not built";
    r.interaction.destroyed.clear();
    scene.scripts->isOff = true;
    EXPECT_FALSE(scene.engine->interactionPending());
}

}  // namespace
}  // namespace vorlith
