/*
 * Checks the scan end to end by writing small project folders to disk and comparing the
 * differences reported. One table covers the individual rules, with each row getting its own
 * folder and the same set of side files, so that only the scene differs. Further tests cover
 * projects that cannot be read and the texts under which differences are stored.
 */
#include "scene/graph/WESceneTestScenes.h"
#include "scene/load/WESceneKnownDifferences.h"
#include "testing/TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using D = WESceneDifference;

// A project folder with a scene file of the given objects, and files beside it.
struct DifferenceScene {
    // Must stay the first member: the two paths below are initialised from it, and members are
    // initialised in declaration order.
    testing::TemporaryFolder root;
    std::filesystem::path project = root / "item";
    std::filesystem::path assets = root / "assets";

    // Every project gets a bool property "show" that is false by default, plus a text entry, so
    // rows can bind visibility to "show". The assets folder is created but left empty, so side
    // files have to come from the project itself.
    explicit DifferenceScene(const Json& scene, const std::map<std::string, std::string>& files = {}) {
        std::filesystem::create_directories(assets);
        testing::scene::writeBytes(project / "project.json", R"({"file":"scene.json","type":"scene","general":
            {"properties":{"show":{"type":"bool","value":false},"note":{"type":"text","text":"a label"}}}})");
        testing::scene::writeBytes(project / "scene.json", scene.dump());
        for (const auto& [name, contents] : files) testing::scene::writeBytes(project / name, contents);
    }
    std::vector<D> scan() const { return WESceneKnownDifferences::scan(project, assets); }
};

// A property value bound to a script, with a plain vector text as its stored value.
Json scripted(const std::string& source) { return {{"script", source}, {"value", "0 0 0"}}; }

TEST(WESceneKnownDifferences, ATableOfScenes) {
    // The particle files form one chain that ends in a beam renderer. Starting from fine.json the
    // beam lies at depth 4, past the limit of 3; starting from deep.json it lies at depth 3 and is
    // found. The pair pins the limit from both sides.
    const std::map<std::string, std::string> files = {
        {"models/cover.json", R"({"material":"materials/cover.json"})"},
        {"materials/cover.json",
         R"({"passes":[{"shader":"flat","usertextures":[{"type":"System","name":"$MediaThumbnail"}]}]})"},
        {"models/plain.json", R"({"material":"materials/plain.json"})"},
        {"materials/plain.json", R"({"passes":[{"shader":"flat"}]})"},
        {"effects/compose/effect.json", R"({"passes":[{"material":"m.json","compose":true}]})"},
        {"effects/broken/effect.json", R"({"passes":[]})"},
        {"particles/fine.json", R"({"renderer":[{"name":"sprite"}],"children":[{"name":"particles/child1.json"}]})"},
        {"particles/child1.json", R"({"children":[{"name":"particles/child2.json"}]})"},
        {"particles/child2.json", R"({"children":[{"name":"particles/child3.json"}]})"},
        {"particles/child3.json", R"({"children":[{"name":"particles/beam.json"}]})"},
        {"particles/beam.json", R"({"renderer":[{"name":"beam"}]})"},
        {"particles/deep.json", R"({"children":[{"name":"particles/child2.json"}]})"},
    };
    const auto scene = [](const std::vector<Json>& objects) { return testing::scene::sceneJSON(objects); };
    Json perspective = scene({{{"id", 1}, {"model", "models/x.mdl"}}});
    // The scene also holds a model, yet the row expects the perspective difference alone, which
    // shows that the scan returns before looking at objects.
    perspective["general"].erase("orthogonalprojection");
    // The stored value is true while the property "show" defaults to false. The model must be
    // reported regardless, since the user can turn it on.
    Json userShown = scene({{{"id", 1}, {"model", "m"}, {"visible", {{"user", "show"}, {"value", true}}}}});
    // Expected lists are compared as vectors, so a row with several differences must give them in
    // the order the scan returns them.
    const struct {
        std::string name;
        Json scene;
        std::vector<D> differences;
    } cases[] = {
        {"perspective", perspective, {D::perspectiveScene}},
        {"hidden model", scene({{{"id", 1}, {"model", "m"}, {"visible", false}}}), {}},
        {"model a script may show",
         scene(
             {{{"id", 1}, {"model", "m"}, {"visible", {{"script", "export function update() {}"}, {"value", false}}}}}),
         {D::models}},
        {"child of a scripted group",
         scene({{{"id", 1}, {"visible", {{"script", "x"}, {"value", false}}}},
                {{"id", 2}, {"parent", 1}, {"camera", "c"}, {"visible", false}}}),
         {D::cameras}},
        {"user-bound model", userShown, {D::models}},
        {"sprites and shapes",
         scene({{{"id", 1}, {"sprite", "s"}}, {{"id", 2}, {"shape", "QUAD"}}, {{"id", 3}, {"shape", "circle"}}}),
         {D::otherObjects, D::shapes}},
        {"spot and shadowed point",
         scene({{{"id", 1}, {"light", "lspot"}}, {{"id", 2}, {"light", "lpoint"}, {"castshadow", true}}}),
         {D::lights, D::shadows}},
        {"legacy light", scene({{{"id", 1}, {"light", true}}, {{"id", 2}, {"light", "lpoint"}}}), {D::legacyLights}},
        {"hidden spot", scene({{{"id", 1}, {"light", "lspot"}, {"visible", false}}}), {}},
        {"particles three children down", scene({{{"id", 1}, {"particle", "particles/fine.json"}}}), {}},
        {"particles two children down", scene({{{"id", 1}, {"particle", "particles/deep.json"}}}), {D::particles}},
        {"cover in the material", scene({{{"id", 1}, {"image", "models/cover.json"}}}), {D::media}},
        {"cover in an instance",
         scene({{{"id", 1},
                 {"image", "models/plain.json"},
                 {"instance", {{"usertextures", {1, {{"type", "system"}, {"name", "$mediaPreviousThumbnail"}}}}}}}}),
         {D::media}},
        {"cover in an effect pass",
         scene({{{"id", 1},
                 {"image", "models/plain.json"},
                 {"effects",
                  {{{"file", "effects/none/effect.json"},
                    {"passes", {{{"usertextures", {{{"type", "system"}, {"name", "$mediathumbnail"}}}}}}}}}}}}),
         {D::media}},
        {"composing effect",
         scene({{{"id", 1},
                 {"image", "models/plain.json"},
                 {"effects",
                  {{{"file", "effects/broken/effect.json"}}, "x", {{"file", "effects/compose/effect.json"}}}}}}),
         {D::compose}},
        {"hidden composing effect",
         scene({{{"id", 1},
                 {"image", "models/plain.json"},
                 {"effects", {{{"file", "effects/compose/effect.json"}, {"visible", false}}}}}}),
         {}},
        {"media hook and shortcut",
         scene({{{"id", 1},
                 {"origin", scripted("export function mediaTimelineChanged(event) {}")},
                 {"scale", scripted("export function update(v) { engine.openUserShortcut('a'); return v; }")}}}),
         {D::media, D::shortcuts}},
        {"script that does not transform", scene({{{"id", 1}, {"origin", scripted("export function () {}")}}}), {}},
    };
    // The temporary scene lives until the end of the full expression, so its folder still exists
    // while the scan runs. The row's name is printed on failure.
    for (const auto& c : cases) EXPECT_EQ(DifferenceScene(c.scene, files).scan(), c.differences) << c.name;
}

