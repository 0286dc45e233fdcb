/*
 * Checks the layer plan in two ways. Random scenes come from a generator that works out the
 * expected plan while it builds them, and hand-written scenes cover what the generator does not
 * reach, such as the ancestor limit, parent cycles, models bound to user properties, and effects
 * driven by scripts. PlanScene supplies the model files and turns a list of objects into a plan.
 * Expected results use object indices, while the scenes themselves use ids.
 */
#include "scene/draw/WESceneDrawTestSupport.h"
#include "scene/draw/WESceneLayerPlan.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using PlanKind = LayerPlan::Kind;
using testing::scene::DrawScene;

// The mixed case differs from the lower-case prefix in the plan, so the tests that use this helper
// also rely on case being ignored.
std::string composite(std::int64_t id, const std::string& suffix = "") {
    return "_rt_imageLayerComposite_" + std::to_string(id) + suffix;
}

// A scene folder with models for each plan kind and one model that cannot be read.
struct PlanScene : DrawScene {
    PlanScene() {
        put("models/compose.json", R"({"material":"materials/flat.json","passthrough":true})");
        // "fullscreen" is a string here, which still has to read as true.
        put("models/full.json", R"({"material":"materials/flat.json","passthrough":true,"fullscreen":"true"})");
        // The passthrough flag follows the user property "pass"; the inline true is overridden
        // where a test sets that property.
        put("models/bound.json", R"({"material":"materials/flat.json","passthrough":{"user":"pass","value":true}})");
        put("models/broken.json", "[1, 2");
    }

    // An empty states list stands for the fixture's own states. The graph is replaced on each
    // call, but a plan shares ownership of the one it was made from, so earlier plans stay usable.
    LayerPlan plan(const std::vector<Json>& objects, const std::vector<WESceneGraph::State>& states = {},
                   bool scriptsApply = false, bool allEffects = false) {
        builder();
        sceneJSON = testing::scene::sceneJSON(objects);
        graph = std::make_shared<const WESceneGraph>(sceneJSON, values, scriptsApply);
        return LayerPlan(graph, *files, values, states.empty() ? this->states() : states, allEffects);
    }
};

// Scenes of groups, compose, full-screen and plain images nested at random, with effects
// that read other objects' composites; the generator knows the plan each should give.
struct GeneratedScene {
    std::vector<Json> objects;
    std::vector<WESceneGraph::State> states;
    std::map<std::int64_t, PlanKind> kinds;
    std::map<std::int64_t, std::int64_t> canvas;
    std::set<std::int64_t> hasMembers, referenced;
};

// The same seed always gives the same scene, so a failure can be repeated from the seed in its
// message. The expected plan follows simpler rules than the real one, because parents always come
// before their children.
GeneratedScene generate(std::uint32_t seed) {
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&](std::uint32_t below) {
        // Unsigned arithmetic wraps at 32 bits, which this kind of generator depends on.
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped before the remainder is taken.
        return (state >> 8) % below;
    };
    GeneratedScene scene;
    std::vector<std::optional<std::int64_t>> composeAbove;  // by index: the nearest compose at or above
    // Gives 6 to 25 objects. A chain can thus have at most 24 ancestors, below the plan's limit of
    // 32, and the generator need not model that limit.
    const std::uint32_t count = 6 + next(20);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::int64_t>(i);
        Json object = {{"id", 100 + index}, {"name", "o" + std::to_string(i)}};
        std::optional<std::int64_t> above;
        // The first object has no possible parent, and next(0) would divide by zero. About three
        // quarters of the others are nested.
        if (i > 0 && next(4) != 0) {
            // The parent's index is below i, so no cycles arise and its composeAbove entry already
            // exists.
            const auto parent = static_cast<std::int64_t>(next(i));
            object["parent"] = 100 + parent;
            above = composeAbove[static_cast<std::size_t>(parent)];
        }
        // 0 makes a group without an image and 4 an image with an unreadable model; neither gets
        // an entry in kinds.
        const std::uint32_t kind = next(5);
        static const char* const models[] = {"", "compose", "full", "flat", "broken"};
        if (kind > 0) object["image"] = std::string("models/") + models[kind] + ".json";
        if (kind == 1) scene.kinds[index] = PlanKind::compose;
        if (kind == 2) scene.kinds[index] = PlanKind::fullscreen;
        if (kind == 3) scene.kinds[index] = PlanKind::image;
        WESceneGraph::State shown;
        shown.visible = next(3) != 0;
        shown.userVisibility = next(4) == 0;
        // Mirrors the plan's own test for objects that can show.
        const bool able = shown.visible || shown.userVisibility;
        scene.states.push_back(shown);
        if (above) {
            scene.canvas[index] = *above;
            if (able) scene.hasMembers.insert(*above);
        }
        // A compose image becomes the canvas of its children, while its own canvas, set just
        // above, remains the outer one.
        composeAbove.push_back(kind == 1 ? std::optional<std::int64_t>(index) : above);
        if (i > 0 && next(3) == 0) {
            const auto read = static_cast<std::int64_t>(next(i + 1));  // itself now and then
            const bool visible = next(3) != 0;
            // The entry that is no object and the null and empty texture names must be passed over
            // without hiding the composite name behind them.
            object["effects"] = Json::array(
                {"not an object",
                 {{"file", "effects/e/effect.json"},
                  {"visible", visible},
                  {"passes", {{{"textures", {nullptr, "", composite(100 + read, "_" + std::to_string(next(9)))}}}}}}});
            // The reader must be able to show, its effect must be visible, and it must read an
            // object other than itself.
            if (able && visible && read != index) scene.referenced.insert(read);
        }
        scene.objects.push_back(std::move(object));
    }
    return scene;
}

