/*
 * Builds small scene documents in JSON, constructs a WESceneGraph from them and checks what comes
 * out. A test passes its objects and general settings to makeGraph, which wraps them in a scene
 * with a valid canvas; graphFailure is the route for scenes that may be refused and turns the
 * outcome into a string. The tests cover construction first, then states computed in full,
 * incrementally or at a time, and finally queries such as camera, bloom and quads. Objects are
 * identified by their index in the list, not by their id, so reordering a scene's objects changes
 * the expected numbers.
 */
#include "scene/graph/WESceneGraph.h"

#include "scene/engine/WESceneError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stands in for a broken alpha, colour component or time. NaN is unequal even to itself, so tests
// look at its effect, such as visibility, instead of comparing it.
const double graphNaN = std::numeric_limits<double>::quiet_NaN();

// Supplies a 100 by 100 canvas so that a test about something else is not refused for its
// projection. The merge is shallow: an "orthogonalprojection" in the given settings replaces the
// default one whole, width and height together.
Json graphScene(const Json& objects, const Json& general = Json::object()) {
    Json block = {{"orthogonalprojection", {{"width", 100}, {"height", 100}}}};
    block.update(general);
    return {{"general", block}, {"objects", objects}};
}

// Lets a WESceneError escape, so a scene that is unexpectedly refused fails the calling test.
// Tests that expect a refusal go through graphFailure.
WESceneGraph makeGraph(const Json& objects, bool scriptsApply = false, const Json& general = Json::object(),
                       const WESceneValues& values = {}) {
    return WESceneGraph(graphScene(objects, general), values, scriptsApply);
}

// Gives either the refusal's text or the marker "(built)", so one table can hold accepted and
// refused scenes. Other exception types are not caught and fail the test.
std::string graphFailure(const Json& scene) {
    try {
        WESceneGraph(scene, {}, false);
    } catch (const WESceneError& error) {
        return error.description();
    }
    return "(built)";
}

// An animated property: one key list per component holding (frame, value) pairs.
Json animated(const std::vector<std::vector<std::pair<double, double>>>& tracks, const Json& options = Json::object(),
              const Json& value = nullptr) {
    // Ten frames at 10 fps make one second, so time 0.5 falls on frame 5. Tests with times rely on
    // these defaults.
    Json animation = {{"options", {{"fps", 10}, {"length", 10}}}};
    // Merges key by key, so passing only "startpaused" keeps the fps and length above.
    animation["options"].update(options);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        Json keys = Json::array();
        for (const auto& [frame, v] : tracks[i]) keys.push_back({{"frame", frame}, {"value", v}});
        // Component i is stored under "c0", "c1" and so on: a vector property needs three tracks,
        // a scalar such as alpha just one.
        animation["c" + std::to_string(i)] = keys;
    }
    Json property = {{"animation", animation}};
    // Null means the property gets no static "value" member at all, which differs from a member
    // holding null.
    if (!value.is_null()) property["value"] = value;
    return property;
}

TEST(WESceneGraphBuild, RefusalsInTheirOrder) {
    const Json twenty001 = Json(std::vector<Json>(20001, Json::object()));
    // The array has 20002 elements but only 20000 objects. It builds, so the limit counts objects
    // and not array entries.
    Json twentyThousandAndJunk = Json(std::vector<Json>(20000, Json::object()));
    twentyThousandAndJunk.push_back(5);
    twentyThousandAndJunk.push_back("x");
    const Json general = {{"orthogonalprojection", {{"width", 1920}, {"height", 0}}}};
    struct Case {
        const char* name;
        Json scene;
        std::string expected;
    } cases[] = {
        {"no general", {{"objects", Json::array({{{"id", 1}}})}}, "not a 2D scene (no orthogonal projection)"},
        {"projection not an object",
         {{"general", {{"orthogonalprojection", true}}}},
         "not a 2D scene (no orthogonal projection)"},
        {"20001 objects", graphScene(twenty001), "20001 objects, over 20000"},
        {"20000 objects and junk", graphScene(twentyThousandAndJunk), "(built)"},
        {"no objects member", {{"general", {{"orthogonalprojection", {{"width", 5}, {"height", 5}}}}}}, "(built)"},
        {"height 0", {{"general", general}}, "canvas size (1920.0, 0.0) is out of range"},
        {"neither side",
         {{"general", {{"orthogonalprojection", Json::object()}}}},
         "canvas size (0.0, 0.0) is out of range"},
        {"100000 passes", {{"general", {{"orthogonalprojection", {{"width", 100000}, {"height", 1}}}}}}, "(built)"},
        {"100000.5 fails",
         {{"general", {{"orthogonalprojection", {{"width", 100000.5}, {"height", 1}}}}}},
         "canvas size (100000.5, 1.0) is out of range"},
    };
    for (const Case& c : cases) EXPECT_EQ(graphFailure(c.scene), c.expected) << c.name;
}

