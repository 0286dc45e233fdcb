/*
 * Checks the slot table: how slots are numbered, which base values they get, when a write counts
 * as a change, and how angles convert for scripts. The numbering test builds its slots from a
 * scene graph, and the others mostly place a few slots by hand so that each has a known index.
 * Base and live values are checked apart where it matters, because reseeding depends on the
 * difference between them.
 */
#include "scene/graph/WESceneGraph.h"
#include "scene/graph/WESceneLive.h"
#include "scene/graph/WESceneTestScenes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Kind = WESceneLive::Slot::Kind;
using Four = std::array<double, 4>;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;

WESceneGraph liveGraph(const std::vector<Json>& objects) {
    return WESceneGraph(sceneJSON(objects), WESceneValues(), false);
}

// Fills the three parallel lists without addObjects, so a slot's number is its place in the
// argument and objectCount stays 0. The base is taken before the slot is moved from.
WESceneLive liveWith(std::vector<WESceneLive::Slot> slots) {
    WESceneLive live;
    for (auto& slot : slots) {
        const auto value = WESceneLive::base(slot, WESceneValues());
        live.slots.push_back(std::move(slot));
        live.numbers.push_back(value);
        live.bases.push_back(value);
    }
    return live;
}

TEST(WESceneLiveSlots, ObjectSlotsNumberEveryObjectAndTheReservedOnes) {
    const WESceneGraph graph = liveGraph({{{"id", 1}, {"origin", "1 2 3"}, {"color", "1 0.5"}},
                                          {{"id", 2}, {"color", 0.5}, {"visible", false}},
                                          {{"id", 3}, {"angles", "3.14159 0 1.5"}}});
    WESceneLive live;
    live.addObjects(graph, WESceneValues(), 16);
    // Three objects and 16 reserved make 19, and eight slots each make 152.
    EXPECT_EQ(live.objectCount, 19);
    EXPECT_EQ(live.slots.size(), 152u);
    EXPECT_EQ(live.slot(2, "visible"), 22);
    EXPECT_EQ(live.slot(18, "visible"), 150);
    // Object 19 is one past the last, so the lookup falls back to the index, which is empty.
    EXPECT_EQ(live.slot(19, "visible"), std::nullopt) << "past the objects";
    EXPECT_TRUE(live.slotIndex.empty()) << "object slots are found by their row";

    struct Case {
        std::int64_t slot;
        Four base;
    } cases[] = {
        {0, {1, 2, 3, 0}},               // origin as written
        {1, {1, 1, 1, 0}},               // no scale: the fill
        {4, {1, 0.5, 1, 0}},             // two numbers: the third takes the fill
        {6, {1, 1, 1, 1}},               // no "visible": shown
        {8 + 4, {0.5, 0.5, 0.5, 0}},     // one number fills the vector
        {8 + 6, {0, 0, 0, 0}},           // hidden
        {16 + 2, {3.14159, 0, 1.5, 0}},  // angles keep their radians
        {16 + 0, {0, 0, 0, 0}},
        {16 + 7, {1, 1, 0, 0}},  // parallaxDepth
        {150, {1, 1, 1, 1}},     // a reserved object's "visible"
    };
    // Live and base values must start equal, or the first reseed could not tell a script's change
    // from a scene's.
    for (const Case& c : cases) {
        EXPECT_EQ(live.numbers[static_cast<std::size_t>(c.slot)], c.base) << c.slot;
        EXPECT_EQ(live.bases[static_cast<std::size_t>(c.slot)], c.base) << c.slot;
    }

    live.addObjects(liveGraph({}), WESceneValues(), 0);
    EXPECT_EQ(live.objectCount, 19) << "only an empty table takes objects";
    EXPECT_EQ(live.slots.size(), 152u);
    // The 152 object slots do not count against the limit.
    EXPECT_EQ(live.freeSlots(), 65536);

    // Object 17 is a reserved one, so its origin is slot 136 and its "visible" slot 142.
    live.assign(17, {{"origin", "4 5 6"}, {"visible", false}}, WESceneValues());
    EXPECT_EQ(live.numbers[8 * 17], (Four{4, 5, 6, 0}));
    EXPECT_EQ(live.bases[8 * 17 + 6], (Four{0, 0, 0, 0}));
}

