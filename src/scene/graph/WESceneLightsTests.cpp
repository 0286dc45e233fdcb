/*
 * Checks the slot counts, notes, combos, shader text and packed arrays that a scene's lights lead
 * to. Most cases build a small scene from JSON through two helpers, so the graph and the value
 * lookup run as well as the light code. The slot count, the shader text and the packing are also
 * tested directly, since they are static and need no scene.
 */
#include "scene/graph/WESceneLights.h"
#include "scene/graph/WESceneTestScenes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The same values go to the graph and to the lights, so a user property resolves alike in both. A
// null lightconfig leaves the key out of the scene, which is a different input from an empty
// object.
WESceneLights lightsOf(const std::vector<Json>& objects, const Json& lightconfig, const WESceneValues& values = {}) {
    Json scene = testing::scene::sceneJSON(objects);
    if (!lightconfig.is_null()) scene["general"]["lightconfig"] = lightconfig;
    return WESceneLights(WESceneGraph(scene, values, false), values);
}

Json light(std::int64_t id, const Json& kind, const Json& extra = Json::object()) {
    Json made = {{"id", id}, {"light", kind}};
    // Keys in the extra object replace those set above, should they share a name.
    made.update(extra);
    return made;
}

TEST(WESceneLights, SlotsNotesAndCombosFollowTheSceneLights) {
    std::vector<Json> six;
    for (int i = 0; i < 6; ++i) six.push_back(light(i + 1, "lpoint"));
    // The table pairs a declared count with the slots and the exact notes, in order. A count of 20
    // masks to 4 and 16 masks to 0, so sixteen declared slots light nothing. In the case of other
    // kinds there is no "lpoint" light, so no note about slots appears. In the shadow case light 1
    // asks for both effects and light 3 uses the string "true", which makes two lights, not three.
    // The last case has more slots than lights and needs no note.
    const struct {
        std::vector<Json> objects;
        Json lightconfig;
        std::int64_t points;
        std::vector<std::string> notes;
    } cases[] = {
        {{light(1, "lpoint")}, nullptr, 0, {"1 point light give no light: general.lightconfig has no point slots"}},
        {six,
         {{"point", 4}},
         4,
         {"6 point lights, 4 slots (general.lightconfig): the first that show light the scene"}},
        {six,
         {{"point", 20}},
         4,
         {"6 point lights, 4 slots (general.lightconfig): the first that show light the scene"}},
        {{light(1, "lpoint"), light(2, "lpoint")},
         {{"point", 16}},
         0,
         {"2 point lights give no light: general.lightconfig has no point slots"}},
        {{light(1, "lspot"), light(2, "lspot"), {{"id", 3}, {"light", 5}}, light(4, "ltube")},
         {{"point", "2"}},
         0,
         {"1 legacy \"point\" light not rendered (not supported yet)",
          "2 lspot lights not rendered (not supported yet)", "1 ltube light not rendered (not supported yet)"}},
        {{light(1, "lpoint", {{"castshadow", true}, {"castvolumetrics", true}}), light(2, "lpoint"),
          light(3, "lpoint", {{"castvolumetrics", "true"}})},
         {{"point", 1}},
         1,
         {"2 point lights: shadows and volumetrics not rendered (not supported yet)",
          "3 point lights, 1 slot (general.lightconfig): the first that show light the scene"}},
        {{light(1, "lpoint")}, {{"point", 3}}, 1, {}},
    };
    for (const auto& c : cases) {
        const WESceneLights lights = lightsOf(c.objects, c.lightconfig);
        EXPECT_EQ(lights.points, c.points) << c.lightconfig.dump();
        EXPECT_EQ(lights.diagnostics, c.notes) << c.lightconfig.dump();
        // The combo and the generated text must come and go together with the slots.
        EXPECT_EQ(lights.combos.contains("LIGHTS_POINT"), c.points > 0);
        EXPECT_EQ(lights.lightingV1.has_value(), c.points > 0);
        EXPECT_EQ(lights.combos.at("SCENE_ORTHO"), 1);
        EXPECT_EQ(lights.combos.at("SHADERVERSION"), 62);
    }
    const WESceneLights many = lightsOf(six, {{"point", 4}});
    // All six lights stay listed though four slots exist, because which ones light the scene
    // depends on which are shown.
    EXPECT_EQ(many.objects.size(), 6u);
    EXPECT_EQ(many.combos.at("LIGHTS_POINT"), 4);
    const WESceneLights kinds = lightsOf({light(1, "lspot"), light(2, "lspot"), {{"id", 3}, {"light", 5}}}, nullptr);
    // The light whose kind is the number 5 is counted as legacy rather than skipped.
    EXPECT_EQ(kinds.unsupported, (std::map<std::string, std::int64_t>{{"legacy \"point\"", 1}, {"lspot", 2}}));
    EXPECT_EQ(lightsOf({light(1, "lpoint", {{"castshadow", true}, {"castvolumetrics", true}})}, nullptr).shadows, 1);
    // The user property's 2 must win over the 0 written beside it in the scene.
    WESceneValues bound;
    bound.user.insert_or_assign("slots", WEValue::number(2));
    EXPECT_EQ(lightsOf(six, {{"point", {{"user", "slots"}, {"value", 0}}}}, bound).points, 2);
}