// With both sides 0 and "auto" set, the canvas takes its size from an image. The text comes first
// and has a size too, yet 1280 by 720 from the first image wins.
TEST(WESceneGraphBuild, AutoCanvasFromTheFirstImageOnly) {
    const Json general = {{"orthogonalprojection", {{"width", 0}, {"height", 0}, {"auto", true}}}};
    const Json objects = {{{"text", "t"}, {"size", "5 5"}},
                          {{"image", "a.json"}, {"size", "1280 720"}},
                          {{"image", "b.json"}, {"size", "640 480"}}};
    EXPECT_EQ(WESceneGraph({{"general", general}, {"objects", objects}}, {}, false).general.canvas,
              (std::array<double, 2>{1280, 720}));
    // The search does not go on to the second image when the first has no size: the canvas stays
    // without one and the scene is refused, although 640 by 480 is available.
    const Json sizeless = {{{"image", "a.json"}}, {{"image", "b.json"}, {"size", "640 480"}}};
    EXPECT_THAT(graphFailure({{"general", general}, {"objects", sizeless}}), HasSubstr("out of range"));
}

// Values out of bounds fall back to the default instead of being clamped: zoom 0.01 and zoom 100
// both give 1, and fov 179 and fov 1 both give 50, while 178.5 is kept. A valid
// "perspectiveoverridefov" takes precedence over "fov", and a number written as text is read.
TEST(WESceneGraphBuild, GeneralSettingsAndTheirBounds) {
    struct Case {
        Json general;
        double zoom, fov;
    } cases[] = {
        {Json::object(), 1, 50},
        {{{"zoom", 0.01}, {"fov", 179}}, 1, 50},
        {{{"zoom", 100}, {"fov", 1}}, 1, 50},
        {{{"zoom", 2.5}, {"fov", 60}, {"perspectiveoverridefov", 30}}, 2.5, 30},
        {{{"zoom", "0.5"}, {"fov", 178.5}}, 0.5, 178.5},
    };
    for (const Case& c : cases) {
        const auto graph = makeGraph(Json::array(), false, c.general);
        EXPECT_EQ(graph.general.zoom, c.zoom) << c.general;
        EXPECT_EQ(graph.general.perspectiveFOV, c.fov) << c.general;
    }
    // Colours come in three forms here: a full triple as text, a single number that fills all
    // three components, and a text of two numbers whose third component comes out as 0.
    const auto graph = makeGraph(
        Json::array(), false,
        {{"clearenabled", false}, {"clearcolor", "0.1 0.2 0.3"}, {"ambientcolor", 0.5}, {"skylightcolor", "1 0"}});
    EXPECT_FALSE(graph.general.clearEnabled);
    EXPECT_EQ(graph.general.clearColor, (std::array<double, 3>{0.1, 0.2, 0.3}));
    EXPECT_EQ(graph.general.ambientColor, (std::array<double, 3>{0.5, 0.5, 0.5}));
    EXPECT_EQ(graph.general.skylightColor, (std::array<double, 3>{1, 0, 0}));
}