TEST(WESceneLayerPlan, GeneratedScenesPlanAsBuilt) {
    PlanScene folder;
    for (std::uint32_t seed = 0; seed < 60; ++seed) {
        const GeneratedScene scene = generate(seed);
        const LayerPlan plan = folder.plan(scene.objects, scene.states);
        EXPECT_EQ(plan.kinds, scene.kinds) << "seed " << seed;
        EXPECT_EQ(plan.canvas, scene.canvas) << "seed " << seed;
        EXPECT_EQ(plan.hasMembers, scene.hasMembers) << "seed " << seed;
        EXPECT_EQ(plan.referenced, scene.referenced) << "seed " << seed;
    }
}

// Ids and indices differ here: the compose image is index 0, the 35 nested groups are 1 to 35, and
// ids 90 to 95 are 36 to 41.
TEST(WESceneLayerPlan, KindsAndCanvasesFollowModelsAndAncestors) {
    PlanScene folder;
    std::vector<Json> objects = {{{"id", 1}, {"image", "models/compose.json"}}};
    // Each group is the child of the one before, so the group at index n has the compose layer as
    // its nth ancestor. Index 32 is the last that still finds it.
    for (int level = 0; level < 35; ++level) objects.push_back({{"id", 2 + level}, {"parent", 1 + level}});
    objects.push_back({{"id", 90}, {"image", "models/full.json"}, {"parent", 1}});
    objects.push_back({{"id", 91}, {"image", "models/bound.json"}, {"parent", 90}});
    // An image member that is not a string and a model file that does not exist both leave the
    // object without a kind.
    objects.push_back({{"id", 92}, {"image", 5}});
    objects.push_back({{"id", 93}, {"image", "models/missing.json"}});
    // These two are each other's parent. The climb from index 40 goes to 41 and back to 40, where
    // it must stop without a canvas.
    objects.push_back({{"id", 94}, {"parent", 95}});
    objects.push_back({{"id", 95}, {"parent", 94}});
    // Turns the passthrough of bound.json off against its inline true, so index 37 is a plain
    // image.
    folder.values.user.insert_or_assign("pass", WEValue::boolean(false));
    std::vector<WESceneGraph::State> states(objects.size());
    states[1].visible = false;
    const LayerPlan plan = folder.plan(objects, states);
    EXPECT_EQ(plan.kinds, (std::map<std::int64_t, PlanKind>{
                              {0, PlanKind::compose}, {36, PlanKind::fullscreen}, {37, PlanKind::image}}));
    EXPECT_EQ(plan.canvasOf(4), 0);   // four levels down, through groups
    EXPECT_EQ(plan.canvasOf(32), 0);  // its 32nd ancestor
    EXPECT_EQ(plan.canvasOf(33), std::nullopt);
    EXPECT_EQ(plan.canvasOf(37), 0);  // through a full-screen layer
    EXPECT_EQ(plan.canvasOf(40), std::nullopt);
    EXPECT_EQ(plan.hasMembers, (std::set<std::int64_t>{0}));  // object 1 is hidden, the others show
    // With its only member hidden, the compose layer has no members that can show, yet the
    // member's canvas is still recorded.
    const LayerPlan lonely = folder.plan({{{"id", 1}, {"image", "models/compose.json"}}, {{"id", 2}, {"parent", 1}}},
                                         {WESceneGraph::State(), [] {
                                              WESceneGraph::State hidden;
                                              hidden.visible = false;
                                              return hidden;
                                          }()});
    EXPECT_EQ(lonely.canvasOf(1), 0);
    EXPECT_TRUE(lonely.hasMembers.empty());
}

