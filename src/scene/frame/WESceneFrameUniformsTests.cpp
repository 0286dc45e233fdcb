/*
 * Checks the uniform values that the frame driver writes, by reading them back by name from its
 * blocks. The tests set up a small scene, put hand-made draws into its plan, load it, and then run
 * frames at chosen times and output sizes. The plan has to be complete before the load, and the
 * blocks are read after a frame. Besides the values, several tests compare changedAt with the
 * number of the frame, since a draw must be marked as changed when its values moved and left alone
 * when they did not.
 */
#include "scene/frame/WESceneFrameDriver.h"

#include "scene/frame/WESceneFrameTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using testing::scene::blockFloats;
using testing::scene::FrameScene;
using testing::scene::frameProgram;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The driver writes just the uniforms a program declares, so a matrix that a test wants to read
// has to be listed here.
const std::vector<std::pair<std::string, std::string>> placementUniforms = {
    {"g_ModelViewProjectionMatrix", "float4x4"}, {"g_ModelMatrix", "float4x4"}, {"g_ModelMatrixInverse", "float4x4"},
    {"g_ViewProjectionMatrix", "float4x4"},      {"g_Color4", "float4"},        {"g_Alpha", "float"},
};

// A scene of one object drawn with the placement uniforms, fed by its object.
void placedScene(FrameScene& scene, const Json& general, const Json& object) {
    // The test's general settings are merged over those of sceneJSON, so an empty object leaves
    // the defaults in place.
    Json json = sceneJSON({object});
    json["general"].update(general);
    scene.item.scene(json);
    WESceneDraw draw = scene.item.draw(0, 0);
    draw.program = frameProgram(placementUniforms);
    // Without this flag the driver writes opaque white, and the colour and alpha of the object
    // would not reach the block.
    draw.feedsObject = true;
    scene.item.fake->plan.draws = {draw};
    scene.item.fake->plan.steps = {draw};
    scene.load();
}

// Expected values are worked out in double and rounded to float once at the end, so a term such as
// 0.2 - 1 does not pick up an extra rounding.
std::vector<float> f(std::initializer_list<double> values) {
    std::vector<float> result;
    for (const double value : values) result.push_back(static_cast<float>(value));
    return result;
}