// What counts as carrying something depends on the member: an empty text is still a text, but an
// empty image or shape leaves a group. Null and an empty array are passed over, while 0 and false
// count. nlohmann::json keeps keys sorted, so the order written here has no effect; particle beats
// image by the rule in kind itself.
TEST(WESceneGraphBuild, KindsByTheFirstMemberThatCarriesSomething) {
    using K = WESceneGraph::Kind;
    struct Case {
        Json object;
        K kind;
    } cases[] = {
        {{{"text", ""}}, K::text},
        {{{"image", ""}}, K::group},
        {{{"shape", "quad"}}, K::shape},
        {{{"shape", ""}}, K::group},
        {{{"particle", "p.json"}, {"image", "i.json"}}, K::particle},
        {{{"model", nullptr}, {"sound", Json::array()}, {"camera", 0}}, K::camera},
        {{{"sound", {"a.mp3"}}}, K::sound},
        {{{"light", false}}, K::light},
    };
    for (const Case& c : cases) EXPECT_EQ(WESceneGraph::kind(c.object), c.kind) << c.object;
    // Names are matched with exact case, and an unknown name gives an empty optional instead of an
    // error.
    EXPECT_EQ(sceneKindFromString("sprite"), K::sprite);
    EXPECT_EQ(sceneKindFromString("Sprite"), std::nullopt);
    EXPECT_EQ(scenePropertyFromString("brightness"), WESceneGraph::Property::brightness);
    EXPECT_EQ(scenePropertyFromString("visible"), std::nullopt);
}

// Ids and parents are cut to whole numbers: 10.7 becomes 10, and the parent 6.9 of object 7
// becomes 6, which is the id of object 2.
TEST(WESceneGraphBuild, HierarchyDuplicatesCyclesAndDepth) {
    // 0 and 1 share id 5; 2 hangs below the first; 3 and 4 name each other; 5 names itself;
    // 6 has an unknown parent; 7 is not an object.
    const auto graph = makeGraph({{{"id", 5}},
                                  {{"id", 5}},
                                  {{"id", 6}, {"parent", 5}},
                                  {{"id", 7}, {"parent", 8}},
                                  {{"id", 8}, {"parent", 7}},
                                  {{"id", 9}, {"parent", 9}},
                                  {{"id", 10.7}, {"parent", 99}},
                                  {{"id", 11}, {"parent", 6.9}}});
    // With a repeated id the first object owns it, so children naming 5 attach to object 0 and
    // object 1 gets none.
    EXPECT_EQ(graph.indexByID.at(5), 0);
    EXPECT_EQ(graph.objects[6].id, 10);
    EXPECT_THAT(graph.children[0], ElementsAre(2));
    EXPECT_TRUE(graph.children[1].empty());
    // An absent ancestor list marks an object whose parent chain cannot be resolved, here because
    // of a cycle. Such an object is its own root.
    EXPECT_FALSE(graph.ancestors[3]);
    EXPECT_FALSE(graph.ancestors[4]);
    EXPECT_FALSE(graph.ancestors[5]);
    EXPECT_EQ(graph.roots[3], 3);
    EXPECT_EQ(graph.roots[5], 5);
    // An unknown parent gives a present but empty list, so object 6 counts as an ordinary root,
    // unlike the cyclic ones.
    EXPECT_EQ(graph.ancestors[6], std::vector<std::int64_t>{});
    // Ancestors run from the nearest to the root: object 7 hangs below 2, which hangs below 0.
    EXPECT_EQ(graph.ancestors[7], (std::vector<std::int64_t>{2, 0}));
    EXPECT_EQ(graph.roots[7], 0);
    // The order goes level by level, by index within a level: 0, 1 and 6 have no ancestors, 2 has
    // one, 7 has two. Objects 3, 4 and 5 are left out because of their cycles.
    EXPECT_THAT(graph.parentFirst, ElementsAre(0, 1, 6, 2, 7));

    // A chain of exactly 32 ancestors is kept; a 33rd level is not.
    Json chain = Json::array();
    // Object i has i ancestors, so index 32 sits exactly on the limit and index 33 is the first
    // beyond it.
    for (int i = 0; i < 34; ++i) {
        Json object = {{"id", i}};
        if (i > 0) object["parent"] = i - 1;
        chain.push_back(object);
    }
    const auto deep = makeGraph(chain);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(deep.ancestors[32]);
    EXPECT_EQ(deep.ancestors[32]->size(), 32u);
    EXPECT_FALSE(deep.ancestors[33]);
    // Objects 0 to 32 are listed; the one that is too deep is dropped from the order just like a
    // cyclic object.
    EXPECT_EQ(deep.parentFirst.size(), 33u);
}