TEST(WESceneLiveSlots, SetComparesTheKindsComponentsBitForBit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    WESceneLive live =
        liveWith({{0, "p", Kind::vec2, Json(), {0, 0, 0, 0}}, {0, "n", Kind::number, Json(), {0, 0, 0, 0}}});
    // The sevens lie outside the two components a vec2 uses. They must not cause a change, and
    // they survive a refused write, but the next accepted write replaces them.
    live.numbers[0] = {1, 2, 7, 7};
    EXPECT_FALSE(live.set(0, {1, 2, 0, 0}));
    EXPECT_EQ(live.numbers[0], (Four{1, 2, 7, 7}));
    EXPECT_TRUE(live.set(0, {1, 3, 0, 0}));
    EXPECT_EQ(live.numbers[0], (Four{1, 3, 0, 0}));

    // An ordinary comparison would call NaN different from itself and report a change on each
    // write, and would take -0.0 and 0.0 as the same.
    EXPECT_TRUE(live.set(1, {nan, 0, 0, 0}));
    EXPECT_FALSE(live.set(1, {nan, 0, 0, 0})) << "the same NaN again";
    EXPECT_TRUE(live.set(1, {0.0, 0, 0, 0}));
    EXPECT_TRUE(live.set(1, {-0.0, 0, 0, 0})) << "-0 differs from 0";
}

TEST(WESceneLiveSlots, ScriptsSeeDegreesAndWriteThemBack) {
    WESceneLive live = liveWith({{0, "angles", Kind::degrees, Json(), {0, 0, 0, 0}}});
    live.numbers[0] = {std::numbers::pi, 0, std::numbers::pi / 2, 0};
    const Four seen = live.mirrored(0);
    EXPECT_DOUBLE_EQ(seen[0], 180);
    EXPECT_DOUBLE_EQ(seen[2], 90);
    // The round trip goes through two rounded factors, so the results are compared to within a few
    // units in the last place.
    const Four back = live.fromMirror(0, seen);
    EXPECT_DOUBLE_EQ(back[0], std::numbers::pi);
    EXPECT_DOUBLE_EQ(back[2], std::numbers::pi / 2);
}

TEST(WESceneLiveSlots, ReseedMovesOnlyTheSlotsWhoseSceneValueMoved) {
    const Json bound = {{"user", "size"}, {"value", 2}};
    // With no user properties set, the bases come from the "value" entries: 2, 5 and true.
    WESceneLive live = liveWith({{0, "a", Kind::number, bound, {0, 0, 0, 0}},
                                 {0, "b", Kind::number, {{"user", "other"}, {"value", 5}}, {0, 0, 0, 0}},
                                 {0, "c", Kind::boolean, {{"user", "shown"}, {"value", true}}, {1, 0, 0, 0}}});
    live.numbers[1] = {9, 9, 9, 9};  // a script moved it

    WESceneValues values;
    values.user.insert_or_assign("size", WEValue::number(3));
    // The property now exists but resolves to the same 5, so slot 1 keeps the script's 9.
    values.user.insert_or_assign("other", WEValue::number(5));
    EXPECT_THAT(live.reseed(values), ElementsAre(0));
    EXPECT_EQ(live.numbers[0], (Four{3, 3, 3, 3}));
    EXPECT_EQ(live.numbers[1], (Four{9, 9, 9, 9})) << "its scene value stayed";

    values.user.insert_or_assign("shown", WEValue::boolean(false));
    // Slot 0 is not reported again, because its base was already raised to 3 by the first reseed.
    EXPECT_THAT(live.reseed(values), ElementsAre(2));
    EXPECT_EQ(live.numbers[2], (Four{0, 0, 0, 0}));
    // Nothing moved since the last call, so a repeated reseed must be silent.
    EXPECT_TRUE(live.reseed(values).empty());
}

TEST(WESceneLiveSlots, WriteReportsOnlyANewValue) {
    WESceneLive live;
    // The first write to a path counts as a change, as nothing was stored there before.
    EXPECT_TRUE(live.write(std::string("hi"), 0, "text"));
    EXPECT_FALSE(live.write(std::string("hi"), 0, "text"));
    EXPECT_TRUE(live.write(std::string("ho"), 0, "text"));
}

}  // namespace
}  // namespace vorlith