// Three scenes with the same helper: a still object, a shaken camera and a parallax that follows
// the pointer. Matrices are stored by columns, so the translation is found in elements 12 to 14.
TEST(WESceneFrameUniformsPlacement, PlacedShakenAndParallaxedObjectsGetTheirMatricesByteForByte) {
    // Canvas and output 100 × 100: the cover projection maps a unit to 0.02 of clip space.
    const Json object = {{"id", 1},      {"name", "a"},          {"image", "models/a.json"}, {"origin", "10 20 0"},
                         {"alpha", 0.5}, {"color", "1 0.5 0.25"}};
    {
        FrameScene scene;
        placedScene(scene, Json::object(), object);
        scene.frame(1);
        const auto& block = scene.driver->blocks()[0];
        // The origin (10, 20) lands at 0.02 × 10 − 1 = −0.8 and 0.02 × 20 − 1 = −0.6 in clip
        // space.
        EXPECT_THAT(blockFloats(block, "g_ModelViewProjectionMatrix", 16),
                    ElementsAreArray(f({0.02, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, -0.00025, 0, 0.2 - 1, 0.4 - 1, 0.5, 1})));
        EXPECT_THAT(blockFloats(block, "g_ModelMatrix", 16),
                    ElementsAreArray(f({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1})));
        EXPECT_THAT(blockFloats(block, "g_ModelMatrixInverse", 16),
                    ElementsAreArray(f({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10, -20, 0, 1})));
        EXPECT_THAT(blockFloats(block, "g_ViewProjectionMatrix", 16),
                    ElementsAreArray(f({0.02, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, -0.00025, 0, -1, -1, 0.5, 1})));
        EXPECT_THAT(blockFloats(block, "g_Color4", 4), ElementsAre(1.0f, 0.5f, 0.25f, 0.5f));
        EXPECT_THAT(blockFloats(block, "g_Alpha", 1), ElementsAre(0.5f));
        // Placing again with the same state changes no byte.
        auto copy = block;
        // The copy already holds the values of this state, so the return value tells whether
        // place() compares before it reports a change.
        EXPECT_FALSE(scene.driver->place(copy, scene.engine->record().draws[0], {100, 100}));
    }
    {
        // Shake of amplitude 2 % of a canvas 100 high, roughness 1: (cos a, sin 1.333a) × 2, a = t.
        FrameScene scene;
        placedScene(
            scene,
            {{"camerashake", true}, {"camerashakespeed", 1}, {"camerashakeamplitude", 2}, {"camerashakeroughness", 1}},
            object);
        scene.frame(1);
        scene.frame(2);
        // At t = 2 this is about (−0.832, 0.916).
        const double sx = std::cos(2.0) * 2, sy = std::sin(1.333 * 2) * 2;
        EXPECT_EQ(scene.engine->record().shake, (std::array<double, 2>{sx, sy}));
        const auto mvp = blockFloats(scene.driver->blocks()[0], "g_ModelViewProjectionMatrix", 16);
        // The shake is subtracted from the object's position before scaling, so x becomes 0.02 ×
        // (10 + 0.832) − 1, about −0.783. The comparison allows a few units in the last place
        // because the driver multiplies matrices instead of using this formula.
        const auto expected =
            f({0.02, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, -0.00025, 0, 0.02 * (10 - sx) - 1, 0.02 * (20 - sy) - 1, 0.5, 1});
        for (std::size_t k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(mvp[k], expected[k]) << k;
        // The 2 is the count of frames run and not the time, though both happen to be 2 here.
        EXPECT_EQ(scene.engine->record().changedAt[0], 2);
    }
    {
        // Parallax: amount 0.5, no delay, full influence. The pointer at a quarter of the
        // output targets (25, 75); the object at (70, 50) shifts by 0.5 × (45, −25).
        FrameScene scene;
        // With no delay the parallax reaches its target within one frame, so the result does not
        // depend on earlier frames.
        placedScene(scene,
                    {{"cameraparallax", true},
                     {"cameraparallaxamount", 0.5},
                     {"cameraparallaxdelay", 0},
                     {"cameraparallaxmouseinfluence", 1}},
                    {{"id", 1}, {"name", "a"}, {"image", "models/a.json"}, {"origin", "70 50 0"}});
        scene.engine->setPointer(std::array<double, 2>{25, 25});
        scene.frame(1);
        // The shift is 0.5 × (70 − 25, 50 − 75) = (22.5, −12.5), which takes (70, 50) to (92.5,
        // 37.5). The pointer's y counts from the top, so 25 stands for 75 in the scene.
        EXPECT_THAT(blockFloats(scene.driver->blocks()[0], "g_ModelMatrix", 16),
                    ElementsAreArray(f({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 92.5, 37.5, 0, 1})));
        EXPECT_EQ(scene.driver->lastFrame().parallax, (std::array<float, 2>{0.25f, 0.75f}));
        // Moving the pointer to the object's place moves the object back onto its origin.
        scene.engine->setPointer(std::array<double, 2>{70, 50});
        // The target is now (70, 50), the same as the origin, and the shift becomes zero.
        scene.frame(2);
        EXPECT_THAT(blockFloats(scene.driver->blocks()[0], "g_ModelMatrix", 16),
                    ElementsAreArray(f({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 70, 50, 0, 1})));
        EXPECT_EQ(scene.engine->record().changedAt[0], 2);
    }
}

TEST(WESceneFrameUniformsPlacement, PlacementsChooseTheirMatrices) {
    FrameScene scene;
    // The zero scale gives a world matrix that has no inverse, which is the edge case of the first
    // check. It also makes a model matrix that ignores its placement easy to tell from the
    // identity.
    placedScene(scene, Json::object(), {{"id", 1}, {"name", "a"}, {"image", "models/a.json"}, {"scale", "0 1 1"}});
    scene.frame(1);
    auto& driver = *scene.driver;
    // A copy, so the placements tried below do not alter the draw held in the record.
    WESceneDraw draw = scene.engine->record().draws[0];
    const std::vector<float> identity = f({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    const auto projection = f({0.02, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, -0.00025, 0, -1, -1, 0.5, 1});

    // A collapsed object inverts to the identity.
    EXPECT_THAT(blockFloats(driver.blocks()[0], "g_ModelMatrixInverse", 16), ElementsAreArray(identity));

    draw.placement.kind = WESceneDraw::Placement::Kind::screen;
    auto block = driver.blocks()[0];
    (void)driver.place(block, draw, {100, 100});
    // A screen draw has the identity as MVP, while its VP remains the ordinary projection.
    EXPECT_THAT(blockFloats(block, "g_ModelViewProjectionMatrix", 16), ElementsAreArray(identity));
    EXPECT_THAT(blockFloats(block, "g_ViewProjectionMatrix", 16), ElementsAreArray(projection));

    // Particles in world space with a field of view of 90°: model I, MVP = P × V.
    draw.placement = {WESceneDraw::Placement::Kind::particles, true, 90.0};
    (void)driver.place(block, draw, {100, 100});
    // The world flag leaves the object's matrix out. Had it been applied, the first element would
    // be 0 from the collapsed scale.
    EXPECT_THAT(blockFloats(block, "g_ModelMatrix", 16), ElementsAreArray(identity));
    // The eye stands half the canvas height (50) before it: V's third column is
    // (−1, −1, 0, −1/50), which P turns into (0, 0, −0.5/50, −1/50).
    const auto pv = blockFloats(block, "g_ModelViewProjectionMatrix", 16);
    // The last column equals that of the flat projection, so points at z = 0 stay where they were.
    // At z = 25 the w is 1 − 0.02 × 25 = 0.5: x = 70 gives 0.4 / 0.5 = 0.8, twice as far from the
    // centre.
    const auto expected = f({0.02, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, -0.01, -0.02, -1, -1, 0.5, 1});
    for (std::size_t k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(pv[k], expected[k]) << k;
}

// Uses one program for two draws, a plain one and a particle one, so that the particle block can
// be told from the general block by what the group adds.
TEST(WESceneFrameUniformsStatic, TheWholeBlockFollowsTheOutputMaterialAndTextures) {
    FrameScene scene;
    Json json = sceneJSON({{{"id", 1}, {"name", "a"}, {"image", "models/a.json"}}}, 1920, 1080);
    scene.item.scene(json);
    auto program = frameProgram({{"g_EyePosition", "float3"},
                                 {"g_Screen", "float3"},
                                 {"g_TexelSize", "float2"},
                                 {"g_TexelSizeHalf", "float2"},
                                 {"g_Tint", "float3"},
                                 {"g_Defaulted", "float3"},
                                 {"g_Texture2Resolution", "float4"},
                                 {"g_Texture2Texel", "float4"},
                                 {"g_Texture2MipMapInfo", "float"},
                                 {"g_Texture1Resolution", "float4"},
                                 {"g_Texture0Rotation", "float4"},
                                 {"g_RenderVar0", "float4"},
                                 {"g_RenderVar1", "float4"}});
    // The indices 4 and 5 are the places of g_Tint and g_Defaulted in the list above and must
    // follow it if the list changes.
    program->uniforms[4].annotationJSON = R"({"material":"tint"})";
    program->uniforms[5].annotationJSON = R"({"material":"d","default":"1 2 3"})";
    WESceneDraw draw = scene.item.draw(0, 0);
    draw.program = program;
    // One number for a float3, which has to fill all three components. g_Defaulted gets no
    // constant and must use its annotation.
    draw.constants["g_Tint"] = std::make_shared<const Json>(0.5);
    draw.slots = {{2, WESceneDraw::Slot::Source::texture, nullptr, false},
                  {1, WESceneDraw::Slot::Source::frameBuffer, nullptr, false}};
    // A picture of 1000 × 500 in a texture of 1024 × 512 with all its mipmaps.
    WESceneTexture picture;
    // 1024 is 2 to the power 10, so the full chain has 11 levels, and the highest level expected
    // below is 10.
    picture.texture = scene.item.device->makeTexture(
        platform::gpu::TextureDescriptor::texture2D(platform::gpu::PixelFormat::rgba8Unorm, 1024, 512, true));
    picture.mapped = {1000, 500};
    draw.slots[0].texture = picture;
    // Shares program, constants and slots with the first draw. The id has to differ because blocks
    // are found by it.
    WESceneDraw particle = draw;
    particle.id = 1;
    particle.placement = {WESceneDraw::Placement::Kind::particles, false, 90.0};
    auto system = std::make_shared<WESceneParticleSystem>();
    system->object = 0;
    system->groups = {{particle}};
    // The group's own renderer and sheet reach its shaders.
    system->groups[0].renderer = WEParticleSystem::SpriteTrail{0.5f, 2, 10};
    system->groups[0].sheet = std::array<float, 4>{0.25f, 1, 4, 2};
    scene.item.fake->plan.draws = {draw, particle};
    // The particle draw is in the plan's draws but not in its steps, and its block is still
    // expected below.
    scene.item.fake->plan.steps = {draw};
    scene.item.fake->plan.particles = {system};
    scene.load();
    scene.frame(0, 1920, 1080);

    const auto& block = scene.driver->blocks()[0];
    EXPECT_THAT(blockFloats(block, "g_EyePosition", 3), ElementsAre(960.0f, 540.0f, 2000.0f));
    EXPECT_THAT(blockFloats(block, "g_Screen", 3), ElementsAre(1920.0f, 1080.0f, 1920.0f / 1080.0f));
    EXPECT_THAT(blockFloats(block, "g_TexelSize", 2), ElementsAre(1.0f / 1920, 1.0f / 1080));
    EXPECT_THAT(blockFloats(block, "g_TexelSizeHalf", 2), ElementsAre(1.0f / 3840, 1.0f / 2160));
    EXPECT_THAT(blockFloats(block, "g_Tint", 3), ElementsAre(0.5f, 0.5f, 0.5f));
    EXPECT_THAT(blockFloats(block, "g_Defaulted", 3), ElementsAre(1.0f, 2.0f, 3.0f));
    EXPECT_THAT(blockFloats(block, "g_Texture2Resolution", 4), ElementsAre(1024.0f, 512.0f, 1000.0f, 500.0f));
    EXPECT_THAT(blockFloats(block, "g_Texture2Texel", 4), ElementsAre(1.0f / 1024, 1.0f / 512, 1024.0f, 512.0f));
    EXPECT_THAT(blockFloats(block, "g_Texture2MipMapInfo", 1), ElementsAre(10.0f));
    // The frame buffer slot of a draw without a canvas reads the output's size, for both the
    // texture and its mapped part.
    EXPECT_THAT(blockFloats(block, "g_Texture1Resolution", 4), ElementsAre(1920.0f, 1080.0f, 1920.0f, 1080.0f));
    EXPECT_THAT(blockFloats(block, "g_Texture0Rotation", 4), ElementsAre(1.0f, 0.0f, 0.0f, 1.0f));

    const auto& particleBlock = scene.driver->blocks()[1];
    // The particle draw's eye stands at 540 / tan 45° = 540 instead of the general 2000.
    EXPECT_THAT(blockFloats(particleBlock, "g_EyePosition", 3), ElementsAre(960.0f, 540.0f, 540.0f));
    EXPECT_THAT(blockFloats(particleBlock, "g_RenderVar0", 4), ElementsAre(0.5f, 10.0f, 2.0f, 0.0f));
    EXPECT_THAT(blockFloats(particleBlock, "g_RenderVar1", 4), ElementsAre(0.25f, 1.0f, 4.0f, 2.0f));
}

// Four lights compete for two slots. The first is hidden and must not take one, and the fourth
// comes too late.
TEST(WESceneFrameUniformsLights, TheFirstVisibleLightsFillTheSlotsWithTheirDefaults) {
    FrameScene scene;
    Json json =
        sceneJSON({{{"id", 1}, {"name", "lit"}, {"image", "models/a.json"}},
                   {{"id", 2}, {"light", "lpoint"}, {"origin", "1 2 3"}, {"visible", false}},
                   {{"id", 3}, {"light", "lpoint"}, {"origin", "4 5 6"}, {"color", "1 0.5 0"}, {"intensity", 2}},
                   {{"id", 4}, {"light", "lpoint"}, {"origin", "7 8 9"}, {"radius", 3}, {"exponent", 4}},
                   {{"id", 5}, {"light", "lpoint"}, {"origin", "0 0 0"}}});
    json["general"]["lightconfig"] = {{"point", 2}};
    scene.item.scene(json);
    WESceneDraw draw = scene.item.draw(0, 0);
    auto program = frameProgram({{"g_LPoint_Color", "float4"}, {"g_LPoint_Origin", "float4"}});
    // The arrays are laid out by hand: two float4 take 32 bytes, so the second array starts at 32
    // and the buffer is 64 bytes long.
    program->uniforms[0].arrayCount = 2;
    program->uniforms[1].arrayCount = 2;
    program->uniforms[0].offset = 0;
    program->uniforms[1].offset = 32;
    program->uniformBufferSize = 64;
    // The driver passes over a draw whose program does not define LIGHTING as non-zero, even if it
    // has the arrays.
    program->defines["LIGHTING"] = 1;
    draw.program = program;
    scene.item.fake->plan.draws = {draw};
    scene.item.fake->plan.steps = {draw};
    // These are positions in the scene's object list and not the ids, so 1 is the hidden light
    // with id 2.
    scene.load([](WESceneEngineCore::Record& r) { r.lights.objects = {1, 2, 3, 4}; });
    EXPECT_EQ(scene.driver->lightPoints(), 2);

    scene.frame(0);
    const auto& block = scene.driver->blocks()[0];
    // The first light gives (1, 0.5, 0) × 2 = (2, 1, 0) with the default radius 1 in w. The second
    // has no colour and no intensity, so it is black, but its radius of 3 is still packed.
    EXPECT_THAT(blockFloats(block, "g_LPoint_Color", 8), ElementsAre(2.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 3.0f));
    EXPECT_THAT(blockFloats(block, "g_LPoint_Origin", 8), ElementsAre(4.0f, 5.0f, 6.0f, 2.0f, 7.0f, 8.0f, 9.0f, 4.0f));

    // Nothing moved: no draw counts as changed.
    scene.frame(1);
    // The first frame has number 1, so the second one, although it wrote the lights again, left
    // the stamp as it was.
    EXPECT_EQ(scene.engine->record().changedAt[0], 1);
}

namespace vorlith {
namespace {

// Follows the anchor's shift through a frame, then changes the anchor and checks when placeText()
// takes it up.
TEST(WESceneFrameUniformsText, AnchoredTextsStayInsideTheVisibleCanvas) {
    FrameScene scene;
    scene.item.scene(sceneJSON({{{"id", 1}, {"text", {{"value", "t"}}}}}, 1920, 1080));
    WESceneDraw draw = scene.item.draw(0, 0);
    draw.program = frameProgram({{"g_ModelMatrix", "float4x4"}});
    auto text = std::make_shared<WESceneTextObject>();
    text->object = 0;
    text->draw = draw;
    text->anchor = "topleft";
    scene.item.fake->plan.draws = {draw};
    scene.item.fake->plan.texts = {text};
    scene.item.fake->plan.steps = {WESceneTextStep{0}};
    scene.load();
    auto& r = scene.engine->record();
    ASSERT_EQ(r.texts.size(), 1u);
    // A 1920 × 1080 canvas on a 1000 × 1000 output crops 420 units a side, nothing vertically.
    scene.frame(0, 1000, 1000);
    // The cover scale is 1000 / 1080, so 1080 of the 1920 units are visible across and (1920 −
    // 1080) / 2 = 420 are hidden on the left. The height fits exactly, so "top" adds nothing.
    EXPECT_THAT(blockFloats(scene.driver->blocks()[0], "g_ModelMatrix", 16),
                ElementsAreArray(f({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 420, 0, 0, 1})));

    r.texts[0]->anchor = "center";
    scene.driver->placeText(*r.texts[0], {500, 500}, false);  // not the size the blocks are for
    // The call for 500 × 500 had to leave the block untouched, so the shift of the old anchor is
    // still there.
    EXPECT_EQ(blockFloats(scene.driver->blocks()[0], "g_ModelMatrix", 16)[12], 420.0f);
    scene.frame(1, 1000, 1000);
    scene.driver->placeText(*r.texts[0], {1000, 1000}, false);
    // "center" holds none of the four edge words, so the text gets no shift.
    EXPECT_EQ(blockFloats(scene.driver->blocks()[0], "g_ModelMatrix", 16)[12], 0.0f);
    EXPECT_EQ(r.changedAt[0], 2);
}

}  // namespace
}  // namespace vorlith

// Material constants that follow keyframes (one track, filling a float4) and a live slot
// of degrees (x, y and z of a float4): the bytes each frame writes, and which frames mark
// the draw changed.
TEST(WESceneFrameUniformsAnimation, KeyframedAndLiveConstants) {
    FrameScene scene;
    scene.item.scene(sceneJSON({testing::scene::imageObject(1, "a")}));
    // Frame 0 → 2, frame 30 → 4, over 60 frames at 30 a second, looping.
    const auto animated = std::make_shared<const Json>(
        Json{{"value", 1},
             {"animation",
              {{"options", {{"fps", 30}, {"length", 60}}},
               {"c0", {{{"frame", 0}, {"value", 2}}, {{"frame", 30}, {"value", 4}}, {{"frame", 60}, {"value", 2}}}}}}});
    WESceneDraw draw = scene.item.draw(0, 0);
    // Neither uniform has a material annotation, so the values expected below have to come from
    // the keyframes and the live slot.
    draw.program = frameProgram({{"g_Speed", "float4"}, {"g_Turn", "float4"}});
    draw.constants = {{"g_Speed", animated}};
    scene.item.fake->plan.draws = {draw};
    scene.item.fake->plan.steps = {draw};
    scene.load([](WESceneEngineCore::Record& r) {
        WESceneLive::Slot turn;
        turn.kind = WESceneLive::Slot::Kind::degrees;
        r.live.slots = {turn};
        // The 9 must not reach the shader: a slot of degrees fills x, y and z, and the expected w
        // is 0.
        r.live.numbers = {{0.5, 1.5, 2.5, 9}};
        // Ties the uniform's place in the block to live slot 0 for draw 0. It is done in the load
        // callback, where the draw's layout can already be read.
        r.constantSlots[0] = {{r.layouts[0].slots.at("g_Turn"), 0}};
    });
    auto& r = scene.engine->record();
    auto& blocks = scene.driver->blocks();
    ASSERT_THAT(r.dynamicDraws, ElementsAre(0));

    struct Step {
        const char* name;
        double time;
        float speed;
        bool changes;
    };
    // The segments are cubic with their handles on the keys: straight lines to the
    // bisection's tolerance, so frame 15 is a hair below 3 and frame 45 a hair above.
    const Step steps[] = {
        {"time 0 shows frame 0", 0, 2, true},
        {"the same time again changes nothing", 0, 2, false},
        {"a negative time shows frame 0", -3, 2, false},
        {"half a second is frame 15", 0.5, 2.9999634f, true},
        {"2.5 s loops to frame 15", 2.5, 2.9999634f, false},
        {"1.5 s is frame 45", 1.5, 3.0000366f, true},
        {"1.25 s is frame 37.5", 1.25, 3.4997131f, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const auto before = r.changedAt[0];
        scene.frame(s.time);
        // The tolerance is smaller than the 0.00004 by which the curve misses 3, so the test
        // notices if the curve is solved differently.
        const auto near = ::testing::FloatNear(s.speed, 1e-6f);
        EXPECT_THAT(blockFloats(blocks[0], "g_Speed", 4), ElementsAre(near, near, near, near));
        EXPECT_THAT(blockFloats(blocks[0], "g_Turn", 4), ElementsAre(0.5f, 1.5f, 2.5f, 0.0f));
        if (s.changes) {
            EXPECT_EQ(r.changedAt[0], r.frameNumber);
        } else {
            EXPECT_EQ(r.changedAt[0], before);
        }
    }
    // A live value that moves marks the draw changed on the next frame.
    r.live.numbers[0] = {0.25, 1.5, 2.5, 9};
    // The time is the same as in the last step, so the keyframed value stands still and the live
    // number alone can cause the change.
    scene.frame(1.25);
    EXPECT_THAT(blockFloats(blocks[0], "g_Turn", 4), ElementsAre(0.25f, 1.5f, 2.5f, 0.0f));
    EXPECT_EQ(r.changedAt[0], r.frameNumber);
}

}  // namespace
}  // namespace vorlith