TEST(WESceneGraphBuild, TimelinesScriptsParentsAndTheCap) {
    // Carries a timeline, a static value and a script at once, to show which of them the graph
    // uses.
    const Json scripted = [] {
        Json property = animated({{{0, 1}}, {{0, 1}}, {{0, 1}}});
        property["value"] = "1 1 1";
        property["script"] = "export function update(v) { return v; }";
        return property;
    }();
    // A null script counts as no script, so this copy keeps its timeline in both rounds.
    Json nullScript = scripted;
    nullScript["script"] = nullptr;
    for (const bool apply : {false, true}) {
        const auto graph = makeGraph({{{"origin", scripted}}, {{"origin", nullScript}}}, apply);
        // When scripts are not applied, the timeline of the scripted property is dropped and only
        // object 1 has an entry. When they are, both objects have one. The assertion also keeps
        // back() from being called on an empty list.
        ASSERT_EQ(graph.timelines.size(), apply ? 2u : 1u) << apply;
        EXPECT_EQ(graph.timelines.back().object, 1);
    }

    // "scale" is paused; "origin" follows it, "alpha" follows a property without timeline.
    const Json parents = {{"scale", animated({{{0, 1}}, {{0, 1}}, {{0, 1}}}, {{"startpaused", true}})},
                          {"origin", animated({{{0, 1}}, {{0, 1}}, {{0, 1}}}, {{"parent", {{"key", "scale"}}}})},
                          {"alpha", animated({{{0, 1}}}, {{"parent", {{"key", "color"}}}})},
                          {"brightness", animated({{{0, 1}}}, {{"parent", {{"key", "brightness"}}}})}};
    // Json::array makes the one-object list explicit, since nlohmann::json can take braces around
    // a single value as a copy of that value instead of an array.
    const auto graph = makeGraph(Json::array({parents}));
    const auto& list = graph.timelines.at(0).timelines;
    // Timelines are listed in the order origin, scale, alpha, brightness, whereas the JSON object
    // keeps its keys alphabetically. Index 0 is therefore origin, which has no "startpaused" of
    // its own and is paused only through its parent scale.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].first, WESceneGraph::Property::origin);
    EXPECT_TRUE(list[0].second.paused);
    EXPECT_TRUE(list[1].second.paused);   // scale
    EXPECT_TRUE(list[2].second.paused);   // alpha follows no timeline
    EXPECT_FALSE(list[3].second.paused);  // brightness follows itself

    // 200 objects with six animated properties each ask for 1200 timelines, more than the cap lets
    // through.
    Json many = Json::array();
    for (int i = 0; i < 200; ++i) {
        Json object = Json::object();
        for (const char* key : {"origin", "scale", "angles", "color"})
            object[key] = animated({{{0, 1}}, {{0, 1}}, {{0, 1}}});
        for (const char* key : {"alpha", "brightness"}) object[key] = animated({{{0, 1}}});
        many.push_back(object);
    }
    std::size_t total = 0;
    for (const auto& entry : makeGraph(many).timelines) total += entry.timelines.size();
    // The cap applies to timelines across the whole scene, not to objects. As 1024 is not a
    // multiple of 6, at least one object keeps only some of its timelines.
    EXPECT_EQ(total, 1024u);
}

// The scale differs between the axes so that the order shows: x is scaled to 2 and then turned
// onto y, giving 20 + 2 = 22, whereas turning first would give 21. Angles are in radians and the
// translation sits in elements 12 to 14.
TEST(WESceneGraphStates, LocalMatrixRotatesThenScalesThenMoves) {
    const auto m = WESceneGraph::localMatrix({10, 20, 0}, {2, 1, 1}, {0, 0, std::numbers::pi / 2});
    // (1, 0, 0) → scaled (2, 0, 0) → turned (0, 2, 0) → moved (10, 22, 0).
    EXPECT_NEAR(m[0] * 1 + m[12], 10, 1e-12);
    // Compared with a tolerance because the cosine of pi / 2 is not exactly 0 in floating point.
    EXPECT_NEAR(m[1] * 1 + m[13], 22, 1e-12);
    EXPECT_NEAR(m[2] * 1 + m[14], 0, 1e-12);
}

