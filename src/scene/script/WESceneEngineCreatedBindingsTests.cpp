/*
 * Checks what bindConfiguration does with scripted members of layers 0 and 1: which slot, property
 * and source number each binding gets, and what is refused with a diagnostic. MadeLayers sets up
 * the engine's record by hand, so the tests call bindConfiguration directly, without createLayer.
 * The last test checks how deep holdsScript looks.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Type = WESceneScriptBinding::ValueType;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;

Json madeScript(const std::string& source) { return {{"script", source}, {"value", 0}}; }

// A text layer 0 and an image layer 1, as if scripts had made them; the scene's own
// binding on object 1 carries the source "shared".
struct MadeLayers {
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;

    MadeLayers() {
        item.scene(sceneJSON({{{"id", 1}, {"name", "Caption"}, {"text", "hi"}}, {{"id", 2}, {"image", "a.json"}}}));
        engine = item.load();
        auto& r = engine->record();
        // No reserve is needed, as both layers are in the graph from the start.
        r.live.addObjects(*r.graph, r.values, 0);
        WESceneScriptBinding own;
        own.object = 1;
        own.path = {std::string("alpha")};
        own.json = madeScript("shared");
        r.scriptBindings = {own};
        // One output stands for the one source already handed over, so the next new source gets
        // number 1.
        r.scriptOutputs.resize(1, WEScriptTransform::Output());
    }
};

TEST(WESceneCreatedBindings, ScriptedMembersBindToTheLayersSlotsAndProperties) {
    MadeLayers made;
    auto& r = made.engine->record();
    made.engine->bindConfiguration(
        1, {{"wobble", madeScript("w")}, {"text", madeScript("t")}, {"origin", madeScript("shared")}, {"plain", 5}},
        false);
    made.engine->bindConfiguration(0, {{"text", madeScript("t")}}, false);

    const auto& created = r.interaction.createdBindings;
    // Of the five members, plain holds no script and wobble has no slot; the other three are
    // bound.
    ASSERT_EQ(created.size(), 3u);
    // Key order: origin, text (then the refused wobble) on the image; text on the text layer.
    EXPECT_EQ(created[0].index, 1);
    // Each object has eight slots, so those of layer 1 start at 1 × 8, and origin is the first.
    EXPECT_EQ(created[0].slot, 8);
    EXPECT_EQ(created[0].source, 0) << "the scene's own source is reused";
    EXPECT_EQ(r.scriptBindings[1].type, Type::vec3);
    EXPECT_EQ(created[1].slot, -1);
    EXPECT_EQ(created[1].prop, "");
    EXPECT_EQ(r.scriptBindings[2].type, Type::string) << "bound, with no target";
    EXPECT_EQ(created[2].object, 0);
    EXPECT_EQ(created[2].prop, "text");
    EXPECT_EQ(created[2].source, created[1].source) << "one new source for both";
    EXPECT_THAT(r.interaction.createdSources, ElementsAre("t"));
    // "shared" counts 6 and "t" 1, once for both layers; "w" was refused before it was counted.
    EXPECT_EQ(r.interaction.sourceBytes, 7);
    EXPECT_EQ(r.scriptLayout.bindings.size(), 3u);
    EXPECT_THAT(r.diagnostics, ElementsAre("? (id 2): the scripts on wobble of a layer made by a script don't run"));
}

TEST(WESceneCreatedBindings, NestedScriptsAloneGiveOneLine) {
    MadeLayers made;
    made.engine->bindConfiguration(0, {}, true);
    // Neither members nor a nested script: the call returns without a note.
    made.engine->bindConfiguration(1, {}, false);
    EXPECT_THAT(made.engine->diagnostics(),
                ElementsAre("Caption (id 1): the scripts on effects or particle overrides of a layer made by a script "
                            "don't run"));
    EXPECT_TRUE(made.engine->record().interaction.createdBindings.empty());
}

TEST(WESceneCreatedBindings, TheSourceAndBindingBudgetsRefuseByName) {
    MadeLayers made;
    auto& r = made.engine->record();
    // With 1023 outputs, alpha's source gets the last number, 1023, and scale's would be one too
    // many.
    r.scriptOutputs.resize(1023, WEScriptTransform::Output());
    made.engine->bindConfiguration(1, {{"alpha", madeScript("one")}, {"scale", madeScript("two")}}, false);
    EXPECT_THAT(r.interaction.createdSources, ElementsAre("one"));
    // The source is known here, so only the full list of bindings can refuse this one.
    r.scriptBindings.resize(2048);
    made.engine->bindConfiguration(1, {{"color", madeScript("shared")}}, false);
    EXPECT_EQ(r.interaction.createdBindings.size(), 1u);
    EXPECT_THAT(r.diagnostics, ElementsAre("? (id 2): the scripts on scale of a layer made by a script don't run",
                                           "? (id 2): the scripts on color of a layer made by a script don't run"));
}

TEST(WESceneCreatedBindings, ScriptsAreFoundSevenLevelsDown) {
    Json value = madeScript("s");
    for (int depth = 0; depth <= 8; ++depth) {
        EXPECT_EQ(WESceneEngineCore::holdsScript(value, 0), depth <= 7) << depth;
        // Alternates the wrapping, so both the object and the array search are walked; one wrap
        // adds one level, and the ninth round is too deep.
        value = depth % 2 ? Json{{"k", value}} : Json::array({1, value});
    }
    EXPECT_FALSE(WESceneEngineCore::holdsScript({{"script", 5}}, 0)) << "a script is text";
}

}  // namespace
}  // namespace vorlith
