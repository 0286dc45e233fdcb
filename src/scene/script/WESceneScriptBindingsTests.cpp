/*
 * Checks which scripted properties are found, in what order and with what types, how the limits
 * refuse some of them, and how script properties resolve. Whole scenes are built as JSON and taken
 * through a graph to the bindings, while the static methods for types, labels and script
 * properties are called directly on hand-made input. Order is checked along with content, because
 * a binding names its source by position.
 */
#include "scene/graph/WESceneGraph.h"
#include "scene/graph/WESceneTestScenes.h"
#include "scene/script/WESceneScripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Type = WESceneScriptBinding::ValueType;
using Path = std::vector<WESceneScriptBinding::PathComponent>;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;

// Members are initialised in the order they are declared, and each is built from those before it,
// so scene, graph and found must stay in this order.
struct FoundBindings {
    Json scene;
    WESceneGraph graph;
    WESceneScriptBindings found;
    explicit FoundBindings(Json json)
        : scene(std::move(json)), graph(scene, WESceneValues(), false), found(scene, graph) {}
};

Json script(const std::string& source) { return {{"script", source}, {"value", 1}}; }

// A value `depth` levels below the "effects" member that holds a script.
Json nested(int depth) {
    // Wraps from the inside out: nested(2) is {"k": {"k": script}}, so the script sits as many "k"
    // keys down as the argument says.
    Json value = script("deep");
    for (int level = 0; level < depth; ++level) value = Json{{"k", value}};
    return value;
}

// The keys are written out of order on purpose: the bindings must come out as angles, effects,
// instanceoverride, scale, with passes ahead of visible inside the effect. The script nested in
// "text" must not appear at all.
TEST(WESceneScriptBindingsFind, PropertiesAreFoundInKeyOrderWithTheirPathsAndTypes) {
    Json scene = sceneJSON(
        {{{"id", 12},
          {"name", "Clock"},
          {"scale", script("b")},
          {"angles", script("a")},
          {"text", {{"nested", script("never")}}},
          {"effects", Json::array({{{"visible", script("v")},
                                    {"passes", Json::array({{{"constantshadervalues", {{"speed", script("s")}}}}})}}})},
          {"instanceoverride", {{"color", script("c")}}}}});
    scene["general"]["bloomstrength"] = script("g");
    const FoundBindings f(scene);

    struct Expected {
        std::int64_t object;
        std::string path;
        Type type;
        std::int64_t source;
    };
    const std::vector<Expected> expected = {
        {-1, "bloomstrength", Type::number, 0},
        {0, "angles", Type::degrees, 1},
        {0, "effects.0.passes.0.constantshadervalues.speed", Type::constant, 2},
        {0, "effects.0.visible", Type::boolean, 3},
        {0, "instanceoverride.color", Type::number, 4},
        {0, "scale", Type::vec3, 5},
    };
    // Has to be an ASSERT, since the loop indexes bindings by the expected count.
    ASSERT_EQ(f.found.bindings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& binding = f.found.bindings[i];
        EXPECT_EQ(binding.index, static_cast<std::int64_t>(i));
        EXPECT_EQ(binding.object, expected[i].object) << i;
        EXPECT_EQ(binding.pathText(), expected[i].path) << i;
        EXPECT_EQ(binding.type, expected[i].type) << i;
        EXPECT_EQ(binding.source, expected[i].source) << i;
        EXPECT_TRUE(binding.json.contains("script")) << i;
    }
    EXPECT_THAT(f.found.sources, ElementsAre("g", "a", "s", "v", "c", "b"));
    EXPECT_TRUE(f.found.diagnostics.empty());
    EXPECT_TRUE(FoundBindings(sceneJSON({{{"id", 1}}})).found.bindings.empty());
}

// Covers the cases where place beats key, such as color under instanceoverride, and the paths with
// no final key to look up: an empty one and one ending in an index.
TEST(WESceneScriptBindingsFind, TypesFollowThePath) {
    const struct {
        Path path;
        Type type;
    } cases[] = {
        {{}, Type::number},
        {{"effects", std::int64_t{0}, "constantshadervalues", "speed"}, Type::constant},
        {{"effects", std::int64_t{0}, "visible"}, Type::boolean},
        {{"instanceoverride", "color"}, Type::number},
        {{"angles"}, Type::degrees},
        {{"list", std::int64_t{3}}, Type::number},
        {{"horizontalalign"}, Type::string},
        {{"alignment"}, Type::string},
        {{"limituseellipsis"}, Type::boolean},
        {{"clearcolor"}, Type::vec3},
        {{"parallaxDepth"}, Type::vec2},
        {{"size"}, Type::vec2},
        {{"volume"}, Type::number},
    };
    for (const auto& c : cases) {
        WESceneScriptBinding binding;
        // Needed only so that a failure can print the path.
        binding.path = c.path;
        EXPECT_EQ(WESceneScriptBindings::type(c.path), c.type) << binding.pathText();
    }
}