// Two kinds of hiding are told apart: "visible" passes down to children, while an alpha with a
// script that will not run hides object 4 but leaves its child 5 showing.
TEST(WESceneGraphStates, InitialVisibilityFollowsParentsBindingsAndScripts) {
    const Json scriptedAlpha = {{"value", 1}, {"script", "x"}};
    const Json objects = {
        {{"id", 1}, {"visible", false}},                                         // 0
        {{"id", 2}, {"parent", 1}},                                              // 1: hidden by 0
        {{"id", 3}},                                                             // 2
        {{"id", 4}, {"parent", 3}, {"visible", false}},                          // 3: hides only itself
        {{"id", 5}, {"alpha", scriptedAlpha}},                                   // 4: scripted alpha
        {{"id", 6}, {"parent", 5}},                                              // 5
        {{"id", 7}, {"parent", 8}, {"origin", "1 2 3"}},                         // 6: cycle
        {{"id", 8}, {"parent", 7}},                                              // 7: cycle
        {{"id", 9}, {"visible", {{"user", "show"}, {"value", true}}}},           // 8: bound
        {{"id", 10}, {"parent", 9}},                                             // 9
        {{"id", 11}, {"instanceoverride", {{"colorn", {{"script", "x"}}}}}},     // 10
        {{"id", 12}, {"instanceoverride", {{"colorn", {{"script", nullptr}}}}}}  // 11
    };
    // The second flag tells whether visibility hangs on a user value, the object's own or an
    // ancestor's, as for objects 8 and 9. It is independent of whether the object shows at the
    // moment.
    struct Expect {
        bool visible, user;
    };
    // The user value false overrides the true stored in object 8, which is why 8 and its child 9
    // start hidden.
    const WESceneValues values{{{"show", WEValue::boolean(false)}}};
    // One entry per object, in index order. The loop below runs over the states, so adding an
    // object means adding an entry here.
    const Expect without[] = {{false, false}, {false, false}, {true, false},  {false, false},
                              {false, false}, {true, false},  {false, false}, {false, false},
                              {false, true},  {false, true},  {false, false}, {true, false}};
    const auto states = makeGraph(objects, false, Json::object(), values).states(values);
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(states[i].visible, without[i].visible) << i;
        EXPECT_EQ(states[i].userVisibility, without[i].user) << i;
    }
    // Once scripts apply, the scripted alpha and the scripted override colour no longer hide their
    // objects.
    const auto withScripts = makeGraph(objects, true, Json::object(), values).states(values);
    EXPECT_TRUE(withScripts[4].visible);
    EXPECT_TRUE(withScripts[10].visible);
    // The cycle keeps its own transform as its world.
    EXPECT_EQ(states[6].world, states[6].local);
    // The x of the object's own origin "1 2 3", with nothing added from the parent it names.
    EXPECT_EQ(states[6].world[12], 1);
}

// The parent scales by 2 and stands at x 10, so the child's origin (1, 1) lands at 10 + 2 * 1 = 12
// and 0 + 2 * 1 = 2.
TEST(WESceneGraphStates, InitialValuesAndWorldAlongTheChain) {
    const auto graph = makeGraph({{{"id", 1}, {"origin", "10 0 0"}, {"scale", 2}},
                                  {{"id", 2},
                                   {"parent", 1},
                                   {"origin", "1 1 0"},
                                   {"alpha", "0.5"},
                                   {"color", "0.1 0.2"},
                                   {"brightness", 3},
                                   {"parallaxDepth", "0.5"}}});
    const auto states = graph.states(WESceneValues{});
    EXPECT_EQ(states[0].scale, (std::array<double, 3>{2, 2, 2}));
    EXPECT_EQ(states[1].world[12], 12);
    EXPECT_EQ(states[1].world[13], 2);
    EXPECT_EQ(states[1].alpha, 0.5);
    // The colour text has only two numbers; the missing third component is 1 here.
    EXPECT_EQ(states[1].color, (std::array<double, 3>{0.1, 0.2, 1}));
    EXPECT_EQ(states[1].brightness, 3);
    EXPECT_EQ(states[1].depth, (std::array<double, 2>{0.5, 0.5}));
    // The local origin stays as written; the parent's effect shows only in the world matrix.
    EXPECT_EQ(states[1].origin, (std::array<double, 3>{1, 1, 0}));
}

