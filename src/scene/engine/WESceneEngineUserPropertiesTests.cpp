/*
 * Calls setUserProperties on engines loaded from small in-memory scenes and checks what the
 * engine's record and the fake script host hold afterwards. The plain scene covers the path where
 * scripts do not apply and settings are read straight from the property values. The scripted scene
 * covers the other path, where values pass through live slots and calls to the host. Each scene is
 * fully described in its SceneItem before load(), and a second call on the same engine shows what
 * is carried over and what returns to the defaults.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/script/FakeWESceneScripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Kind = WESceneLive::Slot::Kind;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The value beside the id is only a fallback: a "pointsize" bound to "size" with 1 beside it reads
// 10, because the project gives "size" a default of 10.
Json userBound(const std::string& id, const Json& value) { return {{"user", id}, {"value", value}}; }

// An id that a call leaves out returns to the value given here, so after an empty map the title
// reads "Hello" and the anchor "left". Changing a default changes the results expected below.
Json propertiesJSON() {
    return {{"general",
             {{"properties",
               {{"glow", {{"type", "slider"}, {"value", 0}}},
                {"show", {{"type", "bool"}, {"value", true}}},
                {"sparks", {{"type", "bool"}, {"value", false}}},
                {"title", {{"type", "textinput"}, {"value", "Hello"}}},
                {"size", {{"type", "slider"}, {"value", 10}}},
                {"align", {{"type", "textinput"}, {"value", "left"}}},
                {"opacity", {{"type", "slider"}, {"value", 1}}}}}}}};
}

// A scene whose scripts do not run: bloom, a shown image, a particle system shown by a
// property, and a text bound to properties.
SceneItem& plainScene(SceneItem& item) {
    item.projectJSON(propertiesJSON());
    // The engine addresses objects by their position in this array, not by their "id": the
    // particle system with id 2 is object 1, and the bound text with id 3 is object 2.
    Json scene = sceneJSON({{{"id", 1}, {"image", "a.json"}, {"visible", userBound("show", true)}},
                            {{"id", 2}, {"particle", "p.json"}, {"visible", userBound("sparks", false)}},
                            {{"id", 3},
                             {"text", userBound("title", "x")},
                             {"anchor", userBound("align", "Center")},
                             {"pointsize", userBound("size", 1)}},
                            {{"id", 4}, {"text", "fixed"}}});
    // The default glow of 0 leaves bloom off after load, so a later glow of 2 is seen to switch it
    // on.
    scene["general"]["bloomstrength"] = userBound("glow", 0);
    scene["general"]["cameraparallax"] = userBound("show", false);
    item.scene(scene);
    auto system = std::make_shared<WESceneParticleSystem>();
    system->object = 1;
    item.fake->plan.particles = {system};
    auto text = std::make_shared<WESceneTextObject>();
    text->object = 2;
    // The new style is built with the old style's padded flag passed in, so a flag set here must
    // still be set after the call.
    text->style.padded = true;
    item.fake->plan.texts = {text};
    return item;
}

TEST(WESceneUserProperties, WithoutScriptsEverythingFollowsTheValues) {
    SceneItem item;
    plainScene(item);
    // A puppet with two animation layers on the image re-reads them with the new values.
    auto puppet = std::make_shared<WEScenePuppet>();
    puppet->object = 0;
    // The layers' content plays no part here; their number does, since the engine refreshes a
    // puppet once for each layer.
    puppet->layers = {Json::object(), Json::object()};
    item.fake->plan.puppets = {puppet};
    std::vector<std::pair<std::size_t, double>> refreshed;
    item.adjust = [&](WESceneEngineCore::Arguments& arguments) {
        // Recording "glow" along with the layer shows that the new values are already in place
        // when the puppets are refreshed.
        arguments.services->refreshPuppetLayer = [&](WEScenePuppet&, std::size_t layer, const WESceneValues& values) {
            refreshed.emplace_back(layer, values.user.at("glow").asNumber());
        };
    };
    // An unbound text beside the bound one is never written.
    auto other = std::make_shared<WESceneTextObject>();
    other->object = 3;
    item.fake->plan.texts.push_back(other);
    const auto engine = item.load();
    auto& r = engine->record();
    EXPECT_FALSE(r.bloomOn);
    EXPECT_TRUE(r.particles[0]->simulation == nullptr);
    // The flag and both optionals get stale contents first; if they were already clear, the checks
    // after the call would prove nothing.
    r.isSettled = true;
    r.statesFocus = std::array<double, 2>{1, 1};
    r.uniformsSize = std::array<std::int64_t, 2>{1, 1};

    // "show" and "size" are left out and so keep their defaults, true and 10.
    engine->setUserProperties({{"glow", WEValue::number(2)},
                               {"sparks", WEValue::boolean(true)},
                               {"title", WEValue::string("World")},
                               {"align", WEValue::string("TopLeft")}});
    EXPECT_TRUE(r.bloomOn);
    EXPECT_TRUE(r.states[1].visible);
    EXPECT_EQ(r.states, r.base);
    EXPECT_FALSE(r.statesFocus);
    EXPECT_FALSE(r.uniformsSize);
    EXPECT_FALSE(r.isSettled);
    EXPECT_TRUE(r.camera.parallax);  // "show" is true by default
    EXPECT_TRUE(r.dependsOnPointer);
    // The particle system that became visible started and warmed.
    ASSERT_TRUE(r.particles[0]->simulation);
    EXPECT_THAT(item.fake->calls, ::testing::Contains("start particles 1"));
    EXPECT_EQ(item.fake->simulations.back()->warmedWith, 0.0f);
    EXPECT_TRUE(item.fake->simulations.back()->keptGoing);
    // The text's style, anchor and live text follow.
    const auto& text = *r.texts[0];
    // This is the project's default for "size", not the 1 written beside the binding.
    EXPECT_EQ(text.style.pointsize, 10);
    EXPECT_TRUE(text.style.padded);
    // The anchor is lowercased on its way in, so "TopLeft" is stored as "topleft".
    EXPECT_EQ(text.anchor, "topleft");
    EXPECT_EQ(r.live.values.at({2, "text"}), WESceneLive::Value(std::string("World")));
    EXPECT_EQ(engine->baseText(text), WESceneLive::Value(std::string("World")));
    EXPECT_EQ(refreshed, (std::vector<std::pair<std::size_t, double>>{{0, 2}, {1, 2}}));
    // The fixed text reads the same before and after a call, so the engine skips its write. A
    // marker put over its live value must therefore survive the next call.
    r.live.values[{3, "text"}] = std::string("marker");

    // An empty map is every default again; the hidden system keeps its simulation.
    const auto simulation = r.particles[0]->simulation;
    engine->setUserProperties({});
    EXPECT_FALSE(r.bloomOn);
    EXPECT_FALSE(r.states[1].visible);
    // A simulation is started only for a visible system that has none, and hiding a system does
    // not drop the one it has. The same pointer shows that it was neither dropped nor replaced.
    EXPECT_EQ(r.particles[0]->simulation, simulation);
    EXPECT_EQ(r.live.values.at({2, "text"}), WESceneLive::Value(std::string("Hello")));
    // The user values are rebuilt from the defaults on each call, so nothing of the previous map
    // stays behind.
    EXPECT_EQ(r.values.user, r.defaults);
    EXPECT_EQ(text.anchor, "left");
    EXPECT_EQ(r.live.values.at({3, "text"}), WESceneLive::Value(std::string("marker")));
}

// A scene whose scripts run: an image whose alpha follows a property and a script, and a
// text whose alignment and text follow properties.
struct ScriptedScene {
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
    std::shared_ptr<FakeWESceneScripts> host;

    // Assets, transforms, plan and services all have to be in place before load(), while the host
    // exists only after it and is filled in last.
    ScriptedScene() {
        item.projectJSON(propertiesJSON());
        // One setting carries three things: the property it follows, the script "s", and a script
        // property "speed" that itself follows "size".
        Json alpha = userBound("opacity", 1);
        alpha["script"] = "s";
        alpha["scriptproperties"] = {{"speed", userBound("size", 1)}};
        item.scene(sceneJSON({{{"id", 1}, {"image", "a.json"}, {"alpha", alpha}},
                              {{"id", 2},
                               {"text", userBound("title", "x")},
                               {"horizontalalign", userBound("align", "center")},
                               {"font", "Sans"},
                               {"pointsize", userBound("size", 1)}}}));
        item.scriptAssets();
        item.fake->transforms["s"] = WEScriptTransform::Output();
        auto text = std::make_shared<WESceneTextObject>();
        text->object = 1;
        item.fake->plan.texts = {text};
        // Both closures copy alpha, because the item keeps them after the constructor's local
        // variable is gone.
        item.adjust = [alpha](WESceneEngineCore::Arguments& arguments) {
            arguments.services->startScripts = WESceneServices::standard().startScripts;
            arguments.services->scriptLayout = [alpha](const WESceneScriptLayout::Scene&, WESceneLive& live) {
                // Slots, numbers and bases run in parallel, so entry 0 of each belongs to the same
                // slot, and slotIndex must lead back to that position. The leading 1 is the
                // default opacity.
                live.slots.push_back({0, "alpha", Kind::number, alpha, {1, 0, 0, 0}});
                live.numbers.push_back({1, 0, 0, 0});
                live.bases.push_back({1, 0, 0, 0});
                live.slotIndex[{0, "alpha"}] = 0;
                WESceneScriptLayout layout;
                layout.roles = {{WESceneScriptLayout::Role::Kind::object, 3, 0}};
                return layout;
            };
        };
        engine = item.load();
        host = std::dynamic_pointer_cast<FakeWESceneScripts>(engine->record().scripts);
        host->slotCount = 1;
        // One slot takes four numbers, as in live.numbers. They start at zero, so a 0.5 found here
        // later can only have been written by the engine.
        host->arrays["vals"] = std::vector<double>(4, 0.0);
        // The last field lists the property ids this binding reads. A change to "size" therefore
        // makes the engine work out its script properties again, while a change to "title" alone
        // would not.
        host->bindings[0] = {0, 0, "{}", {"size"}};
    }
};

TEST(WESceneUserProperties, WithScriptsSlotsStringsTextsAndChangedIDsReachTheHost) {
    ScriptedScene scene;
    ASSERT_TRUE(scene.host);
    auto& r = scene.engine->record();
    ASSERT_TRUE(r.graph->scriptsApply);
    r.bloomOn = false;

    scene.engine->setUserProperties({{"opacity", WEValue::number(0.5)},
                                     {"align", WEValue::string("Right")},
                                     {"title", WEValue::string("World")},
                                     {"size", WEValue::number(4)}});
    EXPECT_EQ(r.live.numbers[0][0], 0.5);
    EXPECT_EQ(scene.host->arrays["vals"][0], 0.5);  // mirrored to the scripts
    // From the slot the value goes into own through applyLive(); graph.states() then makes base
    // from own, and states is a copy of base.
    EXPECT_EQ(r.own[0].alpha, 0.5);
    EXPECT_EQ(r.states[0].alpha, 0.5);
    EXPECT_FALSE(r.bloomOn);  // only the live bloom slots move it here
    EXPECT_EQ(r.textStrings.at(1).at("horizontalalign"), "Right");
    // "size" resolves to the number 4, and only strings are recorded here.
    EXPECT_FALSE(r.textStrings.at(1).contains("pointsize"));
    std::vector<std::string> entries;
    for (const auto& call : scene.host->hostCalls) entries.push_back(call.entry);
    // The text's strings go out before its text, and both before the host is told of the changed
    // ids. The font resolves to "Sans" under old and new values alike, so it sends no setString.
    EXPECT_THAT(entries, ElementsAre("setString", "setText", "userProperties", "applyUserProperties"));
    EXPECT_EQ(scene.host->hostCalls[0].arguments, (Json{1.0, "horizontalalign", "Right"}));
    EXPECT_EQ(scene.host->hostCalls[0].limit, 0.05);
    // With no overall limit, the 0.05 for the single call is the only bound.
    EXPECT_EQ(scene.host->hostCalls[0].remaining, std::numeric_limits<double>::infinity());
    EXPECT_EQ(scene.host->hostCalls[1].arguments, (Json{1.0, "World"}));
    EXPECT_EQ(scene.host->hostCalls[3].binding, 0);
    ASSERT_EQ(scene.host->propertiesCalls.size(), 1u);
    const auto& told = scene.host->propertiesCalls[0];
    // Each of the four differs from its default, such as size 4 against 10. "glow", "show" and
    // "sparks" were not passed and keep theirs.
    EXPECT_EQ(told.changed, (std::set<std::string>{"align", "opacity", "size", "title"}));
    // "speed" follows "size", so it becomes 4.0 and not the 1 beside its binding.
    EXPECT_EQ(told.scriptProperties, (std::map<std::int64_t, std::string>{{0, R"({"speed":4.0})"}}));
    EXPECT_TRUE(Json::parse(told.properties).contains("title"));
    EXPECT_FALSE(Json::parse(told.properties).contains("glow"));

    // The same map again: nothing sent, the host hears an empty set and calls nothing.
    scene.host->hostCalls.clear();
    scene.engine->setUserProperties({{"opacity", WEValue::number(0.5)},
                                     {"align", WEValue::string("Right")},
                                     {"title", WEValue::string("World")},
                                     {"size", WEValue::number(4)}});
    // The values from the first call are now the old ones, so neither the string comparison nor
    // the text comparison finds a difference.
    EXPECT_THAT(scene.host->hostCalls, IsEmpty());
    ASSERT_EQ(scene.host->propertiesCalls.size(), 2u);
    EXPECT_THAT(scene.host->propertiesCalls[1].changed, IsEmpty());
}

TEST(WESceneUserProperties, WhichIDsCountAsChanged) {
    // NaN is not equal to itself, so passing it twice still reports the id as changed.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::map<std::string, WEValue> first, second;
        // The expected set compares the second call with the first. "extra" has no default and
        // disappears from the values, while "title" stays but goes from "a" back to "Hello"; both
        // count as changed.
        std::set<std::string> changed;
    } cases[] = {
        {"1 to 1", {{"size", WEValue::number(1)}}, {{"size", WEValue::number(1)}}, {}},
        {"NaN to NaN", {{"size", WEValue::number(nan)}}, {{"size", WEValue::number(nan)}}, {"size"}},
        {"number to text", {{"size", WEValue::number(1)}}, {{"size", WEValue::string("1")}}, {"size"}},
        {"only in the old values", {{"extra", WEValue::boolean(true)}}, {}, {"extra"}},
        {"back to the default", {{"title", WEValue::string("a")}}, {}, {"title"}},
    };
    for (const Case& c : cases) {
        // A fresh scene for each case keeps the values of one from becoming the old values of the
        // next.
        ScriptedScene scene;
        scene.engine->setUserProperties(c.first);
        scene.engine->setUserProperties(c.second);
        // The last record belongs to the second call; the one before it compares the first map
        // with the defaults.
        EXPECT_EQ(scene.host->propertiesCalls.back().changed, c.changed) << c.name;
    }
}

}  // namespace
}  // namespace vorlith
