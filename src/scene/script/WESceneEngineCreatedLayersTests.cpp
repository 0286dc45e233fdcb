/*
 * Tests the life of layers made through createLayer: the reply, the place in the graph, the
 * refusals, and how script changes, frames and the parallax treat them afterwards. MakingScene
 * loads a small scene and sets by hand the reserved range, the live slots and a fake script host,
 * which createLayer relies on. The tests then compare the JSON reply with the engine's record,
 * which the engine's calls change in place. The last test needs whole frames and loads a scene of
 * its own for that.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/frame/WESceneFrameTestSupport.h"
#include "scene/script/FakeWESceneScripts.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::scene::imageObject;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;

struct MakingScene {
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
    std::shared_ptr<FakeWESceneScripts> scripts = std::make_shared<FakeWESceneScripts>();
    std::int64_t first = 0;

    // The default object has id 41 and index 0, so the first made layer gets id 42 and index 1.
    explicit MakingScene(std::vector<nlohmann::json> objects = {imageObject(41, "back", {{"size", "10 10"}})}) {
        item.scene(sceneJSON(objects));
        engine = item.load();
        auto& r = engine->record();
        r.scripts = scripts;
        first = static_cast<std::int64_t>(r.graph->objects.size());
        r.scriptLayout.reserved = {first, first + WESceneEngineCore::layerReserve};
        r.live = WESceneLive{};
        // The slots are made anew with room for the reserved layers, which createLayer fills as it
        // goes.
        r.live.addObjects(*r.graph, r.values, WESceneEngineCore::layerReserve);
    }
    nlohmann::json make(const nlohmann::json& config) {
        return nlohmann::json::parse(engine->createLayer(config.dump()));
    }
};

TEST(WESceneEngineCreatedLayers, MadeLayersJoinTheGraphWithTheNextIds) {
    MakingScene scene;
    auto& r = scene.engine->record();
    // Wrong on purpose: the name isn't text and the id is the caller's choice. The reply must show
    // an empty name and an id of the engine's own.
    const auto image = scene.make({{"image", "models/button.json"}, {"size", 300}, {"name", 7}, {"id", 5}});
    EXPECT_EQ(image["index"], scene.first);
    EXPECT_EQ(image["id"], 42) << "the next id after the scene's largest";
    EXPECT_EQ(image["kind"], "image");
    EXPECT_EQ(image["name"], "");
    EXPECT_EQ(image["size"], nlohmann::json::array({300.0, 300.0}));
    EXPECT_EQ(image["alignment"], "center");
    EXPECT_EQ(image["solid"], -1);

    const auto particle = scene.make({{"asset", "PARTICLES/Sparks.json"}});
    EXPECT_EQ(particle["kind"], "particle");
    EXPECT_EQ(particle["id"], 43);
    EXPECT_EQ(r.graph->objects.back().json["particle"], "PARTICLES/Sparks.json") << "the path keeps its case";

    const auto child = scene.make({{"image", "models/a.json"}, {"parent", 41}});
    // No object has id 999, so the layer becomes a root with an empty chain instead of being
    // refused.
    const auto orphan = scene.make({{"image", "models/b.json"}, {"parent", 999}});
    // Chains hold indices, not ids: the parent with id 41 is object 0.
    EXPECT_EQ(r.graph->ancestors[child["index"].get<std::size_t>()], (std::vector<std::int64_t>{0}));
    EXPECT_EQ(r.graph->ancestors[orphan["index"].get<std::size_t>()], std::vector<std::int64_t>{});
    EXPECT_EQ(r.graph->children[0], (std::vector<std::int64_t>{child["index"].get<std::int64_t>()}));

    EXPECT_EQ(r.interaction.created.size(), 4u);
    EXPECT_EQ(r.states.size(), r.graph->objects.size());
    EXPECT_EQ(r.own.size(), r.graph->objects.size());
    // Keys come out sorted and slashes escaped. The id is taken out, and the name 7 was stored as
    // an empty string.
    EXPECT_EQ(scene.engine->layerConfig(scene.first), R"({"image":"models\/button.json","name":"","size":300})");
    EXPECT_EQ(scene.engine->layerConfig(-1), "{}");
    EXPECT_EQ(scene.engine->layerConfig(static_cast<std::int64_t>(r.graph->objects.size())), "{}");
}

TEST(WESceneEngineCreatedLayers, RefusalsChangeNothing) {
    MakingScene scene;
    auto& r = scene.engine->record();
    const auto objects = r.graph->objects.size();
    struct Case {
        const char* name;
        std::string request;
        std::string error;
    };
    // The JSON around the value takes 12 bytes, 10 before it and 2 after, so this request has
    // exactly 262144. One x more, in the cases below, is refused.
    const std::string big = R"({"image":")" + std::string(262144 - 12, 'x') + R"("})";
    const std::vector<Case> cases = {
        {"not JSON", "{", "the configuration isn't a JSON object of 256 KB at most"},
        {"not an object", "[1]", "the configuration isn't a JSON object of 256 KB at most"},
        {"a byte too many", R"({"image":")" + std::string(262144 - 11, 'x') + R"("})",
         "the configuration isn't a JSON object of 256 KB at most"},
        {"asset with a name is a group", R"({"asset":"x.png","name":"n"})", "Vorlith can't make group layers yet"},
        {"a sound", R"({"sound":["a.mp3"]})", "Vorlith can't make sound layers yet"},
        {"a text without spare slots", R"({"text":"hello"})", "no slots left for a text layer"},
    };
    for (const Case& c : cases) {
        const auto reply = nlohmann::json::parse(scene.engine->createLayer(c.request));
        EXPECT_EQ(reply, nlohmann::json({{"error", c.error}})) << c.name;
    }
    EXPECT_EQ(r.graph->objects.size(), objects);
    EXPECT_TRUE(r.interaction.created.empty());
    // Tried last, after the counts are checked, because this one is accepted and adds an object.
    EXPECT_FALSE(nlohmann::json::parse(scene.engine->createLayer(big)).contains("error")) << "exactly 256 KB";

    // The next index equals the end of the range, which is not part of it.
    r.scriptLayout.reserved.end = static_cast<std::int64_t>(r.graph->objects.size());
    EXPECT_EQ(scene.make({{"image", "x"}}), nlohmann::json({{"error", "over 256 layers made by scripts"}}));
    // Room for one layer again, so that only the missing scripts can cause the next refusal, which
    // has the same message.
    r.scriptLayout.reserved.end += 1;
    r.scripts = nullptr;
    EXPECT_EQ(scene.make({{"image", "x"}}), nlohmann::json({{"error", "over 256 layers made by scripts"}}));
}

TEST(WESceneEngineCreatedLayers, MadeMovedAndDestroyedOverFrames) {
    MakingScene scene;
    auto& r = scene.engine->record();
    const auto made = scene.make({{"image", "models/button.json"}, {"size", "20 10"}, {"origin", "10 20 0"}});
    const auto index = made["index"].get<std::int64_t>();
    const auto at = static_cast<std::size_t>(index);
    // Entries 12 and 13 of the matrix are the x and y of its translation. They hold the origin
    // right after the call, before a frame has run.
    EXPECT_EQ(r.states[at].world[12], 10);
    EXPECT_EQ(r.states[at].world[13], 20);

    // A script moves it: its origin slot is written and the frame takes the change.
    const auto origin = r.live.slot(index, "origin");
    ASSERT_TRUE(origin);
    WESceneScripts::Change move;
    move.slot = *origin;
    move.value = {60, 70, 0, 0};
    scene.scripts->queued.push_back(move);
    // Takes what the fake has queued and carries it into the live numbers, which ownValue then
    // reflects.
    scene.engine->takeScriptChanges();
    EXPECT_EQ(r.live.numbers[static_cast<std::size_t>(*origin)], (std::array<double, 4>{60, 70, 0, 0}));
    EXPECT_EQ(scene.engine->ownValue(index).origin, (std::array<double, 3>{60, 70, 0}));

    // Then destroys it: it is hidden and its cursor hooks are gone.
    scene.scripts->hooks[32] = {index};
    scene.engine->prepareCursor();
    EXPECT_EQ(r.interaction.candidates, (std::vector<std::int64_t>{index}));
    WESceneScripts::Change destroy;
    destroy.kind = WESceneScripts::Change::Kind::destroyed;
    destroy.object = index;
    scene.scripts->queued.push_back(destroy);
    scene.scripts->hooks[32] = {};
    scene.engine->takeScriptChanges();
    EXPECT_TRUE(r.interaction.destroyed.contains(index));
    EXPECT_EQ(r.live.numbers[static_cast<std::size_t>(*r.live.slot(index, "visible"))][0], 0);
    EXPECT_TRUE(r.interaction.candidates.empty()) << "a destroyed layer takes the pointer no more";
    EXPECT_FALSE(scene.engine->canBeHit(index));
}

TEST(WESceneEngineCreatedLayers, MadeLayersTakeTheParallaxOffsetOfTheirRoot) {
    MakingScene scene(std::vector<nlohmann::json>{
        imageObject(41, "back", {{"size", "10 10"}, {"origin", "50 50 0"}, {"parallaxDepth", "2 1"}})});
    auto& r = scene.engine->record();
    // Set by hand, as no frame runs here to set it.
    r.statesFocus = std::array<double, 2>{10, 20};
    // Makes a fresh layer at each call, since createLayer adds the offset once, at the time of
    // making.
    const auto world = [&](const nlohmann::json& config) {
        const auto made = scene.make(config);
        const auto& m = r.states[made["index"].get<std::size_t>()].world;
        return std::array<double, 2>{m[12], m[13]};
    };
    const nlohmann::json child = {{"image", "models/a.json"}, {"parent", 41}, {"origin", "5 5 0"}};
    const nlohmann::json root = {{"image", "models/b.json"}, {"origin", "7 8 0"}};
    // No parallax is set yet, so these positions are without offset and serve as the reference for
    // the moved ones.
    const auto still = world(child);
    const auto stillRoot = world(root);
    r.camera.parallax = WESceneCamera::Parallax{0.5, 0.1, 0.5};
    const auto moved = world(child);
    const auto movedRoot = world(root);
    // By the root's origin and depth: 2 × 0.5 × (50 − 10), 1 × 0.5 × (50 − 20).
    EXPECT_EQ(moved[0] - still[0], 40);
    EXPECT_EQ(moved[1] - still[1], 15);
    // A made root moves by its own: 0.5 × (7 − 10), 0.5 × (8 − 20).
    EXPECT_EQ(movedRoot[0] - stillRoot[0], -1.5);
    EXPECT_EQ(movedRoot[1] - stillRoot[1], -6);

    r.statesFocus.reset();
    EXPECT_EQ(world(root), stillRoot) << "no focus yet: no offset";
}

// Frames that move the parallax focus recompute every object's state from its base state:
// a made layer's base is what its build gave it, so it shows as the script left it.
TEST(WESceneEngineCreatedLayers, AMadeLayerKeepsItsStateWhenTheFocusMoves) {
    using Change = WESceneScripts::Change;
    // The second case is hidden by its configuration and shown through its slot, so its visibility
    // must survive in the values the frame recomputes from, not just in the current state.
    const struct {
        const char* name;
        nlohmann::json config;
        bool shownByScript;
    } cases[] = {
        {"made visible", {{"image", "models/a.json"}, {"origin", "20 30 0"}}, false},
        {"made hidden, then shown", {{"image", "models/a.json"}, {"origin", "20 30 0"}, {"visible", false}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::scene::FrameScene scene;
        scene.item.scene(sceneJSON({imageObject(41, "back", {{"size", "10 10"}, {"origin", "50 50 0"}})}));
        const auto scripts = std::make_shared<FakeWESceneScripts>();
        scene.load([&](WESceneEngineCore::Record& r) {
            // The graph may be shared, so the change goes into a copy that replaces it.
            auto graph = std::make_shared<WESceneGraph>(*r.graph);
            graph->scriptsApply = true;  // a scene whose scripts run
            r.graph = graph;
            r.scripts = scripts;
            const auto first = static_cast<std::int64_t>(r.graph->objects.size());
            r.scriptLayout.reserved = {first, first + WESceneEngineCore::layerReserve};
            r.live = WESceneLive{};
            r.live.addObjects(*r.graph, r.values, WESceneEngineCore::layerReserve);
            // Every slot an object field, as the layout makes them.
            for (std::size_t k = 0; k < r.live.slots.size(); ++k)
                r.scriptLayout.roles.push_back(
                    {WESceneScriptLayout::Role::Kind::object, static_cast<std::int64_t>(k % 8), 0});
            r.camera.parallax = WESceneCamera::Parallax{1, 0, 1};  // no delay: the focus follows at once
        });
        auto& r = scene.engine->record();
        // The first frame sets the focus; a layer made after it takes the offset of a resting
        // focus.
        scene.frame(0);
        const auto focus = r.statesFocus;
        ASSERT_TRUE(focus);

        const auto index =
            nlohmann::json::parse(scene.engine->createLayer(c.config.dump()))["index"].get<std::int64_t>();
        const auto at = static_cast<std::size_t>(index);
        if (c.shownByScript) {
            EXPECT_FALSE(r.states[at].visible);
            Change show;
            show.slot = *r.live.slot(index, "visible");
            show.value = {1, 0, 0, 0};
            // Handed to the engine during the next frame, then cleared so that the later frame
            // works from what was kept.
            scripts->changesAtTick = {show};
            scene.frame(0.5);
            scripts->changesAtTick.clear();
        }
        ASSERT_TRUE(r.states[at].visible);

        // Away from the first focus, so that the next frame has to move it.
        scene.engine->setPointer(std::array<double, 2>{10, 90});
        scene.frame(1);
        // If the focus hadn't moved, there would be no full recompute and the checks below would
        // prove nothing.
        ASSERT_NE(r.statesFocus, focus) << "the focus moved";
        EXPECT_TRUE(r.states[at].visible) << "a full recompute keeps the made layer shown";
        // And it sits where its own origin puts it, moved by the parallax of the new focus.
        EXPECT_EQ(r.states[at].world[12], 20 + (20 - (*r.statesFocus)[0]));
        // With amount 1 and depth 1 the offset is the distance from the focus: an origin of 30 and
        // a focus of 50 would give 30 + (30 − 50) = 10.
        EXPECT_EQ(r.states[at].world[13], 30 + (30 - (*r.statesFocus)[1]));
    }
}

}  // namespace
}  // namespace vorlith
