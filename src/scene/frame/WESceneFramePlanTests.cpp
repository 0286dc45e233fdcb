#include "scene/frame/WESceneFrameDriver.h"

#include "scene/frame/WESceneFrameTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using testing::scene::FrameScene;
using testing::scene::sceneJSON;
using ::testing::Contains;
using ::testing::ElementsAre;
using F = WESceneEffectManifest::FBO::Format;

// An effect buffer of this format, its own size or the layer's divided by the scale.
WESceneEffectManifest::FBO fboOf(F format, std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                 double scale) {
    WESceneEffectManifest::FBO fbo;
    fbo.format = format;
    fbo.width = width;
    fbo.height = height;
    fbo.scale = scale;
    return fbo;
}

// Objects named a, b, c, d, e with ids 1 to 5; each renders into a layer of its own.
void layeredScene(FrameScene& scene, std::size_t count) {
    std::vector<Json> objects;
    for (std::size_t i = 0; i < count; ++i) {
        objects.push_back(
            {{"id", i + 1}, {"name", std::string(1, static_cast<char>('a' + i))}, {"image", "models/a.json"}});
    }
    scene.item.scene(sceneJSON(objects));
    auto& plan = scene.item.fake->plan;
    for (std::size_t i = 0; i < count; ++i) {
        WESceneLayer layer;
        layer.object = static_cast<std::int64_t>(i);
        layer.composite = scene.item.draw(static_cast<std::int64_t>(i), static_cast<std::int64_t>(i));
        plan.layers.push_back(layer);
        plan.draws.push_back(layer.composite);
        plan.steps.push_back(WESceneLayerStep{static_cast<std::int64_t>(i)});
    }
}

// One effect over `buffers` buffers of the layer.
void addEffect(WESceneEngineCore::Record& r, std::size_t layer, std::int64_t buffers) {
    WESceneEffect effect;
    effect.firstBuffer = static_cast<std::int64_t>(r.layers[layer].buffers.size());
    effect.endBuffer = effect.firstBuffer + buffers;
    r.layers[layer].buffers.resize(static_cast<std::size_t>(effect.endBuffer));
    r.layers[layer].effects.push_back(effect);
}

TEST(WESceneFrameBudget, LayersAndEffectsAreCountedFirstComeFirstServedAgainstTwoGibibytes) {
    FrameScene scene;
    layeredScene(scene, 5);
    scene.load([](WESceneEngineCore::Record& r) {
        for (std::size_t i = 0; i < 3; ++i) addEffect(r, i, 1);
        r.states[3].visible = false;  // hidden and read by no one: free
        r.layers[4].broken = true;
    });
    auto& r = scene.engine->record();
    // a: its image fits (2,048,000,000 bytes), its 4096² rgba16f buffer does not.
    r.layers[0].size = WESceneFrameSize{16000, 16000};
    r.layers[0].buffers[0].fbo = fboOf(F::rgba16f, 4096, 4096, 1);
    // b: 1920 × 1080 at 16,588,800 bytes with an rgba16f buffer at half size, 4,147,200.
    r.layers[1].buffers[0].fbo = fboOf(F::rgba16f, std::nullopt, std::nullopt, 2);
    // c: 200,000,000 bytes no longer fit after a and b.
    r.layers[2].size = WESceneFrameSize{5000, 5000};
    r.layers[3].size = r.layers[4].size = WESceneFrameSize{16000, 16000};

    EXPECT_EQ(WESceneEffectManifest::size(r.layers[1].buffers[0].fbo, {1920, 1080}), (WESceneFrameSize{960, 540}));
    scene.driver->budget({1920, 1080});
    EXPECT_THAT(r.effectsOverBudget, ElementsAre(0));
    EXPECT_THAT(r.overBudget, ElementsAre(2));
    EXPECT_THAT(r.diagnostics, Contains("a (id 1): effects left out at 1920\u00d71080: buffers over 2048 MB"));
    EXPECT_THAT(r.diagnostics, Contains("c (id 3): left out at 1920\u00d71080: buffers over 2048 MB"));

    // Exactly 2 GiB still fits: 16384 × 16384 × 8 bytes.
    r.layers[0].size = WESceneFrameSize{16384, 16384};
    r.layers[0].buffers.clear();
    r.layers[0].effects.clear();
    scene.driver->budget({1920, 1080});
    EXPECT_TRUE(r.effectsOverBudget.empty());
    EXPECT_THAT(r.overBudget, ElementsAre(1, 2));
}