// A bad alpha or colour concerns just the object that has it. A bad scale enters the world matrix
// of whatever hangs below, so it hides the whole subtree, as switching the object off does.
TEST(WESceneGraphStates, OwnValuesHideWhatIsNotFinite) {
    // 0 → 1 → 2, and 3 alone.
    const auto graph = makeGraph({{{"id", 1}}, {{"id", 2}, {"parent", 1}}, {{"id", 3}, {"parent", 2}}, {{"id", 4}}});
    struct Case {
        const char* name;
        std::size_t object;
        WESceneGraph::Own own;
        std::array<bool, 4> visible;
    };
    WESceneGraph::Own nanAlpha, infiniteScale, hidden, nanColor;
    nanAlpha.alpha = graphNaN;
    infiniteScale.scale = {std::numeric_limits<double>::infinity(), 1, 1};
    hidden.visible = false;
    nanColor.color = {1, graphNaN, 1};
    const Case cases[] = {
        {"NaN alpha hides only itself", 0, nanAlpha, {false, true, true, true}},
        {"infinite scale hides the tree", 0, infiniteScale, {false, false, false, true}},
        {"hidden middle hides below", 1, hidden, {true, false, false, true}},
        {"NaN colour hides only itself", 1, nanColor, {true, false, true, true}},
    };
    for (const Case& c : cases) {
        std::vector<WESceneGraph::Own> own(4);
        own[c.object] = c.own;
        const auto whole = graph.states(own);
        // The incremental update from plain states reaches the same result.
        auto incremental = graph.states(std::vector<WESceneGraph::Own>(4));
        // Only the changed index is passed. The call has to reach the descendants itself, or the
        // rows that hide a subtree would fail here while passing for the full computation.
        graph.states(incremental, own, {static_cast<std::int64_t>(c.object)});
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(whole[i].visible, c.visible[i]) << c.name << " " << i;
            EXPECT_EQ(incremental[i].visible, c.visible[i]) << c.name << " " << i;
        }
    }
}

// The indices passed in are those whose own values changed, and the result lists what was
// rewritten. Object 2 is added as a descendant, object 1 appears once although it is both passed
// and below 0, and object 3 is left alone.
TEST(WESceneGraphStates, IncrementalRewritesEachOnceAfterItsParent) {
    const auto graph = makeGraph(
        {{{"id", 1}}, {{"id", 2}, {"parent", 1}}, {{"id", 3}, {"parent", 2}}, {{"id", 4}}, {{"id", 5}, {"parent", 5}}});
    std::vector<WESceneGraph::Own> own(5);
    auto states = graph.states(own);
    own[0].origin = {5, 0, 0};
    own[1].origin = {0, 3, 0};
    own[4].origin = {9, 9, 9};
    const auto rewritten = graph.states(states, own, {0, 1, 4});
    EXPECT_THAT(rewritten, ElementsAre(0, 1, 2, 4));
    // Object 2 has no offset of its own: x 5 comes from object 0 and y 3 from object 1, so both
    // parents must be up to date before it is computed.
    EXPECT_EQ(states[2].world[12], 5);
    EXPECT_EQ(states[2].world[13], 3);
    // The updated list must equal one computed from scratch, which also catches a stale field in
    // an object that was not rewritten.
    EXPECT_EQ(states, graph.states(own));
    // Object 4 names itself as parent, so it stays hidden even though it was rewritten.
    EXPECT_FALSE(states[4].visible);
}

