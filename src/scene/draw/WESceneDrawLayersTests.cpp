/*
 * Builds small scenes from JSON and checks how WESceneDrawBuilder turns their objects into layers,
 * effects and draws. The first and third tests run a whole build and compare the result by
 * position, while the others call layer, pixels or planEffects directly to check one rule at a
 * time. Each test puts its files and scene JSON in place before it asks for builder(). The builder
 * keeps its counters and diagnostics between calls, so the tests of effect planning clear or set
 * them where it matters.
 */
#include "scene/draw/WESceneDrawTestSupport.h"
#include "scene/engine/WESceneError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using PlanKind = LayerPlan::Kind;
using Source = WESceneDraw::Slot::Source;
using Placement = WESceneDraw::Placement::Kind;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::scene::DrawScene;
using testing::scene::imageObject;

// Models for each kind of layer, an effect of two passes through a half-size buffer and
// materials for effect passes.
struct LayerScene : DrawScene {
    // compose.json has a size of its own, 30 by 20, which counts only where the object gives no
    // usable one; full.json has none and is marked fullscreen instead.
    LayerScene() {
        put("models/compose.json", R"({"material":"materials/flat.json","passthrough":true,"width":30,"height":20})");
        put("models/full.json", R"({"material":"materials/flat.json","passthrough":true,"fullscreen":true})");
        put("materials/fx.json", R"({"passes":[{"shader":"fx"}]})");
        put("materials/fxclear.json", R"({"passes":[{"shader":"fx","blending":"translucent"}]})");
        put("materials/fxadd.json", R"({"passes":[{"shader":"fx","blending":"Additive"}]})");
        put("materials/noshader.json", R"({"passes":[{"textures":["x"]}]})");
        // The second pass asks for `_rt_half_256`, yet the buffer is declared as `_rt_half`: the
        // number at the end doesn't count in the match. Its binds are out of order too, as `index`
        // and not the place in the list picks the slot.
        effect("fx", R"({"passes":[
            {"material":"materials/fx.json","target":"_rt_half","bind":[{"name":"previous","index":0}]},
            {"material":"materials/fxclear.json","bind":[{"name":"_rt_half_256","index":1},{"name":"previous","index":0}]}],
            "fbos":[{"name":"_rt_half","scale":2}]})");
        effect("one", R"({"passes":[{"material":"materials/fx.json"}]})");
    }

    // The directory is also what results and diagnostics call the effect: `fx` comes back as
    // `effects/fx`.
    void effect(const std::string& name, const std::string& manifest) const {
        put("effects/" + name + "/effect.json", manifest);
    }
    static Json instance(const std::string& name, const Json& extra = Json::object()) {
        Json made = {{"file", "effects/" + name + "/effect.json"}};
        made.update(extra);
        return made;
    }
    // An effect whose one pass reads the composite of the object with `id` at slot 2.
    static Json reading(std::int64_t id) {
        // The two nulls put the name at slot 2. For id 2 it reads `_rt_imageLayerComposite_2_x`,
        // and the builder has to find the 2 despite the tail.
        return instance(
            "one",
            {{"passes", {{{"textures", {nullptr, nullptr, "_rt_imageLayerComposite_" + std::to_string(id) + "_x"}}}}}});
    }
};

// What the layers of a build hold, field by field, with their members and steps named
// by kind and object.
struct LayerRow {
    // Position in the scene's object list, not the id: the object with id 5 shows up as 4.
    std::int64_t object;
    std::optional<std::int64_t> canvas;
    std::optional<std::array<std::int64_t, 2>> size;
    // Centred on the origin, so a size of 50 by 40 gives -25, -20, 25, 20. A full-screen layer has
    // neither size nor quad.
    std::optional<std::array<double, 4>> quad;
    std::optional<Placement> base;
    Placement composite;
    std::vector<std::string> members;
    std::vector<std::string> effects;
    std::size_t buffers;
    // A layer that reads its own composite doesn't list itself here.
    std::vector<std::int64_t> reads;
    bool referenced;
    friend bool operator==(const LayerRow&, const LayerRow&) = default;
};

