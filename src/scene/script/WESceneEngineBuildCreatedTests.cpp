/*
 * Tests how layers made by scripts get their draws, with shader, material and model files and a
 * real draw builder. BuildingScene writes three models with one shader each, loads a scene that
 * uses the first, and gives the engine the state that createLayer checks before it accepts a
 * layer. Its make() queues a layer in interaction.created, and buildCreated() turns the queue into
 * draws, steps and pipelines under a time budget and a compile limit. The last test leaves the
 * engine out and plans single objects straight from their model files.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/load/WESceneFiles.h"
#include "scene/resources/WEScenePipelineCache.h"
#include "scene/resources/WESceneTextures.h"
#include "scene/script/FakeWESceneScripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::scene::imageObject;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;

constexpr const char* madeVertex =
    "uniform mat4 g_ModelViewProjectionMatrix;\n"
    "attribute vec3 a_Position;\nattribute vec2 a_TexCoord;\nvarying vec2 v_TexCoord;\n"
    "void main() { gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix); v_TexCoord = a_TexCoord; }\n";
// Each tint is a shader text of its own.
std::string madeFragment(int tint) {
    // The factor keeps the texts apart: tint 0 multiplies by 1.0, tint 2 by 3.0. With equal texts
    // the compile limit would have nothing new to count.
    return "uniform sampler2D g_Texture0; // {\"material\":\"albedo\"}\nvarying vec2 v_TexCoord;\n"
           "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord) * " +
           std::to_string(tint + 1) + ".0; }\n";
}

// A loaded scene whose scripts may make layers, built by a real draw builder.
struct BuildingScene {
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
    std::shared_ptr<FakeWESceneScripts> scripts = std::make_shared<FakeWESceneScripts>();

    // The order matters: files go in before load() reads them, the reserved range is taken from
    // the loaded graph, and the live slots and the builder come last because they read that graph.
    BuildingScene() {
        for (int tint = 0; tint < 3; ++tint) {
            const std::string name = "tint" + std::to_string(tint);
            item.put("shaders/" + name + ".vert", madeVertex);
            item.put("shaders/" + name + ".frag", madeFragment(tint));
            item.put("materials/" + name + ".json",
                     R"({"passes":[{"shader":")" + name + R"(","textures":["util/white"]}]})");
            item.put("models/" + name + ".json", R"({"material":"materials/)" + name + R"(.json"})");
        }
        // The scene uses only tint0, so that shader is compiled by the build below, while tint1
        // and tint2 stay new until a test makes layers from them.
        item.scene(sceneJSON({imageObject(41, "tint0", {{"size", "10 10"}})}));
        engine = item.load();
        auto& r = engine->record();
        r.scripts = scripts;
        const auto first = static_cast<std::int64_t>(r.graph->objects.size());
        // With the one object loaded here the range starts at 1, the index that createLayer gives
        // next; a layer outside the range is refused.
        r.scriptLayout.reserved = {first, first + WESceneEngineCore::layerReserve};
        r.live = WESceneLive{};
        r.live.addObjects(*r.graph, r.values, WESceneEngineCore::layerReserve);
        auto files = std::make_shared<WESceneFiles>(item.project, item.assets);
        WESceneDrawBuilder::Setup setup;
        setup.graph = r.graph;
        setup.files = files;
        setup.textures = std::make_shared<WESceneTextures>(item.device, files, item.device->makeCommandQueue());
        setup.cache = std::make_shared<WEScenePipelineCache>(item.device);
        setup.values = r.values;
        r.interaction.builder = std::make_shared<WESceneDrawBuilder>(setup);
        r.interaction.builder->build(r.states);
    }
    // A refused layer has no index in its reply, so get() throws and the test fails at once
    // instead of going on with a wrong index.
    std::int64_t make(const nlohmann::json& config) {
        return nlohmann::json::parse(engine->createLayer(config.dump()))["index"].get<std::int64_t>();
    }
};

TEST(WESceneEngineBuildCreated, MadeLayersJoinTheFrameInCreationOrderWithinTheTimeBudget) {
    BuildingScene scene;
    auto& r = scene.engine->record();
    const auto drawsBefore = r.draws.size();
    const auto stepsBefore = r.steps.size();
    const auto a = scene.make({{"image", "models/tint0.json"}, {"size", "4 4"}});
    // Destroyed below before its draws are built, so three made layers must give two draws.
    const auto gone = scene.make({{"image", "models/tint1.json"}, {"size", "4 4"}});
    const auto b = scene.make({{"image", "models/tint1.json"}});
    r.interaction.destroyed.insert(gone);
    // What the hit boxes keep of the builder's rectangle for an image without a size.
    r.interaction.quadBounds[b] = {-128, -64, 128, 64};
    // While the scene loads there is no budget: everything waiting is built at once.
    scene.engine->buildCreated();
    EXPECT_TRUE(r.interaction.created.empty());
    ASSERT_EQ(r.draws.size(), drawsBefore + 2);
    EXPECT_EQ(r.draws[drawsBefore].object, a);
    EXPECT_EQ(r.draws[drawsBefore + 1].object, b);
    EXPECT_TRUE(r.draws[drawsBefore].pipeline && r.draws[drawsBefore + 1].pipeline);
    EXPECT_EQ(r.drawsOfObject[a], (std::vector<std::int64_t>{static_cast<std::int64_t>(drawsBefore)}));
    EXPECT_EQ(r.steps.size(), stepsBefore + 2);
    // These lists hold one entry per draw, so building a draw must extend each of them too.
    EXPECT_EQ(r.layouts.size(), r.draws.size());
    EXPECT_EQ(r.changedAt.size(), r.draws.size());
    EXPECT_EQ(r.constantTimelines.size(), r.draws.size());
    // The image made without a size tells the scripts the size its texture gave it.
    ASSERT_FALSE(scene.scripts->hostCalls.empty());
    const auto& sizes = scene.scripts->hostCalls.back();
    EXPECT_EQ(sizes.entry, "sizes");
    // Width and height come from the rectangle set above: 128 − (−128) = 256 and 64 − (−64) = 128.
    // Layer a was given a size, so it isn't in the list.
    EXPECT_EQ(sizes.arguments, nlohmann::json::array({"[[" + std::to_string(b) + ",256.0,128.0]]"}));

    // Once loaded, a call with no time left still builds one object, and the rest wait.
    r.interaction.loaded = true;
    r.buildTime = 0;
    scene.make({{"image", "models/tint0.json"}, {"size", "2 2"}});
    scene.make({{"image", "models/tint0.json"}, {"size", "2 2"}});
    scene.engine->buildCreated();
    EXPECT_EQ(r.interaction.created.size(), 1u);
    EXPECT_EQ(r.draws.size(), drawsBefore + 3);
    scene.engine->buildCreated();
    EXPECT_TRUE(r.interaction.created.empty());
    EXPECT_EQ(r.draws.size(), drawsBefore + 4);
    EXPECT_GE(r.interaction.buildWait, 0);
}

TEST(WESceneEngineBuildCreated, NewShadersPastTheLimitLeaveTheirDrawsWithoutPipelines) {
    BuildingScene scene;
    auto& r = scene.engine->record();
    r.interaction.loaded = true;
    // Time enough for all three layers, so that the compile limit alone decides the outcome.
    r.buildTime = 10;
    r.maxCompiles = 1;
    const auto drawsBefore = r.draws.size();
    const auto first = scene.make({{"image", "models/tint1.json"}, {"size", "4 4"}, {"name", "one"}});
    const auto second = scene.make({{"image", "models/tint2.json"}, {"size", "4 4"}, {"name", "two"}});
    // The scene's own text is compiled already and is not counted.
    const auto known = scene.make({{"image", "models/tint0.json"}, {"size", "4 4"}});
    scene.engine->buildCreated();
    ASSERT_EQ(r.draws.size(), drawsBefore + 3);
    EXPECT_EQ(r.draws[drawsBefore].object, first);
    EXPECT_TRUE(r.draws[drawsBefore].pipeline);
    EXPECT_EQ(r.draws[drawsBefore + 1].object, second);
    // The refused layer still gets its draw at its place, so the order of the draws stays the
    // order of creation.
    EXPECT_FALSE(r.draws[drawsBefore + 1].pipeline);
    EXPECT_EQ(r.draws[drawsBefore + 2].object, known);
    EXPECT_TRUE(r.draws[drawsBefore + 2].pipeline);
    // The scene's largest id is 41, so the made layers get 42, 43 and 44, and the second is the
    // one reported.
    EXPECT_THAT(r.diagnostics, Contains("two (id 43): shader not compiled: over 1 new shaders at once"));
}

TEST(WESceneEngineBuildCreated, ACreatedObjectIsPlannedAloneFromItsModel) {
    SceneItem item;
    // The two flags decide the kind: passthrough alone gives compose, with fullscreen it gives
    // fullscreen, and neither gives image.
    item.put("models/compose.json", R"({"material":"m.json","passthrough":true})");
    item.put("models/full.json", R"({"material":"m.json","passthrough":true,"fullscreen":true})");
    item.put("models/plain.json", R"({"material":"m.json"})");
    auto files = std::make_shared<WESceneFiles>(item.project, item.assets);
    const auto graph = std::make_shared<const WESceneGraph>(sceneJSON({imageObject(1, "compose"),
                                                                       imageObject(2, "full"),
                                                                       imageObject(3, "plain"),
                                                                       imageObject(4, "missing"),
                                                                       {{"id", 5}, {"particle", "p.json"}}}),
                                                            WESceneValues(), false);
    // An image whose model file doesn't exist and a particle both get no kind.
    const std::optional<LayerPlan::Kind> expected[] = {LayerPlan::Kind::compose, LayerPlan::Kind::fullscreen,
                                                       LayerPlan::Kind::image, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const LayerPlan plan(graph->objects[i], graph, *files, WESceneValues());
        EXPECT_EQ(plan.kind(static_cast<std::int64_t>(i)), expected[i]) << i;
        // The plan covers the one object it was given, though it sees the whole graph, so kinds
        // holds one entry or none.
        EXPECT_EQ(plan.kinds.size(), expected[i] ? 1u : 0u);
        EXPECT_TRUE(plan.canvas.empty() && plan.referenced.empty() && !plan.allEffects);
    }
}

}  // namespace
}  // namespace vorlith