// Covers an animated parent with a still child, a falling alpha, and a paused brightness that must
// not move.
TEST(WESceneGraphStates, TimelinesAtATime) {
    const Json origin = animated({{{0, 0}, {10, 100}}, {{0, 0}}, {{0, 0}}});
    const Json alpha = animated({{{0, 1}, {10, 0}}});
    const Json paused = animated({{{0, 7}, {10, 17}}}, {{"startpaused", true}});
    const auto graph = makeGraph({{{"id", 1}, {"origin", origin}},
                                  {{"id", 2}, {"parent", 1}, {"origin", "1 0 0"}},
                                  {{"id", 3}, {"alpha", alpha}, {"brightness", paused}}});
    const auto initial = graph.states(WESceneValues{});
    EXPECT_EQ(initial[0].origin[0], 0);
    // Keys with their handles on them draw a straight line to the bisection's tolerance
    // (frame 5 of 10 is 49.925 of 100), and a time between two frames mixes those frames.
    struct Case {
        // A negative or NaN time acts like time 0. Time 0.25 is frame 2.5, halfway between frames
        // 2 and 3, and the alpha expected at 0.5 is 1 minus the origin's progress, 1 - 0.49925 =
        // 0.50075.
        double time, origin, alpha;
    } cases[] = {{0, 0, 1},
                 {-1, 0, 1},
                 {graphNaN, 0, 1},
                 {0.5, 49.925000025, 0.50074999975},
                 {0.25, 24.9568958565, 0.7504310414}};
    for (const Case& c : cases) {
        // Each time is applied to the same initial states, so the rows do not build on one
        // another. The two empty optionals leave parallax out.
        const auto states = graph.states(initial, c.time, std::nullopt, std::nullopt);
        EXPECT_NEAR(states[0].origin[0], c.origin, 1e-9) << c.time;
        EXPECT_NEAR(states[1].world[12], c.origin + 1, 1e-9) << c.time;  // the child moves along
        EXPECT_NEAR(states[2].alpha, c.alpha, 1e-9) << c.time;
        EXPECT_EQ(states[2].brightness, 7) << c.time;  // paused: frame 0 at any time
        EXPECT_EQ(states[2].world, initial[2].world) << c.time;
    }
}

// The root moves from x 100 to 120 and the child from 105 to 125: the child takes over the root's
// shift of 20 instead of one worked out from its own position. In y the root and the given point
// both sit at the canvas centre, 50, so nothing moves.
TEST(WESceneGraphStates, ParallaxMovesWholeTreesByTheirRoot) {
    const auto graph = makeGraph({{{"id", 1}, {"origin", "100 50 0"}}, {{"id", 2}, {"parent", 1}, {"origin", "5 5 0"}}},
                                 false, {{"cameraparallax", true}});
    const auto initial = graph.states(WESceneValues{});
    const auto camera = graph.camera(WESceneValues{});
    const auto moved = graph.states(initial, 1, camera, std::array<double, 2>{60, 50});
    EXPECT_EQ(moved[0].world[12], 120);
    EXPECT_EQ(moved[1].world[12], 125);
    EXPECT_EQ(moved[1].world[13], 55);
    // Without a point there is no shift, even though the camera has parallax switched on.
    EXPECT_EQ(graph.states(initial, 1, camera, std::nullopt), initial);
}

// Parallax and shake are each present only when switched on, with defaults for what is not given.
// The text "true" counts as a switch, and of the speed "2 9" only the first number is used.
TEST(WESceneGraphQueries, Camera) {
    const WESceneValues none;
    const auto plain = makeGraph(Json::array(), false, {{"cameraparallax", true}}).camera(none);
    EXPECT_EQ(plain.parallax, (WESceneCamera::Parallax{0.5, 0.1, 0.5}));
    EXPECT_FALSE(plain.shake);
    EXPECT_EQ(plain.canvas, (std::array<double, 2>{100, 100}));
    const auto shaking =
        makeGraph(Json::array(), false, {{"camerashake", "true"}, {"camerashakespeed", "2 9"}}).camera(none);
    EXPECT_EQ(shaking.shake, (WESceneCamera::Shake{2, 0.5, 1.0}));
    EXPECT_FALSE(shaking.parallax);
}