TEST(WESceneFrameBudget, ASizeChangeResetsAndAVisibilityChangeRestructures) {
    FrameScene scene;
    layeredScene(scene, 2);
    // The bare steps: layer rendering would keep and drop images of its own.
    scene.load(
        [](WESceneEngineCore::Record& r) {
            addEffect(r, 0, 4);
            addEffect(r, 1, 1);
        },
        std::make_unique<WESceneFrameSteps>());
    auto& r = scene.engine->record();
    // Four rgba16f buffers scaled up 1 / 0.019 times: 5263² at 100 × 100 fit, the largest
    // 8192² at 160 × 160 come to 2 GiB alone.
    for (auto& buffer : r.layers[0].buffers) buffer.fbo = fboOf(F::rgba16f, std::nullopt, std::nullopt, 0.019);
    r.timeOtherwise = true;

    scene.frame(0);
    EXPECT_EQ(r.resetAt, 1);
    EXPECT_THAT(r.showing, ElementsAre(ElementsAre(0), ElementsAre(0)));

    // A kept image of layer 1 and a glow go back when the size changes.
    const auto image = scene.drawable(4, 4);
    r.kept[1] = image;
    r.keptBytes = static_cast<std::int64_t>(image->allocatedSize());
    scene.frame(1);
    scene.frame(2, 160, 160);
    EXPECT_EQ(r.resetAt, 3);
    EXPECT_THAT(r.effectsOverBudget, ElementsAre(0));
    EXPECT_THAT(r.showing, ElementsAre(ElementsAre(), ElementsAre(0)));
    EXPECT_THAT(r.changedAt, ElementsAre(3, 3));
    EXPECT_EQ(r.kept[1], nullptr);
    EXPECT_EQ(r.keptBytes, 0);
    EXPECT_THAT(r.diagnostics, Contains("a (id 1): effects left out at 160\u00d7160: buffers over 2048 MB"));

    // Back at the first size everything fits again.
    scene.frame(3);
    EXPECT_EQ(r.resetAt, 4);
    EXPECT_THAT(r.showing, ElementsAre(ElementsAre(0), ElementsAre(0)));

    // Hiding layer 1's effect at the same size restructures only that layer.
    r.kept[0] = image;
    r.kept[1] = scene.drawable(4, 4);
    r.keptBytes = 2 * static_cast<std::int64_t>(image->allocatedSize());
    r.keptBuffers[1][0] = scene.drawable(4, 4);
    r.keptBuffers[0][0] = scene.drawable(4, 4);
    r.layers[1].effects[0].visible = false;
    r.effectsChanged = true;
    const auto outline = scene.outline(4);
    EXPECT_THAT(outline, Contains("restructure"));
    EXPECT_EQ(r.resetAt, 4);
    EXPECT_THAT(r.showing, ElementsAre(ElementsAre(0), ElementsAre()));
    EXPECT_THAT(r.effectsAt, ElementsAre(0, 5));
    EXPECT_EQ(r.kept[0], image);
    EXPECT_EQ(r.kept[1], nullptr);
    EXPECT_FALSE(r.keptBuffers.contains(1));  // the hidden effect's persistent buffer went back
    EXPECT_TRUE(r.keptBuffers.contains(0));
    EXPECT_FALSE(r.effectsChanged);

    // A flip that changes no layer's effects drops nothing.
    r.visibilityFlipped = true;
    scene.frame(5);
    EXPECT_EQ(r.kept[0], image);
    EXPECT_THAT(r.effectsAt, ElementsAre(0, 5));
}