// Three separate failures must each give an empty list and no exception: a missing folder, a scene
// file that does not parse, and a canvas of size 0 by 0.
TEST(WESceneKnownDifferences, UnreadableProjectsKnowNothing) {
    testing::TemporaryFolder root;
    EXPECT_TRUE(WESceneKnownDifferences::scan(root / "missing", root / "assets").empty());
    DifferenceScene notJSON(Json::object());
    // The constructor has already written a valid project, so overwriting the scene with cut-off
    // JSON leaves that as the sole fault.
    testing::scene::writeBytes(notJSON.project / "scene.json", "[1, 2");
    EXPECT_TRUE(notJSON.scan().empty());
    // A canvas the graph refuses.
    EXPECT_TRUE(DifferenceScene(testing::scene::sceneJSON({{{"id", 1}, {"model", "m"}}}, 0, 0)).scan().empty());
}

// Stored texts are a format that callers may keep, so renaming an enumerator's text has to fail
// here.
TEST(WESceneKnownDifferences, DifferencesAreStoredByTheirNames) {
    const auto& cases = WESceneKnownDifferences::allCases();
    // A new difference changes this count as well as the array size in the header.
    ASSERT_EQ(cases.size(), 12u);
    for (const D difference : cases) {
        const Json encoded = difference;
        EXPECT_EQ(encoded.get<D>(), difference);
    }
    EXPECT_EQ(Json(D::legacyLights).dump(), "\"legacyLights\"");
    EXPECT_EQ(toString(D::perspectiveScene), "perspectiveScene");
    // The lookup is case-sensitive, unlike the scan's own comparisons of shape and texture names.
    EXPECT_EQ(weSceneDifferenceFromString("Lights"), std::nullopt);
    EXPECT_THROW(Json("newThing").get<D>(), std::exception);
    // Pins the rules version, so raising it means changing this line too.
    EXPECT_EQ(WESceneKnownDifferences::version, 1);
}

}  // namespace
}  // namespace vorlith