// bloomOn answers for the values given, bloomCanShow whether bloom could appear once a user value
// or a running script changes. The two differ for "bound and off" and for the scripted switch.
TEST(WESceneGraphQueries, Bloom) {
    const WESceneValues strong{{{"glow", WEValue::number(2.0)}}};
    const WESceneValues off{{{"glow", WEValue::number(0.0)}}};
    // The stored 0 would mean no bloom, so the row "bound and strong" can be on only if the user
    // value 2 replaces it.
    const Json bound = {{"value", 0}, {"user", "glow"}};
    const Json scripted = {{"value", 2}, {"script", "x"}};
    struct Case {
        const char* name;
        Json general;
        bool scriptsApply;
        WESceneValues values;
        bool on, canShow;
    } cases[] = {
        {"nothing given", Json::object(), false, {}, true, true},
        {"bloom false", {{"bloom", false}, {"bloomstrength", 3}}, false, {}, false, false},
        {"strength 0", {{"bloom", true}, {"bloomstrength", 0}}, false, {}, false, false},
        {"strength without number", {{"bloom", true}, {"bloomstrength", "x"}}, false, {}, true, true},
        {"bound and strong", {{"bloomstrength", bound}}, false, strong, true, true},
        {"bound and off", {{"bloomstrength", bound}}, false, off, false, true},
        {"scripted without scripts", {{"bloomstrength", scripted}}, false, {}, false, false},
        {"scripted with scripts", {{"bloomstrength", scripted}}, true, {}, true, true},
        {"scripted bloom switch", {{"bloom", {{"value", false}, {"script", "x"}}}}, true, {}, false, true},
    };
    for (const Case& c : cases) {
        const auto graph = makeGraph(Json::array(), c.scriptsApply, c.general);
        EXPECT_EQ(graph.bloomOn(c.values), c.on) << c.name;
        EXPECT_EQ(graph.bloomCanShow(c.values), c.canShow) << c.name;
    }
    const auto graph =
        makeGraph(Json::array(), false,
                  {{"bloom", true}, {"bloomstrength", 2}, {"bloomtint", nullptr}, {"bloomthreshold", "0.5"}});
    // The null tint and the "bloom" switch are left out, and the remaining values pass through
    // unconverted: "0.5" stays text.
    EXPECT_EQ(graph.bloomConstants(), (Json{{"bloomstrength", 2}, {"bloomthreshold", "0.5"}}));
}

// A quad is min x, min y, max x, max y around the object's origin, with y pointing up. "TopLeft"
// puts that corner at the origin, so 100 by 50 spans x 0 to 100 and y -50 to 0. Case is ignored,
// and no alignment means centred.
TEST(WESceneGraphQueries, QuadsByAlignment) {
    struct Case {
        std::optional<std::string> alignment;
        std::array<double, 4> quad;
    } cases[] = {
        {std::nullopt, {-50, -25, 50, 25}}, {"center", {-50, -25, 50, 25}}, {"TopLeft", {0, -50, 100, 0}},
        {"bottomright", {-100, 0, 0, 50}},  {"left", {0, -25, 100, 25}},    {"TOP", {-50, -50, 50, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WESceneGraph::quad({100, 50}, c.alignment), c.quad) << c.alignment.value_or("-");
}

// The answer is true only when scripts are not applied and a script's text contains the call's
// name in exact case. The same name as a key inside a script that is not text does not count.
TEST(WESceneGraphQueries, TextureAnimationDrivenByAScriptThatWillNotRun) {
    const Json calls = {{"alpha", {{"value", 1}, {"script", "let f = thisLayer.getTextureAnimation();"}}}};
    const Json nullScript = {{"alpha", {{"value", 1}, {"script", nullptr}}}};
    const Json otherCase = {{"alpha", {{"script", "gettextureanimation"}}}};
    const Json notText = {{"alpha", {{"script", {{"getTextureAnimation", 1}}}}}};
    const auto without = makeGraph(Json::array(), false);
    const auto with = makeGraph(Json::array(), true);
    EXPECT_TRUE(without.drivesTextureAnimation(calls));
    EXPECT_FALSE(with.drivesTextureAnimation(calls));
    EXPECT_FALSE(without.drivesTextureAnimation(nullScript));
    EXPECT_FALSE(without.drivesTextureAnimation(otherCase));
    EXPECT_FALSE(without.drivesTextureAnimation(notText));
}

}  // namespace
}  // namespace vorlith