TEST(WESceneLayerPlan, ReferencesCountTheFirstSixteenNamesOfPlannedEffects) {
    PlanScene folder;
    Json textures = Json::array();
    // The sixteen names fill the limit exactly, with the composite of id 7 at position 3. The
    // composite of id 8 becomes the seventeenth and must not be read.
    for (int i = 0; i < 16; ++i) textures.push_back(i == 3 ? composite(7, "_a") : "util/white");
    textures.push_back(composite(8));
    // Effect b is hidden, so id 9 is not referenced, and effect c reads its own object, which does
    // not count.
    const Json reader = {
        {"id", 1},
        {"image", "models/flat.json"},
        {"effects",
         {{{"file", "effects/a/effect.json"}, {"passes", {{{"textures", textures}}}}},
          {{"file", "effects/b/effect.json"}, {"visible", false}, {"passes", {{{"textures", {composite(9)}}}}}},
          {{"file", "effects/c/effect.json"}, {"passes", {{{"textures", {composite(1)}}}}}}}}};
    const LayerPlan plan = folder.plan({reader, {{"id", 7}}, {{"id", 8}}, {{"id", 9}}});
    EXPECT_EQ(plan.referenced, (std::set<std::int64_t>{1}));  // object 7 is at index 1
}

TEST(WESceneLayerPlan, PlannedEffectsFollowVisibilityScriptsAndConstants) {
    PlanScene folder;
    const Json scripted = {{"script", "export function update() {}"}};
    // The position in this list is the instance number the checks below expect. The passes of
    // entry 5 start with a bare number, which must not stop the search for the scripted constant
    // after it.
    const Json effects = {
        "a string still takes instance number 0",
        {{"file", "effects/shown/effect.json"}},
        {{"file", "effects/hidden/effect.json"}, {"visible", false}},
        {{"file", "effects/user/effect.json"}, {"visible", {{"user", "off"}}}},
        {{"file", "effects/script/effect.json"}, {"visible", scripted}},
        {{"file", "effects/const/effect.json"}, {"passes", {1, {{"constantshadervalues", {{"speed", scripted}}}}}}},
        {{"file", "effects/nullscript/effect.json"},
         {"passes", {{{"constantshadervalues", {{"speed", {{"script", nullptr}}}}}}}}},
        {{"file", 4}},
    };
    // Entry 3 is bound to this property and stays planned although the value is false.
    folder.values.user.insert_or_assign("off", WEValue::boolean(false));
    const auto numbers = [](const std::vector<LayerPlan::Instance>& planned) {
        std::vector<std::int64_t> read;
        for (const auto& [number, instance] : planned) read.push_back(number);
        return read;
    };
    const Json object = {{"id", 1}, {"effects", effects}};
    // Without scripts, entry 0 is no object, 2 is hidden, 5 has a scripted constant and 7 has no
    // file name, so these four are dropped. Entry 6 stays because its script is null.
    const LayerPlan still = folder.plan({object});
    // A script-driven "visible" reads as no Boolean, so visible, while scripts do not run.
    EXPECT_EQ(numbers(still.effects(still.graph->objects[0])), (std::vector<std::int64_t>{1, 3, 4, 6}));
    EXPECT_EQ(still.effectsLeftOut(still.graph->objects[0]),
              (std::vector<std::pair<std::string, std::string>>{
                  {"effects/const", "a script sets its constants (scripts don't run)"}}));
    // Once scripts apply, entry 5 returns and nothing is reported as left out.
    const LayerPlan scripts = folder.plan({object}, {}, true);
    EXPECT_EQ(numbers(scripts.effects(scripts.graph->objects[0])), (std::vector<std::int64_t>{1, 3, 4, 5, 6}));
    EXPECT_TRUE(scripts.effectsLeftOut(scripts.graph->objects[0]).empty());
    // allEffects brings back the hidden entry 2 as well, but entries 0 and 7 still lack a usable
    // file.
    const LayerPlan all = folder.plan({object}, {}, true, true);
    EXPECT_EQ(numbers(all.effects(all.graph->objects[0])), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(WESceneLayerPlan, CompositeNamesGiveTheirIDs) {
    // Covers the cut at the last underscore, both signs, an empty id with and without a suffix,
    // trailing letters, a wrong prefix, and a twenty-digit number that overflows 64 bits.
    const struct {
        std::string name;
        std::optional<std::int64_t> id;
    } cases[] = {
        {"_rt_imagelayercomposite_12", 12},
        {"_RT_ImageLayerComposite_12_fbo", 12},
        {"_rt_imagelayercomposite_12_a_b", std::nullopt},
        {"_rt_imagelayercomposite_-3_x", -3},
        {"_rt_imagelayercomposite_+4", 4},
        {"_rt_imagelayercomposite_", std::nullopt},
        {"_rt_imagelayercomposite__x", std::nullopt},
        {"_rt_imagelayercomposite_1x", std::nullopt},
        {"_rt_imagelayer_12", std::nullopt},
        {"_rt_imagelayercomposite_99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LayerPlan::compositeID(c.name), c.id) << c.name;
    EXPECT_EQ(LayerPlan::folder("effects/blur/effect.json"), "effects/blur");
    EXPECT_EQ(LayerPlan::folder("effect.json"), "");
}

}  // namespace
}  // namespace vorlith
