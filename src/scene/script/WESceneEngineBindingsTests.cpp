/*
 * Checks how the engine core reads live slot values, decides whether scripts read the pointer,
 * starts the bindings of script-made layers, finds layers that hold referenced ones, and lets go
 * of its script host. BoundScene loads a small scene, gives it live slots and attaches a fake host
 * after the load; Waiting extends it with two queued bindings. The tests then alter the engine's
 * record or the fake host directly, call one engine method, and compare the record and the calls
 * the fake noted. Object numbers here are positions in the scene, counted from 0, not the ids in
 * its JSON.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/engine/WESceneLiveTestSupport.h"
#include "scene/script/FakeWESceneScripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Kind = WESceneLive::Slot::Kind;
using Role = WESceneScriptLayout::Role::Kind;
using Override = std::optional<std::variant<double, std::string>>;
using testing::scene::addLiveSlot;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;

// Sets just the three fields bindingsChanged and startCreatedBindings look at; the others keep
// their defaults.
WESceneScripts::Binding boundTo(std::int64_t index, std::int64_t object, std::int64_t source) {
    WESceneScripts::Binding binding;
    binding.index = index;
    binding.object = object;
    binding.source = source;
    return binding;
}

// A source output that differs from a default one in nothing but mentionsInput, the flag
// bindingsChanged searches for.
WEScriptTransform::Output readsInput(bool reads) {
    WEScriptTransform::Output output;
    output.mentionsInput = reads;
    return output;
}

// Three plain objects, the second with scene instance overrides, each with its eight own
// slots; a scripts host that has every binding of the layout.
struct BoundScene {
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
    std::shared_ptr<FakeWESceneScripts> host = std::make_shared<FakeWESceneScripts>();

    // The record can be filled only after item.load() has returned the engine, so the steps here
    // must keep their order.
    explicit BoundScene(const std::function<void(WESceneEngineCore::Services&)>& services = {}) {
        // Captured by value, because item keeps this callback and may outlive the constructor's
        // argument.
        item.adjust = [services](WESceneEngineCore::Arguments& arguments) {
            // The default argument is an empty std::function, and calling one throws.
            if (services) services(*arguments.services);
        };
        // The object with id 2 stands at position 1, so the override tests ask for object 1.
        item.scene(sceneJSON(
            {{{"id", 1}}, {{"id", 2}, {"instanceoverride", {{"count", 5}, {"colorn", "1 1 1"}}}}, {{"id", 3}}}));
        engine = item.load();
        auto& r = engine->record();
        r.live.addObjects(*r.graph, r.values, 0);
        // One role for each live slot, so this has to follow addObjects, which makes the slots.
        r.scriptLayout.roles.resize(r.live.slots.size());
        // The fake joins after the load, so the calls it records come from what a test does next.
        r.scripts = host;
    }
    WESceneEngineCore::Record& record() { return engine->record(); }
    // Binding i on object i of source i, which the host runs.
    void bind(const std::vector<WESceneScriptOutput>& outputs) {
        auto& r = record();
        // The outputs are replaced but the bindings below are appended, so a second call on one
        // scene would list bindings twice.
        r.scriptOutputs = outputs;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const auto binding =
                boundTo(static_cast<std::int64_t>(i), static_cast<std::int64_t>(i), static_cast<std::int64_t>(i));
            r.scriptLayout.bindings.push_back(binding);
            // Registered under the binding's own index, because bindingsChanged passes over a
            // binding its host does not contain.
            host->bindings[binding.index] = binding;
        }
    }
};

TEST(WESceneLiveReads, OwnValuesBloomAndOverridesAsTheSlotsHoldThem) {
    BoundScene scene;
    auto& r = scene.record();
    // Object 2 owns slots 16 to 23.
    for (std::size_t k = 0; k < 8; ++k) r.live.numbers[16 + k] = {10.0 + k, 20.0 + k, 30.0 + k, 40.0 + k};
    // Slot 22 is 16 + 6, the visible slot. A fraction shows that whatever differs from 0 counts as
    // visible, not just 1.
    r.live.numbers[22] = {0.25, 0, 0, 0};
    const WESceneGraph::Own own = scene.engine->ownValue(2);
    // Slot 16 + k holds 10 + k, 20 + k, 30 + k and 40 + k, so each expected number names its slot:
    // the scale 11, 21, 31 comes from slot 17. Triples take the first three numbers, depth the
    // first two of slot 23.
    EXPECT_EQ(own.origin, (std::array<double, 3>{10, 20, 30}));
    EXPECT_EQ(own.scale, (std::array<double, 3>{11, 21, 31}));
    EXPECT_EQ(own.angles, (std::array<double, 3>{12, 22, 32}));
    EXPECT_EQ(own.alpha, 13);
    EXPECT_EQ(own.color, (std::array<double, 3>{14, 24, 34}));
    EXPECT_EQ(own.brightness, 15);
    EXPECT_TRUE(own.visible) << "0.25 is not 0";
    EXPECT_EQ(own.depth, (std::array<double, 2>{17, 27}));
    EXPECT_EQ(scene.engine->ownValue(1), WESceneGraph::Own()) << "its neighbour is untouched";

    struct Bloom {
        std::optional<double> bloom, strength;
        bool on;
    };
    // A missing slot doesn't switch bloom off, while a 0 in either slot does: a strength of 2
    // cannot outweigh bloom 0, and bloom 1 cannot outweigh strength 0.
    for (const Bloom& c : std::vector<Bloom>{{std::nullopt, std::nullopt, true},
                                             {0, 2, false},
                                             {1, 0, false},
                                             {std::nullopt, 0.5, true},
                                             {1, std::nullopt, true}}) {
        // A new scene for each case, so that slots added for one case don't decide the next.
        BoundScene bloomScene;
        auto& engine = *bloomScene.engine;
        if (c.bloom) addLiveSlot(engine, -1, "bloom", Kind::boolean, Role::bloom, 0, {*c.bloom, 0, 0, 0});
        if (c.strength) addLiveSlot(engine, -1, "bloomstrength", Kind::number, Role::bloom, 0, {*c.strength, 0, 0, 0});
        // In the failure message -1 stands for a slot the case left out.
        EXPECT_EQ(engine.liveBloomOn(), c.on) << c.bloom.value_or(-1) << " " << c.strength.value_or(-1);
    }

    // The scene overrides count and colorn; scripts touched alpha; size is neither.
    const auto colorn =
        addLiveSlot(*scene.engine, 1, "instanceoverride.colorn", Kind::vec3, Role::override, 0, {1, 0.5, 2, 0});
    const auto count =
        addLiveSlot(*scene.engine, 1, "instanceoverride.count", Kind::number, Role::override, 0, {3, 0, 0, 0});
    const auto alpha =
        addLiveSlot(*scene.engine, 1, "instanceoverride.alpha", Kind::number, Role::override, 0, {0.75, 0, 0, 0});
    // This slot has a value, so an empty answer for size proves that having a slot is not enough.
    addLiveSlot(*scene.engine, 1, "instanceoverride.size", Kind::number, Role::override, 0, {9, 0, 0, 0});
    (void)colorn;
    (void)count;
    // The scene's JSON does not override alpha, so this entry alone makes the reader answer for
    // it.
    r.interaction.touchedOverrides.insert(alpha);
    const auto reader = scene.engine->liveOverride(1);
    // A colour comes back as text with a fraction on each whole number, the form scene JSON uses
    // for vectors; a single number comes back as a double.
    EXPECT_EQ(reader("colorn"), Override(std::string("1.0 0.5 2.0")));
    EXPECT_EQ(reader("count"), Override(3.0));
    EXPECT_EQ(reader("alpha"), Override(0.75)) << "touched by a script";
    EXPECT_EQ(reader("size"), Override()) << "neither overridden nor touched";
    EXPECT_EQ(reader("speed"), Override()) << "no slot";
}

TEST(WESceneBindingsChanged, ThePointerIsReadOnlyByRunningBindingsThatMentionTheInput) {
    const WESceneScriptOutput unavailable = WESceneScriptsUnavailable("no");
    struct Case {
        const char* name;
        std::function<void(BoundScene&)> change;
        bool reads;
    };
    // The first case is the working baseline; each later one breaks a single condition of it, so a
    // failure points at one check in bindingsChanged.
    const std::vector<Case> cases = {
        {"a running binding reads the input", [](BoundScene&) {}, true},
        {"scripts off", [](BoundScene& s) { s.host->isOff = true; }, false},
        {"scripts released", [](BoundScene& s) { s.host->released = true; }, false},
        {"the reader failed", [](BoundScene& s) { s.host->failed[1] = "stopped"; }, false},
        {"the reader retired", [](BoundScene& s) { s.host->retired.insert(1); }, false},
        {"the host lacks the reader", [](BoundScene& s) { s.host->bindings.erase(1); }, false},
        {"its source is out of range", [](BoundScene& s) { s.record().scriptLayout.bindings[1].source = 7; }, false},
    };
    for (const Case& c : cases) {
        // Declared before the scene, because the service below keeps a reference to it for as long
        // as the engine may call it.
        int prepared = 0;
        BoundScene scene([&](WESceneEngineCore::Services& services) {
            services.bindingsChanged = [&](WESceneEngineCore&) { ++prepared; };
        });
        // The reader is binding 1, so the search has to go past a running binding that does not
        // read the input. When the reader is ruled out, it also has to pass the unavailable
        // source.
        scene.bind({readsInput(false), readsInput(true), unavailable});
        // Starts at the opposite of the expected value, so a call that left the flag alone would
        // fail.
        scene.record().scriptsReadPointer = !c.reads;
        c.change(scene);
        scene.engine->bindingsChanged();
        EXPECT_EQ(scene.record().scriptsReadPointer, c.reads) << c.name;
        EXPECT_EQ(prepared, 1) << c.name << ": the cursor and the animation events are prepared again";
    }

    BoundScene unavailableOnly;
    unavailableOnly.bind({unavailable});
    unavailableOnly.engine->bindingsChanged();
    EXPECT_FALSE(unavailableOnly.record().scriptsReadPointer) << "a source that didn't transform reads nothing";

    BoundScene noHost;
    noHost.record().scripts = nullptr;
    noHost.record().scriptsReadPointer = true;
    noHost.engine->bindingsChanged();
    // The flag keeps the true set above, because bindingsChanged returns before it writes
    // anything.
    EXPECT_TRUE(noHost.record().scriptsReadPointer) << "without scripts nothing is recomputed";
}

// Two made layers' bindings waiting: object 1's on source 1 (reads the input), object 2's
// on source 2; the scene's own binding 0 runs already.
struct Waiting : BoundScene {
    // The slot number of object 1's alpha, which the host's first run changes.
    std::int64_t alpha = 0;
    Waiting() {
        auto& r = record();
        // Leaves one output in the record, so the two waiting sources will land at positions 1 and
        // 2, as their bindings expect.
        bind({readsInput(false)});
        const auto first = boundTo(1, 1, 1);
        const auto second = boundTo(2, 2, 2);
        // The layout lists both bindings before they start. Until then bindingsChanged skips them,
        // as the host lacks them and their sources lie past the single output.
        r.scriptLayout.bindings.push_back(first);
        r.scriptLayout.bindings.push_back(second);
        r.interaction.createdBindings = {first, second};
        r.interaction.createdSources = {"one", "two"};
        host->sourceOutputs["one"] = readsInput(true);
        alpha = *r.live.slot(1, "alpha");
        WESceneScripts::Change change;
        change.slot = alpha;
        change.value = {0.5, 0, 0, 0};
        // The fake hands this change over when bindings are added, in place of a script's first
        // run.
        host->changesAtAdd = {change};
        // The time that startCreatedBindings compares with the host's pausedUntil.
        r.scriptTime = 4;
    }
};

TEST(WESceneStartCreatedBindings, BindingsStartOnceTheHostMayRunAndTheirFirstRunIsTaken) {
    Waiting scene;
    auto& r = scene.record();
    // Leaves object 2's binding queued but no longer wanted; its source stays queued too.
    r.interaction.destroyed.insert(2);
    r.scriptsReadPointer = false;
    scene.engine->startCreatedBindings();

    ASSERT_EQ(scene.host->addCalls.size(), 1u);
    const auto& call = scene.host->addCalls[0];
    ASSERT_EQ(call.bindings.size(), 1u) << "object 2 was destroyed before its bindings started";
    EXPECT_EQ(call.bindings[0].index, 1);
    // The source of the dropped binding is still sent: leaving it out would shift the positions by
    // which bindings find their sources.
    EXPECT_THAT(call.sources, ElementsAre("one", "two"));
    EXPECT_EQ(call.inputs.time, 4);
    EXPECT_TRUE(r.interaction.createdBindings.empty());
    EXPECT_TRUE(r.interaction.createdSources.empty());
    // One output from the scene itself plus one each for "one" and "two".
    ASSERT_EQ(r.scriptOutputs.size(), 3u) << "one output per source, after the scene's own";
    EXPECT_TRUE(std::get<WEScriptTransform::Output>(r.scriptOutputs[1]).mentionsInput);
    EXPECT_TRUE(r.scriptsReadPointer);
    EXPECT_TRUE(r.dependsOnPointer);
    EXPECT_EQ(r.live.numbers[static_cast<std::size_t>(scene.alpha)][0], 0.5) << "the first run's change applied";
    // The guard in startCreatedBindings resets this on leaving; left set, it would block later
    // starts.
    EXPECT_FALSE(r.interaction.startingBindings);

    // An empty queue does not stop the call from reaching the host, so a second call is recorded,
    // with nothing in it.
    scene.engine->startCreatedBindings();
    EXPECT_EQ(scene.host->addCalls.size(), 2u);
    EXPECT_TRUE(scene.host->addCalls[1].bindings.empty()) << "dropped bindings never come back";
}

TEST(WESceneStartCreatedBindings, AHostThatMayNotRunLeavesThemQueued) {
    struct Case {
        const char* name;
        std::function<void(Waiting&)> change;
    };
    const std::vector<Case> cases = {
        {"paused past the script time", [](Waiting& s) { s.host->pausedUntil = 5; }},
        {"off", [](Waiting& s) { s.host->isOff = true; }},
        {"released", [](Waiting& s) { s.host->released = true; }},
        {"already starting", [](Waiting& s) { s.record().interaction.startingBindings = true; }},
    };
    for (const Case& c : cases) {
        Waiting scene;
        c.change(scene);
        scene.engine->startCreatedBindings();
        EXPECT_TRUE(scene.host->addCalls.empty()) << c.name;
        // The early return comes before the queue is emptied, so a later call can still start
        // both.
        EXPECT_EQ(scene.record().interaction.createdBindings.size(), 2u) << c.name;
        EXPECT_EQ(scene.record().interaction.createdSources.size(), 2u) << c.name;
    }

    // Paused until the script time itself: it may run again.
    Waiting resumed;
    // The pause ends at its own time: 4 is not greater than 4.
    resumed.host->pausedUntil = 4;
    resumed.engine->startCreatedBindings();
    EXPECT_EQ(resumed.host->addCalls.size(), 1u);

    // A host that gives fewer outputs than sources still leaves one per source.
    Waiting fewer;
    // The host answers for "one" alone; the engine fills the place of "two" so that later sources
    // keep their positions.
    fewer.host->outputsGiven = 1;
    fewer.engine->startCreatedBindings();
    ASSERT_EQ(fewer.record().scriptOutputs.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<WESceneScriptsUnavailable>(fewer.record().scriptOutputs[2]));
}

TEST(WESceneHoldsReferenced, ALayerHoldsAReferencedLayerAtAnyDepth) {
    // 0 holds 1 holds 2 (referenced); 3 holds a draw and 4; 4 holds itself; 5 is referenced
    // itself but holds nothing.
    std::vector<WESceneLayer> layers(6);
    layers[0].members = {WESceneDraw(), WESceneLayerStep{1}};
    layers[1].members = {WESceneLayerStep{2}};
    layers[2].referenced = true;
    // Step 99 points past the six layers and must be passed over rather than followed.
    layers[3].members = {WESceneDraw(), WESceneLayerStep{4}, WESceneLayerStep{99}};
    // A layer that holds itself would make an unguarded search run forever.
    layers[4].members = {WESceneLayerStep{4}};
    layers[5].referenced = true;
    // Layers 2 and 5 are referenced but hold no such layer, so being referenced oneself does not
    // count.
    EXPECT_THAT(WESceneEngineCore::holdsReferenced(layers), ElementsAre(true, true, false, false, false, false));
}

TEST(WESceneEngineTeardown, DestroyingTheEngineLeavesItsScriptHostAlone) {
    auto scene = std::make_unique<BoundScene>();
    const std::shared_ptr<FakeWESceneScripts> host = scene->host;
    host->createLayer = [](const std::string&) { return std::string("{}"); };
    // Destroys the engine while the scene and the test still hold the host. The count of 2 below
    // shows that the engine gave up its share.
    scene->engine.reset();
    EXPECT_THAT(host->calls, ::testing::Not(::testing::Contains("release")));
    EXPECT_FALSE(host->released);
    EXPECT_EQ(host.use_count(), 2) << "only the test and its scene hold it now";
}

}  // namespace
}  // namespace vorlith