TEST(WESceneFramePlan, LayersAreKeptTwoFramesAfterTheirLastChangeAndReusedFromTheNext) {
    FrameScene scene;
    layeredScene(scene, 3);
    // The bare steps: layer rendering would keep images of its own.
    scene.load(
        [](WESceneEngineCore::Record& r) {
            r.holdsReferenced[2] = true;  // read by another layer: changes every frame
        },
        std::make_unique<WESceneFrameSteps>());
    auto& r = scene.engine->record();
    auto& driver = *scene.driver;
    const auto image = scene.drawable(4, 4);

    scene.frame(0);  // frame 1: everything changed at the reset
    EXPECT_EQ(r.contentAt[0], 1);
    EXPECT_FALSE(driver.keep(0, image));
    EXPECT_EQ(r.contentAt[2], 1);
    scene.frame(1);  // frame 2
    EXPECT_FALSE(driver.keep(0, image));
    scene.frame(2);  // frame 3: unchanged since frame 1
    EXPECT_FALSE(driver.reusable(0));
    EXPECT_TRUE(driver.keep(0, image));
    EXPECT_FALSE(driver.keep(2, scene.drawable(4, 4)));
    EXPECT_EQ(r.contentAt[2], 3);
    scene.frame(3);
    EXPECT_TRUE(driver.reusable(0));
    EXPECT_FALSE(driver.reusable(1));

    // A change of the layer's composite changes the scene, not the layer's own content.
    r.changedAt[0] = 4;
    EXPECT_EQ(driver.plan(r.steps, r.resetAt), 4);
    EXPECT_TRUE(driver.reusable(0));

    // Hiding an object makes the picture count as changed in that frame.
    r.visibilityAt[1] = r.frameNumber;
    EXPECT_EQ(driver.plan(r.steps, 0), r.frameNumber);

    // The kept images' budget: nothing more is kept past 64 MiB.
    r.keptBytes = r.maxKeptBytes;
    scene.frame(4);
    scene.frame(5);
    EXPECT_FALSE(driver.keep(1, scene.drawable(4, 4)));
    driver.dropKept(0);
    EXPECT_EQ(r.kept[0], nullptr);
}

}  // namespace
}  // namespace vorlith

namespace vorlith {
namespace {

TEST(WESceneFramePlan, ALayerReadingALaterLayerChangesEveryFrameAndHiddenEffectsShowNothing) {
    FrameScene scene;
    layeredScene(scene, 2);
    scene.load([](WESceneEngineCore::Record& r) {
        addEffect(r, 0, 0);
        WESceneDraw pass = r.draws[0];
        pass.slots = {{1, WESceneDraw::Slot::Source::layer, nullptr, false}};
        pass.slots[0].payload = 1;  // the pass reads object 1's layer, planned after it
        r.layers[0].effects[0].passes = {{pass}};
    });
    auto& r = scene.engine->record();
    scene.frame(0);
    scene.frame(1);
    scene.frame(2);
    EXPECT_EQ(r.contentAt[0], 3);
    EXPECT_EQ(r.contentAt[1], 1);

    // With scripts applying, the effect's live visibility slot decides.
    auto graph = std::make_shared<WESceneGraph>(*r.graph);
    graph->scriptsApply = true;
    r.graph = graph;
    r.scriptLayout.roles = {{WESceneScriptLayout::Role::Kind::effect, 0, 0}};
    r.live.numbers = {{0, 0, 0, 0}};
    EXPECT_FALSE(scene.driver->effectShows(0, 0));
    r.live.numbers = {{std::numeric_limits<double>::quiet_NaN(), 0, 0, 0}};
    EXPECT_TRUE(scene.driver->effectShows(0, 0));
}

}  // namespace
}  // namespace vorlith
