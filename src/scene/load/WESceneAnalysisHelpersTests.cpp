/*
 * Checks the load's helpers: JSON text for scripts, the order of attached objects, timelines of
 * draw constants, the search for referenced layers, and the user properties' text. The first four
 * are static functions called on hand-built input. The last test loads an engine from a project
 * made by SceneItem and then edits its record, so the order of its checks matters.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;

TEST(WESceneHelpersJSON, CompactWithSlashesEscapedAndEmptyForWhatHasNoJSONForm) {
    EXPECT_EQ(WESceneEngineCore::json(Json::object()), "{}");
    EXPECT_EQ(WESceneEngineCore::json({{"a/b", "c/d"}, {"n", 1.5}}), R"({"a\/b":"c\/d","n":1.5})");
    // One bad number at any depth, or one byte that is not UTF-8, empties the whole text and not
    // just its member. The array below is refused for not being an object, although it has a JSON
    // form.
    EXPECT_EQ(WESceneEngineCore::json({{"x", {{"deep", std::numeric_limits<double>::infinity()}}}}), "{}");
    EXPECT_EQ(WESceneEngineCore::json({{"x", std::nan("")}}), "{}");
    EXPECT_EQ(WESceneEngineCore::json({{"bad", std::string("\xFF")}}), "{}");
    EXPECT_EQ(WESceneEngineCore::json(Json::array()), "{}");
}

WESceneGraph graphOf(const std::vector<Json>& objects) {
    return WESceneGraph(sceneJSON(objects), WESceneValues(), false);
}

// The results are indexes, not ids. Id 9 stands at index 1, ahead of its parent id 7 at index 2,
// so attaching 0 has to give 0, 2, 1; a single pass in index order would miss index 1.
TEST(WESceneHelpersAttachedOrder, DescendantsFollowTheirParentsInParentFirstOrder) {
    // Index: 0 id 5; 1 id 7 (parent 5); 2 id 9 (parent 7); 3 id 11 (cycle with 12); 4 id 12.
    const auto graph = graphOf({{{"id", 5}},
                                {{"id", 9}, {"parent", 7}},
                                {{"id", 7}, {"parent", 5}},
                                {{"id", 11}, {"parent", 12}},
                                {{"id", 12}, {"parent", 11}}});
    EXPECT_THAT(WESceneEngineCore::attachedOrder(graph, {0}), ElementsAre(0, 2, 1));
    EXPECT_THAT(WESceneEngineCore::attachedOrder(graph, {2}), ElementsAre(2, 1));
    // Index 3 is attached and still absent, because objects in a parent cycle have no place in the
    // parent-first order.
    EXPECT_THAT(WESceneEngineCore::attachedOrder(graph, {3}), ElementsAre());
}

TEST(WESceneHelpersConstantTimelines, SharedValuesOnceScriptedNoneAndAtMost1024) {
    SceneItem item;
    // A track without keys is enough to make a timeline, so the cases below differ just in value
    // and script.
    const Json animation = {{"options", {{"fps", 10}, {"length", 20}}}, {"c0", Json::array()}};
    auto animated = std::make_shared<const Json>(Json{{"value", 0.5}, {"animation", animation}});
    auto scripted = std::make_shared<const Json>(Json{{"value", 0.5}, {"animation", animation}, {"script", "x"}});
    auto nullScript = std::make_shared<const Json>(Json{{"value", 0.5}, {"animation", animation}, {"script", nullptr}});
    auto wrongCount = std::make_shared<const Json>(Json{{"value", "1 2"}, {"animation", animation}});
    // Of the five names, a and c give timelines, since a null script does not count as one. b is
    // scripted, d has two numbers for one track, and e has no constant.
    auto first = item.draw(0, 0, true, {"a", "b", "c", "d", "e"});
    first.constants = {{"a", animated}, {"b", scripted}, {"c", nullScript}, {"d", wrongCount}};
    // Holds the same pointer as the first draw, so the parse is shared, yet this draw gets an
    // entry of its own.
    auto second = item.draw(1, 0, true, {"a"});
    second.constants = {{"a", animated}};
    const auto timelines = WESceneEngineCore::constantTimelines({first, second});
    ASSERT_EQ(timelines.size(), 2u);
    ASSERT_EQ(timelines[0].size(), 2u);
    EXPECT_EQ(timelines[0][0].first, "a");
    EXPECT_EQ(timelines[0][1].first, "c");
    EXPECT_EQ(timelines[1].size(), 1u);

    std::vector<WESceneDraw> many;
    std::vector<std::string> names;
    for (int i = 0; i < 1030; ++i) names.push_back("u" + std::to_string(i));
    auto crowded = item.draw(0, 0, false, names);
    // Each name gets its own copy, so the 1,030 values have different addresses and none is
    // answered from the memo.
    for (const auto& name : names) crowded.constants[name] = std::make_shared<const Json>(*animated);
    auto late = item.draw(1, 0, false, {"a"});
    late.constants = {{"a", animated}};
    // The first 1,024 names use up the limit. The last six get nothing, and neither does the later
    // draw, which keeps its empty place in the result.
    const auto capped = WESceneEngineCore::constantTimelines({crowded, late});
    EXPECT_EQ(capped[0].size(), 1024u);
    EXPECT_TRUE(capped[1].empty());
}

TEST(WESceneHelpersHoldsReferenced, LooksThroughMembersAtAnyDepthButNotAtItself) {
    std::vector<WESceneLayer> layers(5);
    layers[0].referenced = true;                               // referenced, holds nothing
    layers[1].members = {WESceneLayerStep{0}};                 // holds a referenced layer
    layers[2].members = {WESceneLayerStep{1}};                 // two levels up
    layers[3].members = {WESceneLayerStep{2}};                 // three levels up
    layers[4].members = {WESceneLayerStep{4}, WESceneDraw{}};  // holds itself: never loops
    // Roots are taken by index, so layers 2 and 3 are settled by the state already stored for the
    // layer they hold. Layer 0 is false because its own flag is not looked at.
    EXPECT_THAT(WESceneEngineCore::holdsReferenced(layers), ElementsAre(false, true, true, true, false));
}

TEST(WESceneHelpersUserProperties, EachKindWithItsTypeAndValue) {
    SceneItem item;
    item.projectJSON(
        {{"general",
          {{"properties",
            {{"speed", {{"type", "slider"}, {"value", 2}, {"min", 0}, {"max", 10}}},
             {"note", {{"type", "text"}, {"value", {{"a", 1}}}}},
             {"bare", {{"type", "text"}}},
             {"name", {{"type", "textinput"}, {"value", "x/y"}}},
             {"on", {{"type", "bool"}, {"value", true}}},
             {"pick", {{"type", "combo"}, {"value", "a"}, {"options", {{{"label", "A"}, {"value", "a"}}}}}},
             {"tint", {{"type", "color"}, {"value", "1 0 0"}}},
             {"file", {{"type", "file"}}}}}}}});
    const auto engine = item.load();
    const Json all = Json::parse(engine->userPropertiesJSON(std::nullopt));
    // nlohmann::json compares numbers by value, so 2 and 2.0 are equal here.
    EXPECT_EQ(all["speed"], (Json{{"type", "slider"}, {"value", 2}}));
    EXPECT_EQ(all["note"], (Json{{"type", "text"}, {"value", {{"a", 1}}}}));
    EXPECT_EQ(all["bare"], (Json{{"type", "text"}, {"value", false}}));
    EXPECT_EQ(all["name"], (Json{{"type", "textinput"}, {"value", "x/y"}}));
    EXPECT_EQ(all["on"], (Json{{"type", "bool"}, {"value", true}}));
    EXPECT_EQ(all["pick"]["type"], "combo");
    EXPECT_EQ(all["tint"]["type"], "color");
    EXPECT_EQ(all["file"]["type"], "file");
    // Parsing turns the escaped slash back into a plain one, so the escape shows in the raw text
    // alone.
    EXPECT_NE(engine->userPropertiesJSON(std::nullopt).find("x\\/y"), std::string::npos);
    // Only the asked ones; one without a current value is null.
    engine->record().values.user.erase("speed");
    EXPECT_EQ(Json::parse(engine->userPropertiesJSON(std::set<std::string>{"speed"})),
              (Json{{"speed", {{"type", "slider"}, {"value", nullptr}}}}));
}

}  // namespace
}  // namespace vorlith