TEST(WESceneLights, SlotCountsKeepTheLowFourBits) {
    // Covers both ends of the accepted range: 2147483648 is refused, while -2147483647 passes and
    // keeps a low part of 1. The fraction of 3.9 is cut, not rounded.
    const struct {
        std::optional<double> declared;
        std::int64_t count;
    } cases[] = {{std::nullopt, 0}, {16, 0},       {-1, 15},          {20, 4},           {3.9, 3},
                 {NAN, 0},          {INFINITY, 0}, {2147483648.0, 0}, {-2147483647.0, 1}};
    for (const auto& c : cases) EXPECT_EQ(WESceneLights::count(c.declared), c.count);
}

TEST(WESceneLights, TheLightingIncludeCallsThePBRFunctionPerSlot) {
    const std::string text = WESceneLights::lighting(2);
    EXPECT_THAT(text, HasSubstr("uniform vec4 g_LPoint_Color[2];\nuniform vec4 g_LPoint_Origin[2];"));
    EXPECT_THAT(text, HasSubstr("vec3 PerformLighting_V1(vec3 worldPos, vec3 albedo, vec3 normal, vec3 viewVector, "
                                "vec3 specularTint, vec3 baseReflectance, float roughness, float metallic)"));
    EXPECT_THAT(text, HasSubstr("ComputePBRLightShadow(normal, g_LPoint_Origin[1].xyz - worldPos, viewVector, albedo, "
                                "g_LPoint_Color[1].rgb, g_LPoint_Color[1].w, g_LPoint_Origin[1].w, specularTint, "
                                "baseReflectance, roughness, metallic, 1.0);"));
    // Two slots end at index 1. The dot in the pattern matters, as the array declarations
    // themselves contain "[2];".
    EXPECT_EQ(text.find("[2]."), std::string::npos);
}

TEST(WESceneLights, PackFillsEverySlot) {
    WESceneLights::Light first{{1, 2, 3}, {0.5, 1, 2e6}, 2, 10, 3};
    // Each bad value takes its own fallback: the origin's NaN becomes 0, the intensity 0, the
    // radius 1 and the exponent 2. The zero intensity then turns the white light black.
    WESceneLights::Light broken{{NAN, 0, 0}, {1, 1, 1}, INFINITY, NAN, INFINITY};
    // Three slots for two lights leave the last one to the filler values. In the first light the
    // blue of 2e6 is cut to 1e6 before it is doubled.
    const auto [colors, origins] = WESceneLights::pack({first, broken}, 3);
    EXPECT_THAT(colors, ElementsAre(1, 2, 2e6f, 10, 0, 0, 0, 1, 0, 0, 0, 1));
    EXPECT_THAT(origins, ElementsAre(1, 2, 3, 3, 0, 0, 0, 2, 0, 0, 1e6f, 1));
    EXPECT_TRUE(WESceneLights::pack({first}, 0).first.empty());
}

}  // namespace
}  // namespace vorlith