TEST(WESceneScriptBindingsFind, TheSearchStopsAtItsDepthAndArrayLimits) {
    Json effects = Json::array();
    // The script at index 1200 lies past the 1024 elements searched, so it must be missed without
    // an error.
    for (int i = 0; i < 1500; ++i) effects.push_back(i == 1200 ? script("late") : Json::object());
    effects[0] = nested(7);  // the value of "effects" is depth 0, its element 1, … the script 8
    // One level deeper than the element before it, which puts the script at depth 9, just past the
    // limit.
    effects[1] = nested(8);
    const FoundBindings f(sceneJSON({{{"id", 1}, {"effects", effects}}}));
    ASSERT_EQ(f.found.bindings.size(), 1u);
    EXPECT_EQ(f.found.bindings[0].pathText(), "effects.0.k.k.k.k.k.k.k");
}

// Each source is exactly 2 MB, the largest size allowed, and one byte more is refused. The first
// object's "a" and the second's "b", "c" and "d" fill the 8 MB exactly, so "e" is refused, while
// "a" and "f" repeat the first source and cost nothing. That leaves six bindings on four sources.
TEST(WESceneScriptBindingsFind, BudgetsRefuseWithTheirLines) {
    const std::string big(2097152, 'x');
    // Same length as big but different in the last byte, so each variant counts as a new source.
    const auto variant = [&](char last) { return big.substr(0, big.size() - 1) + last; };
    std::vector<Json> objects = {{{"id", 1}, {"name", "Clock"}, {"a", script(big)}, {"b", script(big + "y")}},
                                 {{"id", 2},
                                  {"a", script(big)},
                                  {"b", script(variant('1'))},
                                  {"c", script(variant('2'))},
                                  {"d", script(variant('3'))},
                                  {"e", script(variant('4'))},
                                  {"f", script(big)}}};
    const FoundBindings f(sceneJSON(objects));
    EXPECT_THAT(f.found.diagnostics,
                ElementsAre("Clock (id 1) b: script left out: 2048 KB, over 2 MB",
                            "? (id 2) e: script left out: the scene's scripts are over 1024 sources or 8 MB"));
    EXPECT_EQ(f.found.bindings.size(), 6u) << "a repeated source needs no budget, even at 8 MB";
    EXPECT_EQ(f.found.sources.size(), 4u);
    EXPECT_EQ(f.found.bindings.back().source, 0);
}

TEST(WESceneScriptBindingsFind, BindingsPast2048AreCountedInOneLine) {
    Json object = {{"id", 1}};
    // All scripts share one text, so only the limit on bindings is reached: 2050 less 2048 leaves
    // the two that the diagnostic counts.
    for (int i = 0; i < 2050; ++i) object["p" + std::to_string(10000 + i)] = script("same");
    const FoundBindings f(sceneJSON({object}));
    EXPECT_EQ(f.found.bindings.size(), 2048u);
    EXPECT_EQ(f.found.sources.size(), 1u);
    EXPECT_THAT(f.found.diagnostics, ElementsAre("2 script bindings left out: over 2048"));
}

TEST(WESceneScriptBindingsFind, ScriptPropertiesResolveAgainstTheUserValues) {
    Json deep = {{"value", 5}};
    // Makes seventeen nested objects. Resolving opens sixteen of them, at depths 0 to 15, and
    // returns the innermost, {"value": 5}, instead of 5.
    for (int i = 0; i < 16; ++i) deep = Json{{"value", deep}};
    WESceneScriptBinding binding;
    binding.scriptProperties = {{"size", {{"user", "big"}, {"value", 3}}},
                                {"flag", {{"user", {{"name", "mode"}, {"condition", "on"}}}, {"value", 1}}},
                                {"plain", 4},
                                {"deep", deep}};
    // With no user values, "size" and "flag" fall back to their "value" members.
    WESceneValues none;
    auto [properties, keys] = WESceneScriptBindings::scriptProperties(binding, none);
    EXPECT_EQ(properties["size"], 3);
    EXPECT_EQ(properties["flag"], 1);
    EXPECT_EQ(properties["plain"], 4);
    EXPECT_THAT(keys, ElementsAre("big", "mode")) << "names are kept whether or not they exist";
    Json expectedDeep = deep;
    // The JSON assignment takes its argument by value, so the member is copied before the object
    // holding it is replaced.
    for (int i = 0; i < 16; ++i) expectedDeep = expectedDeep["value"];
    EXPECT_EQ(properties["deep"], expectedDeep) << "the 17th object is returned as it is";

    WESceneValues values;
    values.user.insert_or_assign("big", WEValue::number(8));
    values.user.insert_or_assign("mode", WEValue::string("on"));
    std::tie(properties, keys) = WESceneScriptBindings::scriptProperties(binding, values);
    EXPECT_EQ(properties["size"], 8);
    // The condition matches the user value "on", so the result is the boolean true, neither the
    // text "on" nor the fallback 1.
    EXPECT_EQ(properties["flag"], true);
}

// A missing name and a missing id are each replaced by a question mark, independently of the
// other.
TEST(WESceneScriptBindingsFind, LabelsNameTheObject) {
    EXPECT_EQ(WESceneScriptBindings::label("Clock", 12), "Clock (id 12)");
    EXPECT_EQ(WESceneScriptBindings::label("", std::nullopt), "? (id ?)");
}

}  // namespace
}  // namespace vorlith
