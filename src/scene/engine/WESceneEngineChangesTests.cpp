/*
 * Checks how the engine carries out what scripts ask for: drawing order, destroyed layers and
 * particle controls. Each test builds a small loaded scene, then reaches into the engine's record
 * to plant slots, queued changes or a counting simulation, and calls the engine step under test
 * directly. Results are read in two places: the engine's live numbers and the fake host's `vals`
 * array, which stands for what the scripts see. Slots are laid out eight to an object and mirrored
 * as four doubles each, and the index arithmetic in the tests rests on that.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/engine/WESceneLiveTestSupport.h"
#include "scene/script/FakeWESceneScripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Kind = WESceneLive::Slot::Kind;
using RoleKind = WESceneScriptLayout::Role::Kind;
using Four = std::array<double, 4>;
using testing::scene::addLiveSlot;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;

// A simulation that counts what the controls ask of it.
class CountingSimulation final : public WESceneParticleRun {
public:
    void warm(const Inputs&, const std::function<bool()>&) override {}
    bool isLive() const override { return live; }
    void clear() override { ++clears; }
    // Lifts the stop, so a test that expects `stopped` after a restart fails if the engine sets
    // the flag too early.
    void restart() override {
        ++restarts;
        stopped = false;
    }
    bool live = true;
    int clears = 0, restarts = 0;
};

// Five objects, the first bound to a user property; every object has its eight slots and a
// host that mirrors slots; objects 0 and 1 draw one step each.
struct ChangesScene {
    // Declared before the engine, so it is made first and destroyed last.
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
    std::shared_ptr<FakeWESceneScripts> host = std::make_shared<FakeWESceneScripts>();

    ChangesScene() {
        item.projectJSON({{"general", {{"properties", {{"show", {{"type", "bool"}, {"value", true}}}}}}}});
        item.scene(sceneJSON({{{"id", 1}, {"visible", {{"user", "show"}, {"value", true}}}},
                              {{"id", 2}},
                              {{"id", 3}},
                              {{"id", 4}},
                              {{"id", 5}}}));
        item.fake->plan.draws = {item.draw(0, 0), item.draw(1, 1)};
        // The same two draws serve as the top-level steps, which gives the order test something to
        // sort.
        item.fake->plan.steps = {item.fake->plan.draws[0], item.fake->plan.draws[1]};
        engine = item.load();
        auto& r = engine->record();
        // The live slots must exist before the roles and the host's array are sized from their
        // count.
        r.live.addObjects(*r.graph, r.values, 0);
        for (std::size_t k = 0; k < r.live.slots.size(); ++k)
            r.scriptLayout.roles.push_back({RoleKind::object, static_cast<std::int64_t>(k % 8), 0});
        host->slotCount = static_cast<std::int64_t>(r.live.slots.size());
        // The filler 9 is a value the tests never expect the engine to write, so a slot that still
        // reads 9 was not mirrored.
        host->arrays["vals"] = std::vector<double>(static_cast<std::size_t>(host->slotCount) * 4, 9.0);
        r.scripts = host;
    }
    const std::vector<double>& mirror() { return host->arrays["vals"]; }
};

// Each case applies its lists one after another to a fresh scene. An absent rank in the table
// means the engine stored nothing at all, which is stricter than storing the index order.
TEST(WESceneEngineChanges, OrdersApplyOnlyWhenWholeAndNew) {
    const struct {
        std::vector<std::vector<std::int64_t>> lists;
        std::optional<std::vector<std::int64_t>> rank;
    } cases[] = {
        {{{3, 1}}, std::vector<std::int64_t>{2, 1, 3, 0, 4}},
        {{{0, 1, 2, 3, 4}}, std::nullopt},  // the identity leaves the rank absent
        {{{1, 1}}, std::nullopt},
        {{{7}}, std::nullopt},
        {{{-1}}, std::nullopt},
        {{{3, 1}, {2}}, std::vector<std::int64_t>{3, 2, 0, 1, 4}},  // 2 first, the rest as before
    };
    for (const auto& c : cases) {
        ChangesScene scene;
        auto& r = scene.engine->record();
        for (const auto& list : c.lists) scene.engine->applyOrder(list);
        EXPECT_EQ(r.interaction.rank, c.rank) << ::testing::PrintToString(c.lists);
    }

    ChangesScene scene;
    auto& r = scene.engine->record();
    // Both fields are set to the opposite of what is expected, so the checks below show that
    // `applyOrder` itself changed them.
    r.uniformsSize = std::array<std::int64_t, 2>{10, 10};
    r.shownChanged = false;
    // The ranks become {1, 0, 2, 3, 4}, so the step of object 1 gets key 0 and moves ahead of the
    // step of object 0.
    scene.engine->applyOrder({1, 0});
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(std::get<WESceneDraw>(r.steps[0]).object, 1) << "the steps follow the new order";
    EXPECT_FALSE(r.uniformsSize);
    EXPECT_TRUE(r.shownChanged);
}

// Writes the scripts make to a layer they destroyed earlier in the same run are refused:
// its text stays, and its slot keeps its value, told to the scripts again.
TEST(WESceneEngineChanges, WritesToADestroyedLayerAreRefused) {
    using Kind = WESceneScripts::Change::Kind;
    ChangesScene scene;
    auto& r = scene.engine->record();
    // Eight slots to an object and alpha fourth among them: 8 * 2 + 3 = 19.
    const std::int64_t alpha = 8 * 2 + 3;  // object 2's alpha
    const Four before = r.live.numbers[static_cast<std::size_t>(alpha)];
    // Queued first because changes are applied in order; the writes that follow then meet a layer
    // already destroyed.
    scene.host->queued.push_back({Kind::destroyed, 0, {0, 0, 0, 0}, 2, "", "", {}, {}});
    scene.host->queued.push_back({Kind::string, 0, {0, 0, 0, 0}, 2, "text", "after", {}, {}});
    // The object field is -1 here, so the engine has to find the destroyed owner from the slot
    // number alone.
    scene.host->queued.push_back({Kind::slot, alpha, {0.25, 0, 0, 0}, -1, "", "", {}, {}});
    scene.host->queued.push_back({Kind::string, 0, {0, 0, 0, 0}, 3, "text", "kept", {}, {}});
    scene.engine->takeScriptChanges();
    EXPECT_FALSE(r.textStrings.contains(2));
    EXPECT_EQ(r.textStrings[3]["text"], "kept") << "a live layer's write still lands";
    EXPECT_EQ(r.live.numbers[static_cast<std::size_t>(alpha)], before);
    // Compared in mirrored form, since the scripts' copy may differ from the live number. The
    // slot's first double is at 4 * 19 = 76 and would still read 9 had nothing been written back.
    const auto mirrored = r.live.mirrored(alpha);
    EXPECT_EQ(scene.mirror()[4 * alpha], mirrored[0]) << "the refused slot is written back";
}

TEST(WESceneEngineChanges, ADestroyedLayerStaysHiddenAndTheScriptsSeeIt) {
    ChangesScene scene;
    auto& r = scene.engine->record();
    // Destroyed out of order, and with an index the scene lacks; the record's set gives back 0 and
    // 4 in ascending order.
    scene.host->queued.push_back({WESceneScripts::Change::Kind::destroyed, 0, {0, 0, 0, 0}, 4, "", "", {}, {}});
    scene.host->queued.push_back({WESceneScripts::Change::Kind::destroyed, 0, {0, 0, 0, 0}, 0, "", "", {}, {}});
    scene.host->queued.push_back({WESceneScripts::Change::Kind::destroyed, 0, {0, 0, 0, 0}, 99, "", "", {}, {}});
    scene.engine->takeScriptChanges();
    EXPECT_THAT(r.interaction.destroyed, ElementsAre(0, 4)) << "an unknown object is not recorded";
    // Visibility is the slot at offset 6, so object 4 has slot 38 and its mirror begins at 152.
    EXPECT_EQ(r.live.numbers[8 * 4 + 6], (Four{0, 0, 0, 0}));
    EXPECT_EQ(scene.mirror()[4 * (8 * 4 + 6)], 0) << "mirrored as false";
    EXPECT_EQ(scene.mirror()[4 * (8 * 3 + 6)], 9) << "others untouched";

    // The user property that shows object 0 changes: it stays hidden.
    scene.engine->setUserProperties({{"show", WEValue::boolean(false)}});
    // The property is true by default, so it has to pass through false for this call to be a real
    // change that could show object 0 again.
    scene.engine->setUserProperties({{"show", WEValue::boolean(true)}});
    EXPECT_EQ(r.live.numbers[6], (Four{0, 0, 0, 0}));
}

// Each case gives the control value last acted on and the one now in the slot. In "stop",
// component 1 goes from 0 to 1, which clears once; component 0 is 0, which stops; and the count
// stays at 5, which requests nothing.
TEST(WESceneEngineChanges, ControlSlotsStartStopAndFeedTheirSimulation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        Four seen;
        Four now;
        // Serves for restarts as well, since the engine always calls the two together.
        int clears;
        bool stopped;
        std::int64_t requested;
    } cases[] = {
        {"emit 5", {1, 0, 0, 0}, {1, 0, 5, 0}, 0, false, 5},
        {"emit capped", {1, 0, 0, 0}, {1, 0, 250000, 0}, 0, false, 100000},
        {"stop", {1, 0, 5, 0}, {0, 1, 5, 0}, 1, true, 0},
        {"a NaN stop counter restarts", {1, 0, 0, 0}, {1, nan, 0, 0}, 1, false, 0},
        {"a NaN keeps playing", {1, 0, 0, 0}, {nan, 0, 0, 0}, 0, false, 0},
        {"the counter going down asks for nothing", {1, 0, 9, 0}, {1, 0, 3, 0}, 0, false, 0},
    };
    for (const auto& c : cases) {
        ChangesScene scene;
        auto& r = scene.engine->record();
        // The slot is created already holding the new value, so no script write is needed before
        // the controls are applied.
        const auto control =
            addLiveSlot(*scene.engine, 2, "particle.control", Kind::vec4, RoleKind::particle, 0, c.now);
        const auto live =
            addLiveSlot(*scene.engine, 2, "particle.live", Kind::number, RoleKind::other, 0, {1, 1, 1, 1});
        // The order of the pair matters: the engine reads the control slot from `first` and the
        // live slot from `second`.
        r.scriptLayout.particleSlots[0] = {control, live};
        auto system = std::make_shared<WESceneParticleSystem>();
        system->object = 2;
        auto simulation = std::make_shared<CountingSimulation>();
        system->simulation = simulation;
        r.particles = {system};
        r.interaction.controlsSeen[0] = c.seen;
        // System 5 has no entry in `particleSlots`, so it must vanish from the set and not wait.
        r.interaction.controlsChanged = {0, 5};
        scene.engine->applyParticleControls();
        EXPECT_EQ(simulation->clears, c.clears) << c.name;
        EXPECT_EQ(simulation->restarts, c.clears) << c.name;
        EXPECT_EQ(simulation->stopped, c.stopped) << c.name;
        EXPECT_EQ(simulation->requested, c.requested) << c.name;
        EXPECT_TRUE(r.interaction.controlsChanged.empty()) << c.name << ": a system without slots is dropped";
    }
}

// Follows one system from before its simulation exists, through taking over the controls, to
// reporting that it has died down.
TEST(WESceneEngineChanges, ASimulationMadeLaterTakesTheControlsAndLivenessIsReported) {
    ChangesScene scene;
    auto& r = scene.engine->record();
    const auto control =
        addLiveSlot(*scene.engine, 2, "particle.control", Kind::vec4, RoleKind::particle, 0, {0, 0, 3, 0});
    const auto live = addLiveSlot(*scene.engine, 2, "particle.live", Kind::number, RoleKind::other, 0, {1, 1, 1, 1});
    // The fixture sized the host for the object slots only. The two added slots need room in the
    // array, because `refreshParticleLive` mirrors the live slot.
    scene.host->slotCount += 2;
    scene.host->arrays["vals"].resize(static_cast<std::size_t>(scene.host->slotCount) * 4, 9.0);
    r.scriptLayout.particleSlots[0] = {control, live};
    auto system = std::make_shared<WESceneParticleSystem>();
    system->object = 2;
    r.particles = {system};
    r.interaction.controlsChanged = {0};
    scene.engine->applyParticleControls();
    EXPECT_THAT(r.interaction.controlsChanged, ElementsAre(0)) << "waits for its simulation";

    auto simulation = std::make_shared<CountingSimulation>();
    system->simulation = simulation;
    // Nothing has been seen for this system yet, so the count starts from 0 and the slot's 3 is
    // requested in full; component 0 is 0, so it starts out stopped.
    scene.engine->startControls(0, simulation);
    EXPECT_TRUE(simulation->stopped);
    EXPECT_EQ(simulation->requested, 3);
    // The system is still in the waiting set, but its value now equals the one seen: 3 - 3
    // requests nothing, and the equal component 1 clears nothing.
    scene.engine->applyParticleControls();
    EXPECT_EQ(simulation->requested, 3) << "applied once";
    EXPECT_EQ(simulation->clears, 0);

    // The slot begins at 1 and the simulation is live, so this call has nothing to change; the
    // next one, after `live` is turned off, has to write.
    scene.engine->refreshParticleLive();
    EXPECT_EQ(r.live.numbers[static_cast<std::size_t>(live)][0], 1);
    simulation->live = false;
    scene.engine->refreshParticleLive();
    // All four components are checked, because the engine writes the answer to each of them and
    // not just to the first.
    EXPECT_EQ(r.live.numbers[static_cast<std::size_t>(live)], (Four{0, 0, 0, 0}));
    EXPECT_EQ(scene.mirror()[static_cast<std::size_t>(4 * live)], 0) << "the scripts see false";
}

}  // namespace
}  // namespace vorlith