// A layer step holds an index into `layers`, a draw the object's position. Looking the layer up
// gives both texts the same numbering: layer 3 of the first test reads `layer 4`. `layers` must
// therefore come from the same build as the step.
std::string describe(const WESceneStep& step, const std::vector<WESceneLayer>& layers) {
    if (const auto* draw = std::get_if<WESceneDraw>(&step)) return "draw " + std::to_string(draw->object);
    if (const auto* layer = std::get_if<WESceneLayerStep>(&step)) {
        return "layer " + std::to_string(layers[static_cast<std::size_t>(layer->layer)].object);
    }
    return "other";
}

std::vector<LayerRow> rowsOf(const WESceneDrawBuilder::Built& built) {
    std::vector<LayerRow> rows;
    for (const auto& layer : built.layers) {
        // Values match fields by position, so this list has to follow the declaration order of
        // LayerRow. The two bare `{}` are `members` and `effects`, which the loops below fill.
        LayerRow row{layer.object,
                     layer.canvas,
                     layer.size,
                     layer.quad,
                     layer.base ? std::optional<Placement>(layer.base->placement.kind) : std::nullopt,
                     layer.composite.placement.kind,
                     {},
                     {},
                     layer.buffers.size(),
                     layer.reads,
                     layer.referenced};
        for (const auto& member : layer.members) row.members.push_back(describe(member, built.layers));
        for (const auto& effect : layer.effects) row.effects.push_back(effect.name);
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(WESceneDrawLayers, NestedCompositionsBuildTheirLayersAndMembers) {
    LayerScene scene;
    // Object 1 holds 2 and 3, and 3 holds 4: a composition inside a composition. Object 5 covers
    // the screen and reads the composite of 2, although 2 lies inside another layer. The size 50
    // by 40 has to win over the model's 30 by 20.
    scene.sceneJSON = testing::scene::sceneJSON({
        imageObject(1, "compose", {{"size", "50 40"}}),
        imageObject(2, "flat", {{"parent", 1}, {"size", "2 2"}, {"effects", {LayerScene::instance("fx")}}}),
        imageObject(3, "compose", {{"parent", 1}, {"size", "10 10"}, {"copybackground", false}}),
        imageObject(4, "flat", {{"parent", 3}, {"size", "2 2"}}),
        imageObject(5, "full", {{"effects", {LayerScene::reading(2)}}}), imageObject(6, "flat", {{"size", "2 2"}}),
        imageObject(7, "compose", {{"size", "4 4"}}),  // nothing in it, no effects: nothing
    });
    auto builder = scene.builder();
    const auto built = builder->build(scene.states());
    // Only ids 1, 2, 3 and 5 become layers, at object positions 0, 1, 2 and 4. Ids 4 and 6 have no
    // effects and no reader, so they stay plain draws. Object 2 first fills its own 2 by 2 area,
    // and only its composite is placed as an object.
    const std::vector<LayerRow> expected = {
        {0,
         std::nullopt,
         std::array<std::int64_t, 2>{50, 40},
         std::array<double, 4>{-25, -20, 25, 20},
         Placement::object,
         Placement::object,
         {"layer 1", "layer 2"},
         {},
         0,
         {},
         false},
        {1,
         0,
         std::array<std::int64_t, 2>{2, 2},
         std::array<double, 4>{-1, -1, 1, 1},
         Placement::fill,
         Placement::object,
         {},
         {"effects/fx"},
         1,
         {},
         true},
        {2,
         0,
         std::array<std::int64_t, 2>{10, 10},
         std::array<double, 4>{-5, -5, 5, 5},
         std::nullopt,
         Placement::object,
         {"draw 3"},
         {},
         0,
         {},
         false},
        {4,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         Placement::screen,
         Placement::screen,
         {},
         {"effects/one"},
         0,
         {1},
         false},
    };
    EXPECT_EQ(rowsOf(built), expected);
    // Objects 1 and 2 are missing here because they are members of layer 0; a step of their own
    // would draw them twice.
    std::vector<std::string> steps;
    for (const auto& step : built.steps) steps.push_back(describe(step, built.layers));
    EXPECT_THAT(steps, ElementsAre("layer 0", "layer 4", "draw 5"));
    EXPECT_THAT(builder->diagnostics(), ElementsAre("shader flat: u_Tint reads 0 (no material constant feeds it)"));

    // Every draw of the build is in the list at its id, compiled.
    for (std::size_t i = 0; i < built.draws.size(); ++i) {
        // Ids double as indices: the check on `inner.composite.id` below looks a draw up this way,
        // so a gap or swap in the list would fetch the wrong one.
        EXPECT_EQ(built.draws[i].id, static_cast<std::int64_t>(i));
        EXPECT_TRUE(built.draws[i].pipeline) << i;
    }
    const WESceneLayer& inner = built.layers[1];
    EXPECT_EQ(built.draws[static_cast<std::size_t>(inner.composite.id)].canvas, 0);
    EXPECT_EQ(inner.composite.program->defines.at("TRANSFORM"), 1);
    EXPECT_EQ(inner.composite.program->defines.at("BLENDMODE"), 0);
    EXPECT_EQ(inner.composite.slots[0].source, Source::previous);
    EXPECT_EQ(inner.composite.slots[1].source, Source::frameBuffer);
    // The object's own picture goes in first, as input to the effects, so it overwrites instead of
    // blending.
    EXPECT_TRUE(inner.base->feedsObject);
    EXPECT_EQ(inner.base->blend, WESceneBlend::overwrite);
    // The effect: into the half buffer, then back over the running result reading it.
    const WESceneEffect& fx = inner.effects[0];
    // A half-open range into the layer's `buffers`: 0 to 1 holds just buffer 0.
    EXPECT_EQ(fx.firstBuffer, 0);
    EXPECT_EQ(fx.endBuffer, 1);
    ASSERT_EQ(fx.passes.size(), 2u);
    EXPECT_EQ(fx.passes[0].target, 0);
    EXPECT_EQ(fx.passes[0].draw->slots[0].source, Source::previous);
    EXPECT_EQ(fx.passes[0].draw->blend, WESceneBlend::overwrite);
    // An empty target stands for the running result itself.
    EXPECT_EQ(fx.passes[1].target, std::nullopt);
    // Payload 0 is the buffer's index, found although the bind says `_rt_half_256`. The
    // translucent blend comes from fxclear.json.
    EXPECT_EQ(fx.passes[1].draw->slots[1].source, Source::buffer);
    EXPECT_EQ(fx.passes[1].draw->slots[1].payload, 0);
    EXPECT_EQ(fx.passes[1].draw->blend, WESceneBlend::translucent);
    EXPECT_EQ(fx.passes[1].draw->placement.kind, Placement::screen);
    EXPECT_TRUE(inner.buffers[0].persistent == false && inner.buffers[0].fbo.scale == 2);
    // The full-screen layer's effect reads the inner layer's composite.
    const auto& read = built.layers[3].effects[0].passes[0].draw->slots[2];
    EXPECT_EQ(read.source, Source::layer);
    EXPECT_EQ(read.payload, 1);
}

TEST(WESceneDrawLayers, ComposeSizesCopiesAndBlendModes) {
    LayerScene scene;
    scene.sceneJSON = testing::scene::sceneJSON({
        imageObject(1, "compose", {{"size", "7"}}),
        imageObject(2, "flat", {{"size", "2 2"}}),
        imageObject(3, "compose", {{"size", "0 100"}}),
        imageObject(4, "compose", {{"copybackground", false}}),
    });
    scene.put("models/bare.json", R"({"material":"materials/flat.json","passthrough":true})");
    auto builder = scene.builder();
    const auto& objects = scene.graph->objects;
    const Json compose = {{"material", "materials/flat.json"}, {"width", 30}, {"height", 20}};
    const Json bare = {{"material", "materials/flat.json"}};
    // Builds one object with a chosen model, kind and blend mode, without effects or a reader. It
    // returns a copy, as a reference into `builder->layers` could dangle once a later call grows
    // that list. An empty result means there is nothing to draw.
    const auto layerOf = [&](const WESceneGraph::Object& object, const Json& model, PlanKind kind, std::int64_t mode) {
        const auto step = builder->layer(object, model, kind, {}, mode, std::nullopt, false);
        if (!step) return std::optional<WESceneLayer>();
        return std::optional<WESceneLayer>(
            builder->layers[static_cast<std::size_t>(std::get<WESceneLayerStep>(*step).layer)]);
    };
    // `7` isn't a pair, so the model's 30 by 20 is used. If the model has no size either, 100 by
    // 100 is the last resort.
    EXPECT_EQ(layerOf(objects[0], compose, PlanKind::compose, 0)->size, (std::array<std::int64_t, 2>{30, 20}));
    EXPECT_EQ(layerOf(objects[0], bare, PlanKind::compose, 0)->size, (std::array<std::int64_t, 2>{100, 100}));
    // A width of 0 is not replaced by the model's size: the object is dropped.
    EXPECT_FALSE(layerOf(objects[2], compose, PlanKind::compose, 0));
    // The background is copied unless `copybackground` is false, and that copy is the base draw.
    EXPECT_TRUE(layerOf(objects[0], compose, PlanKind::compose, 0)->base);
    EXPECT_FALSE(layerOf(objects[3], compose, PlanKind::compose, 0)->base);
    // Mode 31 is done by additive blending, so the shader's BLENDMODE stays 0. Modes 5 and 32
    // reach the shader unchanged and blend as opaque, and 33 falls back to 0.
    const struct {
        std::int64_t mode, combo;
        WESceneBlend blend;
    } modes[] = {{31, 0, WESceneBlend::additive},
                 {32, 32, WESceneBlend::opaque},
                 {33, 0, WESceneBlend::opaque},
                 {5, 5, WESceneBlend::opaque},
                 {0, 0, WESceneBlend::opaque}};
    for (const auto& m : modes) {
        const auto layer = layerOf(objects[1], bare, PlanKind::image, m.mode);
        ASSERT_TRUE(layer) << m.mode;
        EXPECT_EQ(layer->composite.program->defines.at("BLENDMODE"), m.combo) << m.mode;
        EXPECT_EQ(layer->composite.blend, m.blend) << m.mode;
    }
    // A shape shows only through its effects or a reader.
    EXPECT_FALSE(layerOf(objects[1], Json::object(), PlanKind::shape, 0));
    // The last argument, now true, says that another layer reads this one. The size comes from the
    // object, as the model is empty, and mode 0 gives additive here where an image gets opaque.
    const auto read = builder->layer(objects[1], Json::object(), PlanKind::shape, {}, 0, std::nullopt, true);
    ASSERT_TRUE(read);
    const auto& shape = builder->layers[static_cast<std::size_t>(std::get<WESceneLayerStep>(*read).layer)];
    EXPECT_EQ(shape.size, (std::array<std::int64_t, 2>{2, 2}));
    EXPECT_EQ(shape.composite.blend, WESceneBlend::additive);
    EXPECT_FALSE(shape.base);

    // Results lie between 1 and 8192. 1919.5 and 2.5 go up to 1920 and 3; 0.2, -3 and NaN end at
    // 1; 10000 and 1e300 end at 8192. The limits have to apply before the conversion to an
    // integer, which C++ leaves undefined for NaN and values out of range.
    const struct {
        std::array<double, 2> size;
        std::array<std::int64_t, 2> pixels;
    } sizes[] = {{{1919.5, 0.2}, {1920, 1}}, {{10000, 5}, {8192, 5}}, {{-3, 2.5}, {1, 3}}, {{NAN, 1e300}, {1, 8192}}};
    for (const auto& s : sizes) EXPECT_EQ(WESceneDrawBuilder::pixels(s.size), s.pixels);
}

TEST(WESceneDrawLayers, ALayerReadingALayerThatReadsItLosesTheEffect) {
    LayerScene scene;
    // Objects 1 and 2 read each other, and object 3 reads itself. In a loop of two neither
    // composite could be finished before the other, so one of the reads has to go.
    scene.sceneJSON = testing::scene::sceneJSON({
        imageObject(1, "flat", {{"size", "2 2"}, {"effects", {LayerScene::reading(2), LayerScene::reading(2)}}}),
        imageObject(2, "flat", {{"name", "b"}, {"size", "2 2"}, {"effects", {LayerScene::reading(1)}}}),
        imageObject(3, "flat", {{"size", "2 2"}, {"effects", {LayerScene::reading(3)}}}),
    });
    auto builder = scene.builder();
    const auto built = builder->build(scene.states());
    // b keeps its layer without its effect, as object 1 still reads its composite.
    ASSERT_EQ(built.layers.size(), 3u);
    EXPECT_EQ(built.layers[0].reads, (std::vector<std::int64_t>{1}));  // added once for two effects
    EXPECT_EQ(built.layers[0].effects.size(), 2u);
    EXPECT_TRUE(built.layers[1].effects.empty());
    EXPECT_TRUE(built.layers[1].reads.empty());
    // Reading its own composite reads its running result.
    EXPECT_EQ(built.layers[2].effects[0].passes[0].draw->slots[2].source, Source::previous);
    EXPECT_TRUE(built.layers[2].reads.empty());
    EXPECT_THAT(builder->diagnostics(),
                Contains("b (id 2): effect effects/one left out: it reads a layer that reads this one"));
    EXPECT_EQ(builder->diagnostics().size(), 2u);  // and the flat shader's unfed tint
}

TEST(WESceneDrawLayers, EffectsPastTheSceneLimitsAreLeftOut) {
    LayerScene scene;
    scene.effect("two", R"({"passes":[{"material":"materials/fx.json"},{"material":"materials/fx.json"}]})");
    scene.effect("buffers",
                 R"({"passes":[{"material":"materials/fx.json","target":"a"}],"fbos":[{"name":"a"},{"name":"b"}]})");
    scene.sceneJSON = testing::scene::sceneJSON({imageObject(1, "flat", {{"size", "2 2"}})});
    auto builder = scene.builder();
    const auto& object = scene.graph->objects[0];
    std::vector<WESceneLayer::Buffer> buffers;
    const auto names = [](const std::vector<WESceneEffect>& effects) {
        std::vector<std::string> read;
        for (const auto& effect : effects) read.push_back(effect.name);
        return read;
    };
    // Plans the named effects as instances 0, 1, 2 and so on of one object. Diagnostics start
    // empty each time, but the builder's counters and `buffers` carry over, so each block below
    // sets the counters it depends on.
    const auto plan = [&](const std::vector<std::string>& effects) {
        std::vector<LayerPlan::Instance> instances;
        for (std::size_t i = 0; i < effects.size(); ++i) {
            instances.emplace_back(static_cast<std::int64_t>(i), LayerScene::instance(effects[i]));
        }
        builder->diagnostics().clear();
        return names(builder->planEffects(instances, object, std::nullopt, buffers));
    };

    // One place short of the limit of 1024: the first instance takes it, and the other two are
    // each reported.
    builder->effectInstances = 1023;
    EXPECT_THAT(plan({"one", "one", "one"}), ElementsAre("effects/one"));
    EXPECT_THAT(builder->diagnostics(), ElementsAre("flat (id 1): effect effects/one left out: over 1024 effects",
                                                    "flat (id 1): effect effects/one left out: over 1024 effects"));
    EXPECT_EQ(builder->effectInstances, 1024);

    builder->effectInstances = 0;
    builder->effectPasses = 1023;
    const auto drawsBefore = builder->draws.size();
    // `two` would bring the count to 1025 and is dropped whole, with neither pass kept. Planning
    // goes on, and the single pass of `one` still fits at exactly 1024.
    EXPECT_THAT(plan({"two", "one"}), ElementsAre("effects/one"));
    EXPECT_THAT(builder->diagnostics(),
                ElementsAre("flat (id 1): effect effects/two left out: over 1024 effect passes"));
    EXPECT_EQ(builder->effectPasses, 1024);
    EXPECT_EQ(builder->draws.size(), drawsBefore + 1);

    builder->effectPasses = 0;
    // 255 and two buffers make 257, over 256. Nothing of the effect may remain: the buffer count
    // and the list are as before, and even its one pass isn't counted.
    builder->effectBuffers = 255;
    EXPECT_THAT(plan({"buffers"}), ElementsAre());
    EXPECT_THAT(builder->diagnostics(),
                ElementsAre("flat (id 1): effect effects/buffers left out: over 256 effect buffers"));
    EXPECT_EQ(builder->effectBuffers, 255);
    EXPECT_TRUE(buffers.empty());
    EXPECT_EQ(builder->effectPasses, 0);
}

TEST(WESceneDrawLayers, EffectPassesBindAndFailAsTheirFilesSay) {
    LayerScene scene;
    // Each manifest but the last breaks one rule. Buffer names match regardless of case and of a
    // number at the end, so `A_1` is buffer `a`, which that pass also writes. `ab` merely begins
    // with `a` and matches nothing. The scene has no object 77 whose composite could be bound.
    const struct {
        std::string manifest;
        std::string failure;  // empty: built
    } cases[] = {
        {R"({"passes":[{"command":"copy","source":"a","target":"c"}],"fbos":[{"name":"a"}]})", "can't copy a to c"},
        {R"({"passes":[{"command":"swap","source":"x","target":"a"}],"fbos":[{"name":"a"}]})", "can't swap x and a"},
        {R"({"passes":[{"material":"materials/fx.json","target":"q"}]})", "pass target q isn't one of its buffers"},
        {R"({"passes":[{"material":"materials/fx.json","bind":[{"name":"_rt_imageLayerComposite_77","index":1}]}]})",
         "can't bind _rt_imageLayerComposite_77"},
        {R"({"passes":[{"material":"materials/fx.json","target":"a","bind":[{"name":"A_1","index":0}]}],"fbos":[{"name":"a"}]})",
         "a pass reads its own target a"},
        {R"({"passes":[{"material":"materials/noshader.json"}]})", "materials/noshader.json has no shader pass"},
        {R"({"passes":[{"material":"materials/none.json"}]})", "materials/none.json not found"},
        {R"({"passes":[]})", "effect has no passes"},
        {R"({"passes":[{"material":"materials/fx.json","bind":[{"name":"ab","index":0}]}],"fbos":[{"name":"a"}]})",
         "can't bind ab"},
        {R"({"passes":[{"material":"materials/fx.json","compose":true}]})", ""},
    };
    scene.sceneJSON = testing::scene::sceneJSON({imageObject(1, "flat", {{"name", "o"}, {"size", "2 2"}})});
    for (std::size_t i = 0; i < std::size(cases); ++i) scene.effect("case" + std::to_string(i), cases[i].manifest);
    auto builder = scene.builder();
    const auto& object = scene.graph->objects[0];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "case" + std::to_string(i);
        std::vector<WESceneLayer::Buffer> buffers;
        builder->diagnostics().clear();
        const auto effects = builder->planEffects({{0, LayerScene::instance(name)}}, object, std::nullopt, buffers);
        // An unsupported key only earns a note, whereas one bad pass drops the whole effect with a
        // single message.
        if (cases[i].failure.empty()) {
            EXPECT_EQ(effects.size(), 1u) << name;
            EXPECT_THAT(builder->diagnostics(),
                        ElementsAre("o (id 1): effect effects/" + name + ": `compose` ignored (not supported yet)"));
        } else {
            EXPECT_TRUE(effects.empty()) << name;
            EXPECT_THAT(builder->diagnostics(),
                        ElementsAre("o (id 1): effect effects/" + name + " left out: " + cases[i].failure));
        }
    }
    std::vector<WESceneLayer::Buffer> buffers;
    builder->diagnostics().clear();
    // Neither an absolute path nor a number is accepted as an effect file. The message still needs
    // a name: the directory of the path, `/abs`, or `?` when there is no text at all.
    EXPECT_TRUE(
        builder->planEffects({{0, {{"file", "/abs/effect.json"}}}, {1, {{"file", 3}}}}, object, std::nullopt, buffers)
            .empty());
    EXPECT_THAT(builder->diagnostics(), ElementsAre("o (id 1): effect /abs left out: no effect file",
                                                    "o (id 1): effect ? left out: no effect file"));
}

TEST(WESceneDrawLayers, InstancePassesConditionsAndBindsMeetTheirMaterialPasses) {
    LayerScene scene;
    // The instance below sets SKIP to 1 and MODE to 2. `SKIP: 0` therefore fails wherever it
    // stands, on a pass, a buffer or a bind, and the swap, which wants MODE to be 3 or more, goes
    // too.
    scene.effect("mixed", R"({"passes":[
        {"command":"copy","source":"a","target":"b"},
        {"material":"materials/fx.json","conditions":[{"SKIP":0}]},
        {"material":"materials/fxadd.json","target":"B","bind":[]},
        {"material":"materials/fx.json","bind":[{"name":"_rt_FullFrameBuffer","index":2},{"name":"a","index":1,"conditions":[{"SKIP":0}]}]},
        {"command":"swap","source":"a","target":"b","conditions":[{"MODE":{"op":"ge","value":3}}]}],
        "fbos":[{"name":"a"},{"name":"b","format":"r8","conditions":[{"SKIP":0}]},{"name":"B","unique":true}]})");
    scene.sceneJSON = testing::scene::sceneJSON({imageObject(1, "flat", {{"size", "2 2"}})});
    auto builder = scene.builder();
    // The combos are in lower case, yet meet SKIP and MODE in the manifest. The third entry isn't
    // an object and is passed over without a failure.
    const Json instance = LayerScene::instance(
        "mixed", {{"passes", {{{"combos", {{"skip", 1}}}}, {{"combos", {{"mode", 2}}}}, "not an object"}}});
    std::vector<WESceneLayer::Buffer> buffers(2);  // another effect's
    const auto effects = builder->planEffects({{3, instance}}, scene.graph->objects[0], std::int64_t{9}, buffers);
    ASSERT_EQ(effects.size(), 1u);
    const auto& effect = effects[0];
    EXPECT_EQ(effect.instance, 3);
    // The two buffers already in the list push this effect's range to 2 up to, but not including,
    // 4. Passes count from the start of the whole list as well, so `a` is 2 and `B` is 3.
    EXPECT_EQ(effect.firstBuffer, 2);
    EXPECT_EQ(effect.endBuffer, 4);
    ASSERT_EQ(buffers.size(), 4u);
    EXPECT_EQ(buffers[2].fbo.name, "a");
    EXPECT_EQ(buffers[3].fbo.name, "B");  // "b" does not exist and "B" answers to b
    EXPECT_TRUE(buffers[3].persistent);
    using Kind = WESceneEffect::Pass::Kind;
    ASSERT_EQ(effect.passes.size(), 3u);  // the skipped material pass and the swap are gone
    EXPECT_EQ(effect.passes[0].kind, Kind::copy);
    EXPECT_EQ(effect.passes[0].from, 2);
    EXPECT_EQ(effect.passes[0].to, 3);
    const auto& into = *effect.passes[1].draw;
    EXPECT_EQ(effect.passes[1].target, 3);
    EXPECT_EQ(into.blend, WESceneBlend::additive);
    EXPECT_EQ(into.canvas, 9);
    // The instance number and the place among the material passes. The copy isn't counted, but the
    // skipped pass still holds place 0, so this one is 1.
    EXPECT_EQ(into.effectSite, (std::pair<std::int64_t, std::int64_t>{3, 1}));
    EXPECT_EQ(into.program->defines.at("MODE"), 2);    // its instance pass is the second one
    EXPECT_EQ(into.slots[0].source, Source::texture);  // an empty bind list binds nothing
    const auto& last = *effect.passes[2].draw;
    EXPECT_EQ(last.slots[0].source, Source::texture);
    EXPECT_EQ(last.slots[1].source, Source::texture);  // the bind's condition failed
    EXPECT_EQ(last.slots[2].source, Source::frameBuffer);
    // The object's position 0, not its id 1.
    EXPECT_EQ(builder->frameBufferReaders, (std::set<std::int64_t>{0}));
    // All five passes of the manifest count towards the limit, including the two that were
    // dropped. Buffers count only when kept: 2 of the 3 declared.
    EXPECT_EQ(builder->effectPasses, 5);
    EXPECT_EQ(builder->effectBuffers, 2);
}

}  // namespace
}  // namespace vorlith
