/*
 * Drives the draw builder over small scenes and checks the draws, steps, layers, limits and notes
 * that come out. Each test fills a DrawScene with files and JSON, takes a builder from it, then
 * calls one stage directly or runs the whole build. The builder's caches, counters and draw table
 * are read and sometimes set by the tests, which is how a limit is reached without building up to
 * it. Files and faults must be in place before the call that meets them, since outcomes are
 * remembered. Notes are compared as exact text, so rewording one breaks tests here.
 */
#include "platform/gpu/Buffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/FaultInjection.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/RenderPipelineState.h"
#include "scene/draw/WESceneDrawTestSupport.h"
#include "scene/engine/WESceneError.h"
#include "scene/resources/WESceneVulkanTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Kind = WESceneGraph::Kind;
using Source = WESceneDraw::Slot::Source;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::scene::DrawScene;
using testing::scene::imageObject;

// The name is built from the index because the error for a slot that can't be bound quotes it.
WEShaderProgram::TextureSlot textureSlot(std::int64_t index, std::optional<std::string> annotation = std::nullopt,
                                         WEShaderTextureKind kind = WEShaderTextureKind::texture2D) {
    WEShaderProgram::TextureSlot slot;
    slot.name = "g_Texture" + std::to_string(index);
    slot.index = index;
    slot.kind = kind;
    slot.annotationJSON = std::move(annotation);
    return slot;
}

// Returns the message instead of the exception, so a test can compare the exact text. A run that
// throws nothing gives a text no expected message equals, and the test fails readably.
std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(WESceneDrawSlots, BindInTheirOrderOfPreference) {
    DrawScene scene;
    auto builder = scene.builder();
    WEShaderProgram program;
    // Each slot takes a different branch: base, frame buffer, unknown render target, shader
    // default, caller's slot, failing file and loading file. Only slot 3 has an annotation to fall
    // back on.
    program.textures = {textureSlot(0), textureSlot(1), textureSlot(2), textureSlot(3, R"({"default":"util/black"})"),
                        textureSlot(4), textureSlot(5), textureSlot(6)};
    const std::vector<std::optional<std::string>> names = {
        "gone", "_RT_FullFrameBuffer", "_rt_Blur", std::nullopt, std::nullopt, "_RT_upper", "util/white"};
    // The index is left unset on purpose; the check on slot 4 below shows that it is filled in
    // from the program.
    WESceneDraw::Slot given;
    given.source = Source::previous;
    WESceneTexture base = scene.textures->solid({1, 2, 3, 4});
    // The last argument is an empty render target lookup, so _rt_Blur can't be found and ends as a
    // noted placeholder.
    const auto slots = builder->slots(program, scene.object(0), names, std::nullopt, base, {{4, given}}, {});
    ASSERT_EQ(slots.size(), 7u);
    EXPECT_EQ(slots[0].texture->texture, base.texture);  // base wins over the name; the file is never read
    EXPECT_EQ(slots[1].source, Source::frameBuffer);
    EXPECT_EQ(slots[2].texture->mapped, (std::array<std::int64_t, 2>{1, 1}));             // placeholder
    EXPECT_EQ(slots[3].texture->texture, scene.textures->texture("util/black").texture);  // the default
    EXPECT_EQ(slots[4].source, Source::previous);
    EXPECT_EQ(slots[4].index, 4);
    EXPECT_EQ(slots[5].source, Source::texture);  // upper-case prefix: loaded as a file, which fails
    EXPECT_EQ(slots[6].texture->texture, scene.textures->texture("util/white").texture);
    // The list is exact: just the render target and the failed file leave a note. Slot 0 names a
    // file that doesn't exist, yet base keeps it from being tried.
    EXPECT_THAT(builder->diagnostics(), ElementsAre("? (id ?): render target _rt_Blur not available",
                                                    "? (id ?): texture _RT_upper: materials/_RT_upper.tex not found"));
    EXPECT_TRUE(builder->slots(WEShaderProgram(), scene.object(0), names, {}, {}, {}, {}).empty());
}

TEST(WESceneDrawSlots, SlotsThePipelineCannotBindFailTheCall) {
    DrawScene scene;
    auto builder = scene.builder();
    WEShaderProgram high;
    // Index 16 is the first one past the end, as the slots run from 0 to 15.
    high.textures = {textureSlot(0), textureSlot(16)};
    WEShaderProgram cube;
    cube.textures = {textureSlot(0, std::nullopt, WEShaderTextureKind::textureCube)};
    WESceneDraw::Slot given;
    EXPECT_EQ(failureOf([&] {
                  // The caller supplies slot 16 here, which must not help: the range is checked
                  // before bound is looked up.
                  builder->slots(high, scene.object(0), {}, {}, {}, {{16, given}}, {});
              }),
              "texture slot g_Texture16 can't be bound");
    EXPECT_EQ(failureOf([&] { builder->slots(cube, scene.object(0), {}, {}, {}, {}, {}); }),
              "texture slot g_Texture0 can't be bound");
}

TEST(WESceneDrawSlots, SystemTexturesArePlaceholdersWithCoverRoles) {
    DrawScene scene;
    auto builder = scene.builder();
    Json list = Json::parse(R"([null,{"type":"system","name":"other"},{"type":"SYSTEM","name":"$MediaThumbnail"},
        {"type":"system","name":"$mediapreviousthumbnail"},{"type":"user"}])");
    // The list grows from 5 to 20 elements, so that it runs past the 16 slots. These elements have
    // no name and still get placeholders.
    for (int i = 0; i < 15; ++i) list.push_back({{"type", "system"}});
    const auto empty = builder->systemTextures(&list);
    // Three entries come from elements 1 to 3 and eleven from 5 to 15. The null, the user texture
    // and elements 16 to 19 give none.
    EXPECT_EQ(empty.size(), 14u);  // elements 1, 2, 3 and 5..15
    EXPECT_FALSE(empty.at(1).cover);
    EXPECT_TRUE(empty.at(2).cover);
    EXPECT_FALSE(empty.at(2).previousCover);
    EXPECT_TRUE(empty.at(3).previousCover);
    EXPECT_FALSE(empty.contains(16));
}

TEST(WESceneDrawGeometry, SizesComeFromTheObjectTheModelOrTheTexture) {
    DrawScene scene;
    // The stored image is 128 by 128 but the picture in it is only 100 by 60. The quad must follow
    // the picture, and the texture coordinates must stop where it ends.
    scene.put("materials/pic.tex", testing::scene::rawTexture(128, 128, 100, 60));
    scene.sceneJSON = testing::scene::sceneJSON({imageObject(1, "a")}, 1920, 1080);
    auto builder = scene.builder();
    const std::vector<std::optional<std::string>> pic = {"pic"};
    // A source counts only when it gives both width and height; otherwise the next one is asked,
    // from object to model to texture. The model's height is a string in the third case and still
    // reads as 6, giving a quad of 8 by 6 around the origin. With topleft the origin is the quad's
    // upper left corner, so 10 by 4 spans 0 to 10 across and -4 to 0 up.
    const struct Case {
        const char* name;
        Json object;
        Json model;
        std::vector<std::optional<std::string>> names;
        WESceneRect quad;
    } cases[] = {
        {"texture's picture", Json::object(), Json::object(), pic, {-50, -30, 50, 30}},
        {"object size", {{"size", "40 20"}}, Json::object(), pic, {-20, -10, 20, 10}},
        {"one number falls to the model", {{"size", 7}}, {{"width", 8}, {"height", "6"}}, pic, {-4, -3, 4, 3}},
        {"model width alone falls to the texture", Json::object(), {{"width", 8}}, pic, {-50, -30, 50, 30}},
        {"top left", {{"size", "10 4"}, {"alignment", "topleft"}}, Json::object(), {}, {0, -4, 10, 0}},
    };
    for (const auto& c : cases) {
        // Only the JSON is swapped for each case; the object otherwise stays the scene's first.
        auto object = scene.object(0);
        object.json = c.object;
        const auto geometry = builder->geometry(object, c.model, c.names);
        ASSERT_TRUE(geometry) << c.name;
        EXPECT_EQ(geometry->quad, c.quad) << c.name;
        EXPECT_EQ(geometry->positions, WESceneDrawBuilder::quadPositions(c.quad)) << c.name;
        EXPECT_FALSE(geometry->indices) << c.name;
    }
    auto object = scene.object(0);
    const auto picture = builder->geometry(object, Json::object(), pic);
    // 100 of 128 is 0.78125 and 60 of 128 is 0.46875, the share of the stored image the picture
    // covers.
    EXPECT_FLOAT_EQ(picture->extent[0], 100.0f / 128);
    EXPECT_FLOAT_EQ(picture->extent[1], 60.0f / 128);
    EXPECT_EQ(picture->uvs, WESceneDrawBuilder::quadUVs(picture->extent));
    // No size from any source is an error, while a size with a zero side, as below, gives an empty
    // result without throwing.
    EXPECT_EQ(failureOf([&] { builder->geometry(object, Json::object(), {}); }), "no size");
    object.json = {{"size", "0 100"}};
    EXPECT_FALSE(builder->geometry(object, Json::object(), {}));
    // Without a size the shape is a square with the scene's height of 1080 as its side, not the
    // full 1920 by 1080.
    EXPECT_EQ(builder->shapeExtent(Json::object()), (std::array<double, 2>{1080, 1080}));
    EXPECT_EQ(builder->shapeExtent({{"size", "3 4"}}), (std::array<double, 2>{3, 4}));
}

TEST(WESceneDrawGeometry, QuadCornersRunInStripOrder) {
    // The rectangle reads left 1, bottom 2, right 3, top 4. The corners run top left, bottom left,
    // top right, bottom right, so four vertices make two triangles as a strip.
    EXPECT_EQ(WESceneDrawBuilder::quadPositions({1, 2, 3, 4}),
              (std::vector<WESceneDrawBuilder::Position>{{1, 4, 0}, {1, 2, 0}, {3, 4, 0}, {3, 2, 0}}));
    // The coordinates follow the same corner order with v at 0 on the top edge. Changing one order
    // without the other would turn or mirror every picture.
    EXPECT_EQ(WESceneDrawBuilder::quadUVs({0.5f, 0.25f}),
              (std::vector<WESceneDrawBuilder::UV>{{0, 0}, {0, 0.25f}, {0.5f, 0}, {0.5f, 0.25f}}));
    EXPECT_EQ(WESceneDrawBuilder::screenQuad(), WESceneDrawBuilder::quadPositions({-1, -1, 1, 1}));
}

TEST(WESceneDrawGeometry, FrameBufferReadersAreCountedOncePerObjectUpTo128) {
    DrawScene scene;
    auto builder = scene.builder();
    // Objects 0 to 127 fill the limit exactly, and none of them may throw.
    for (std::int64_t object = 0; object < 128; ++object) builder->countFrameBufferReader(true, object);
    builder->countFrameBufferReader(true, 5);     // already counted
    builder->countFrameBufferReader(false, 500);  // does not read
    // Object 128 would be the 129th distinct reader. The two calls before it must not have used up
    // or exceeded the count.
    EXPECT_EQ(failureOf([&] { builder->countFrameBufferReader(true, 128); }),
              "over 128 layers reading the frame buffer");
}

TEST(WESceneDrawGeometry, PuppetFilesAreReadOncePerSceneAndFailAlike) {
    DrawScene scene;
    auto builder = scene.builder();
    const Json model = {{"puppet", "models/gone.mdl"}};
    auto object = scene.object(0);
    // The first try fails and its outcome is stored under the file's path.
    EXPECT_EQ(failureOf([&] { builder->geometry(object, model, {}); }), "models/gone.mdl not found");
    // From here the file exists, so a second read would give another result; the same message
    // afterwards shows that none took place.
    scene.put("models/gone.mdl", "now here, but the outcome is kept");
    EXPECT_EQ(failureOf([&] {
                  // The path is spelled with a leading dot, a doubled slash and capitals, and must
                  // still find the stored entry. The message is the stored one, with the first
                  // spelling.
                  builder->geometry(object, {{"puppet", "./models//GONE.mdl"}}, {});
              }),
              "models/gone.mdl not found");
    EXPECT_EQ(builder->meshes.size(), 1u);
    // Setting the counter spends the whole budget of 1048576 triangles without a mesh of that
    // size.
    builder->triangles = WESceneDrawBuilder::maxPuppetTriangles;
    EXPECT_EQ(failureOf([&] {
                  builder->geometry(object, {{"puppet", "models/other.mdl"}}, {});
              }),
              "puppet meshes over 1048576 triangles");
    EXPECT_EQ(builder->meshes.size(), 1u);  // not read once the budget is spent
}

TEST(WESceneDrawVariants, OneTranslationPerVariantWithinTheLimits) {
    DrawScene scene;
    scene.put("materials/pic.tex", testing::scene::rawTexture(4, 4, 4, 4));
    auto builder = scene.builder();
    const auto first = builder->translate("flat", {{"A", 1}}, {"pic"}, std::string("Scope"), {});
    // The scope differs only in letter case, so both calls must share one cached program.
    const auto again = builder->translate("flat", {{"A", 1}}, {"pic"}, std::string("SCOPE"), {});
    EXPECT_EQ(first, again);
    EXPECT_EQ(builder->programs.size(), 1u);
    // Two calls have been made by now, but the text of the shared program may be counted only
    // once.
    const auto bytes = builder->mslBytes;
    EXPECT_EQ(bytes, static_cast<std::int64_t>(first->msl.size()));
    // A slot bound by the caller or a loading texture switches MASK on; a failing one off.
    builder->translate("flat", {{"A", 1}}, {"pic", "pic"}, std::nullopt, {});
    // Slot 1 has no name in this call; the set holding 1 says that the caller binds it, which has
    // to lead to the same variant as a texture that loads.
    builder->translate("flat", {{"A", 1}}, {"pic"}, std::nullopt, {1});
    builder->translate("flat", {{"A", 1}}, {"pic", "gone"}, std::nullopt, {});
    // The frame buffer counts as present too, so this shares the variant with MASK on and adds no
    // program.
    builder->translate("flat", {{"A", 1}}, {"pic", "_rt_FullFrameBuffer"}, std::nullopt, {});
    EXPECT_EQ(builder->programs.size(), 3u);  // off (gone), on (pic, bound, frame buffer) and the first
    EXPECT_EQ(failureOf([&] { builder->translate("../flat", {}, {}, std::nullopt, {}); }), "shader ../flat not found");
    EXPECT_EQ(failureOf([&] { builder->translate("none", {}, {}, std::nullopt, {}); }), "shader none not found");

    // 128 cached variants, failures among them: a new one is refused, a cached one served.
    const auto cached = builder->programs;
    // The cache is filled by hand to 128 entries. Each filler holds an exception and no program,
    // which shows that failures take up room as well.
    for (int i = 0; builder->programs.size() < 128; ++i) {
        builder->programs["filler" + std::to_string(i)] = {nullptr, std::make_exception_ptr(WESceneError("x"))};
    }
    EXPECT_EQ(failureOf([&] {
                  builder->translate("flat", {{"A", 2}}, {}, std::nullopt, {});
              }),
              "over 128 shader variants");
    // The refusal itself must not be stored, or the cache would grow past its limit.
    EXPECT_EQ(builder->programs.size(), 128u);
    EXPECT_EQ(builder->translate("flat", {{"A", 1}}, {"pic"}, std::string("scope"), {}), first);

    // Metal source: exactly 4 MiB is accepted, one byte more fails and is remembered.
    builder->programs = cached;
    // Leaves room for exactly one more text as long as the first. This relies on the B variant's
    // source having the same length as the first program's.
    builder->mslBytes = WESceneDrawBuilder::maxMetalSourceBytes - static_cast<std::int64_t>(first->msl.size());
    EXPECT_NO_THROW(builder->translate("flat", {{"B", 1}}, {"pic"}, std::string("scope"), {}));
    EXPECT_EQ(builder->mslBytes, WESceneDrawBuilder::maxMetalSourceBytes);
    // Now a single byte is left, so the next shader's text can't fit.
    builder->mslBytes -= 1;
    const std::string over = "shaders over 4 MB of shader source";
    EXPECT_EQ(failureOf([&] { builder->translate("flat", {{"B", 2}}, {"pic"}, std::string("scope"), {}); }), over);
    // The repeated call must give the same message from the stored failure.
    EXPECT_EQ(failureOf([&] { builder->translate("flat", {{"B", 2}}, {"pic"}, std::string("scope"), {}); }), over);
    // A refused text is not added to the total, so the count stays one below the limit after both
    // failures.
    EXPECT_EQ(builder->mslBytes, WESceneDrawBuilder::maxMetalSourceBytes - 1);
}

// On a Vulkan device the translator is asked for GLSL: the cap counts the GLSL text, and the
// compile step makes the draw's pipeline on the device from it.
class WESceneDrawVariantsOnVulkan : public testing::scene::VulkanSceneTest {};

TEST_F(WESceneDrawVariantsOnVulkan, TranslatesForTheDevicesLanguageAndCountsThatText) {
    DrawScene scene;
    scene.device = device;
    // The pipeline cache has to be made for the same device as the scene, since compile makes the
    // pipeline there.
    scene.cache = std::make_shared<WEScenePipelineCache>(device);
    auto builder = scene.builder();
    const auto program = builder->translate("flat", {}, {"util/white"}, std::nullopt, {});
    ASSERT_TRUE(program);
    EXPECT_THAT(program->glsl, ::testing::StartsWith("#pragma vorlith library glsl450\n"));
    EXPECT_EQ(builder->mslBytes, static_cast<std::int64_t>(program->glsl.size()));

    WESceneDraw draw;
    // An object of -1 means that the draw belongs to no scene object, as with the bloom passes.
    draw.object = -1;
    draw.program = program;
    // This call enters the draw in the builder's table, and compile works on that table; without
    // it draws[0] wouldn't exist.
    builder->skinned(draw, std::nullopt);
    builder->compile();
    EXPECT_TRUE(builder->draws[0].pipeline) << ::testing::PrintToString(builder->diagnostics());
    // Follows the pipeline back to its library, to show it was compiled from the very text that
    // the cap counted.
    EXPECT_EQ(builder->draws[0].pipeline->descriptor().vertexFunction->library().source(), program->glsl);

    // The limit is the one used for Metal source; only the wording of the message changes with the
    // language.
    builder->mslBytes = WESceneDrawBuilder::maxMetalSourceBytes;
    EXPECT_EQ(failureOf([&] {
                  builder->translate("flat", {{"B", 1}}, {}, std::nullopt, {});
              }),
              "shaders over 4 MB of GLSL source");
}

TEST(WESceneDrawVariants, LightCombosOverrideAndCancellationIsNotCached) {
    DrawScene scene;
    auto builder = scene.builder();
    // The light combos win over those passed in: A is 1 in one call and 2 in the next, but 7 in
    // both programs, so they are the same one.
    builder->lights().combos = {{"A", 7}};
    const auto lit = builder->translate("flat", {{"A", 1}}, {}, std::nullopt, {});
    EXPECT_EQ(builder->translate("flat", {{"A", 2}}, {}, std::nullopt, {}), lit);
    // A builder made with false is cancelled from the start. The empty cache afterwards matters
    // because a stored cancellation would be served as if the shader itself had failed.
    auto stopped = scene.builder(false);
    EXPECT_THROW(stopped->translate("flat", {}, {}, std::nullopt, {}), WESceneCancelled);
    EXPECT_TRUE(stopped->programs.empty());
}

// A scene of image objects over the flat shader; "blend" models read the frame buffer.
struct BuiltScene : DrawScene {
    BuiltScene() {
        // The one material here with a constant value, which the build test looks for in the
        // finished draw.
        putJSON("materials/translucent.json",
                Json::parse(R"({"passes":[{"shader":"flat","blending":"translucent","textures":["util/white"],
                    "constantshadervalues":{"alpha":0.5}}]})"));
        putJSON("materials/additive.json",
                Json::parse(R"({"passes":[{"shader":"flat","blending":"additive","cullmode":"normal"}]})"));
        putJSON("materials/blend.json", Json::parse(R"({"passes":[{"shader":"blend","textures":["util/white"]}]})"));
        // No file exists for this shader, so the object gets through its model and material and
        // fails only at translation.
        putJSON("materials/broken.json", Json::parse(R"({"passes":[{"shader":"missing"}]})"));
        put("models/translucent.json", R"({"material":"materials/translucent.json","width":20,"height":10})");
        put("models/additive.json", R"({"material":"materials/additive.json","width":4,"height":4})");
        put("models/blend.json", R"({"material":"materials/blend.json","width":2,"height":2})");
        put("models/broken.json", R"({"material":"materials/broken.json","width":2,"height":2})");
    }
};

TEST(WESceneDrawBuild, BuildsATableOfDrawsInObjectOrder) {
    BuiltScene scene;
    scene.sceneJSON = testing::scene::sceneJSON({
        imageObject(10, "translucent"),
        imageObject(11, "additive", {{"colorBlendMode", 31}}),
        imageObject(12, "broken"),
        imageObject(13, "blend", {{"colorBlendMode", "5"}}),
        imageObject(14, "flat", {{"colorBlendMode", 33}, {"size", "6 8"}}),
        imageObject(15, "flat", {{"visible", false}}),
    });
    auto builder = scene.builder();
    auto states = scene.states();
    // The scene hides this object and the test's state hides it too. Since no script is set to
    // show it, it is skipped before it counts as attempted.
    states[5].visible = false;  // and nothing may show it
    const auto built = builder->build(states);
    struct Row {
        std::int64_t id, object;
        WESceneBlend blend;
        std::int64_t count;
        bool culls, reads;
        std::size_t constants;
        std::int64_t blendModeCombo;  // -1: none
    };
    // Ids count the draws made and objects count places in the scene, so the two part after the
    // broken object. A colorBlendMode of "5" is read from its string and reaches the blend shader
    // as a define; 31 and 33 set none.
    const Row expected[] = {
        {0, 0, WESceneBlend::sceneTranslucent, 4, false, false, 1, -1},
        {1, 1, WESceneBlend::additive, 4, true, false, 0, -1},
        {2, 3, WESceneBlend::opaque, 4, false, true, 0, 5},  // the broken object's id went to the next draw
        {3, 4, WESceneBlend::opaque, 4, false, false, 0, -1},
    };
    ASSERT_EQ(built.draws.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& draw = built.draws[i];
        const auto& row = expected[i];
        SCOPED_TRACE("draw " + std::to_string(i));
        EXPECT_EQ(draw.id, row.id);
        EXPECT_EQ(draw.object, row.object);
        EXPECT_EQ(draw.blend, row.blend);
        EXPECT_EQ(draw.count, row.count);
        EXPECT_EQ(draw.culls, row.culls);
        EXPECT_EQ(draw.readsFrameBuffer(), row.reads);
        EXPECT_EQ(draw.constants.size(), row.constants);
        // Using -1 for a missing define lets one column check both its value and its absence.
        EXPECT_EQ(draw.program->defines.contains("BLENDMODE") ? draw.program->defines.at("BLENDMODE") : -1,
                  row.blendModeCombo);
        EXPECT_TRUE(draw.pipeline);
        EXPECT_TRUE(draw.feedsObject);
        EXPECT_FALSE(draw.canvas);
        EXPECT_EQ(draw.placement.kind, WESceneDraw::Placement::Kind::object);
        EXPECT_EQ(draw.format, platform::gpu::PixelFormat::rgba8Unorm);
        EXPECT_FALSE(draw.indices);
        // Four corners, each as wide as the program's own vertex layout, which can differ between
        // shaders.
        EXPECT_EQ(draw.vertices->length(), 4u * static_cast<std::uint64_t>(draw.program->vertexStride));
        EXPECT_FALSE(draw.sheet || draw.textPart || draw.effectSite);
    }
    // The hidden and the broken object leave no gap among the steps.
    ASSERT_EQ(built.steps.size(), 4u);
    for (std::size_t i = 0; i < built.steps.size(); ++i) {
        EXPECT_EQ(std::get<WESceneDraw>(built.steps[i]).id, static_cast<std::int64_t>(i));
    }
    // The step keeps the blend it was made with; the pipeline's is the builder's.
    EXPECT_EQ(std::get<WESceneDraw>(built.steps[0]).blend, WESceneBlend::translucent);
    // The quad comes from the model's 20 by 10 centred on the origin; the one below comes from the
    // object's own size of 6 by 8.
    EXPECT_EQ(builder->objectQuads.at(0), (WESceneRect{-10, -5, 10, 5}));
    EXPECT_EQ(builder->objectQuads.at(4), (WESceneRect{-3, -4, 3, 4}));
    // The broken model has a size as well, so a quad left here would mean that the failed object
    // wasn't undone.
    EXPECT_FALSE(builder->objectQuads.contains(2));
    EXPECT_EQ(builder->frameBufferReaders, (std::set<std::int64_t>{3}));
    // The broken object counts towards the limit and the hidden one doesn't.
    EXPECT_EQ(builder->attempted, 5);
    EXPECT_TRUE(built.bloom.empty());
    // Three of the draws use the flat shader, but its missing constant is noted only once.
    EXPECT_THAT(builder->diagnostics(), ElementsAre("shader flat: u_Tint reads 0 (no material constant feeds it)",
                                                    "broken (id 12): shader missing not found"));
    // The translucent draw writes 0.5 as its alpha constant, as read.
    EXPECT_EQ(*built.draws[0].constants.at("g_Alpha"), 0.5);
}

TEST(WESceneDrawBuild, ABlendModeWithoutAFrameBufferReadNeedsALayer) {
    BuiltScene scene;
    scene.sceneJSON = testing::scene::sceneJSON({imageObject(1, "flat", {{"colorBlendMode", 5}, {"size", "2 2"}}),
                                                 imageObject(2, "flat", {{"colorBlendMode", -1}, {"size", "2 2"}})});
    auto builder = scene.builder();
    const Json model = {{"material", "materials/flat.json"}};
    // A blend mode needs the picture behind the object. A shader that doesn't read the frame
    // buffer can't apply it, so a direct draw gives up with this type, and build answers by making
    // a layer.
    EXPECT_THROW(builder->direct(scene.object(0), model, 5, std::nullopt), WESceneDrawBuilder::NeedsOffscreen);
    const auto built = builder->build(scene.states());
    // The first object goes through a layer whose composite blends; the second draws.
    ASSERT_EQ(built.layers.size(), 1u);
    EXPECT_EQ(built.layers[0].object, 0);
    EXPECT_EQ(built.layers[0].composite.program->defines.at("BLENDMODE"), 5);
    // The layer takes the first object's place among the steps, so the second object's draw comes
    // after it.
    ASSERT_EQ(built.steps.size(), 2u);
    const auto& draw = std::get<WESceneDraw>(built.steps[1]);
    EXPECT_EQ(draw.object, 1);
    // A colorBlendMode of -1 asks for no blending, so the object draws directly and gets no
    // define.
    EXPECT_FALSE(draw.program->defines.contains("BLENDMODE"));
}

TEST(WESceneDrawBuild, AFailedObjectLeavesNothingHalfBuilt) {
    BuiltScene scene;
    // The material names a cover placeholder and the geometry succeeds before the shader fails.
    scene.putJSON(
        "materials/late.json",
        Json::parse(
            R"({"passes":[{"shader":"missing","usertextures":[{"type":"system","name":"$mediathumbnail"}]}]})"));
    scene.put("models/late.json", R"({"material":"materials/late.json","width":2,"height":2})");
    scene.sceneJSON = testing::scene::sceneJSON(
        {imageObject(1, "blend"), imageObject(2, "late"), imageObject(3, "flat", {{"size", "1 1"}})});
    auto builder = scene.builder();
    std::map<std::int64_t, WESceneStep> steps;
    std::map<Kind, std::int64_t> unsupported;
    // The first object draws and reads the frame buffer, so the counts compared below don't start
    // from zero.
    builder->prepare(scene.object(0), steps, unsupported);
    // The mark records what the builder holds for object 1 before it is tried. Taking it again
    // after the failure shows whether the tables went back.
    const auto before = builder->mark(1);
    builder->prepare(scene.object(1), steps, unsupported);
    const auto after = builder->mark(1);
    EXPECT_EQ(after.draws, before.draws);
    EXPECT_EQ(after.frameBufferReaders, before.frameBufferReaders);
    EXPECT_FALSE(after.quad);
    EXPECT_FALSE(after.cover);
    EXPECT_FALSE(steps.contains(1));
    // Attempts aren't rolled back, so failing objects still use up the limit on layers.
    EXPECT_EQ(builder->attempted, 2);
    builder->prepare(scene.object(2), steps, unsupported);
    // The failed object gave its id back, so this draw follows directly on id 0.
    EXPECT_EQ(std::get<WESceneDraw>(steps.at(2)).id, 1);

    // A rollback over three draws gives the next draw the first removed id, and puppets
    // forget the removed draws.
    auto puppet = std::make_shared<WEScenePuppet>();
    // This puppet exists before the mark and holds a draw from before it, so both must survive
    // while its later draws go.
    puppet->draws = {0};
    builder->puppets[6] = puppet;
    const auto mark = builder->mark(7);
    // Added after the mark and for the marked object, so the rollback has to remove the whole
    // entry.
    builder->puppets[7] = std::make_shared<WEScenePuppet>();
    for (int i = 0; i < 3; ++i) {
        auto draw = builder->skinned(WESceneDraw(), std::nullopt);
        // These draws get ids 2, 3 and 4. All three are undone, and the next draw must be 2 again,
        // because ids are also positions in the table.
        puppet->draws.push_back(draw.id);
    }
    builder->objectQuads[7] = {0, 0, 1, 1};
    builder->covers.insert(7);
    builder->rollBack(mark);
    EXPECT_EQ(builder->draws.size(), 2u);
    EXPECT_FALSE(builder->puppets.contains(7));
    EXPECT_EQ(puppet->draws, std::vector<std::int64_t>{0});
    EXPECT_FALSE(builder->objectQuads.contains(7));
    EXPECT_FALSE(builder->covers.contains(7));
    EXPECT_EQ(builder->skinned(WESceneDraw(), std::nullopt).id, 2);
}

TEST(WESceneDrawBuild, ClosingNotesSummariseWhatWasNotRendered) {
    BuiltScene scene;
    scene.putJSON("materials/deep.json",
                  Json::parse(R"({"passes":[{"shader":"flat","depthtest":"enabled","textures":["util/white"]}]})"));
    scene.put("models/deep.json", R"({"material":"materials/deep.json","width":1,"height":1})");
    std::vector<Json> objects;
    // Five objects share the ignored setting; the note must give the full count but name only the
    // first three.
    for (int i = 0; i < 5; ++i) objects.push_back(imageObject(20 + i, "deep"));
    objects.push_back({{"id", 1}, {"name", "s1"}, {"image", "models/x.json"}, {"type", "sprite"}});
    objects.push_back({{"id", 2}, {"name", "cam"}, {"camera", "c"}});
    objects.push_back({{"id", 3}, {"name", "s2"}, {"image", "models/x.json"}, {"type", "sprite"}});
    objects.push_back({{"id", 4}, {"name", "rect"}, {"shape", "rect"}});
    objects.push_back({{"id", 5}, {"name", "light"}, {"light", "point"}});
    scene.sceneJSON = testing::scene::sceneJSON(objects);
    // Set on the finished JSON before the builder is made, since the builder reads the scene's
    // general settings from it.
    scene.sceneJSON["general"]["hdr"] = true;
    auto builder = scene.builder();
    builder->build(scene.states());
    std::vector<std::string> kinds;
    for (const auto& object : builder->setup().graph->objects) kinds.emplace_back(toString(object.kind));
    // Other notes, such as those for the unsupported kinds, may stand beside these two. The kinds
    // are printed on failure to show how each object was classed.
    EXPECT_THAT(builder->diagnostics(),
                ::testing::IsSupersetOf({"material `depthtest: enabled` ignored on 5 objects (not supported yet): "
                                         "deep (id 20), deep (id 21), deep (id 22), …",
                                         "general `hdr` ignored (not supported yet)"}))
        << ::testing::PrintToString(kinds);
}

TEST(WESceneDrawBuild, ScriptShownObjectsComeLastYetKeepTheirPlace) {
    BuiltScene scene;
    scene.sceneJSON = testing::scene::sceneJSON({imageObject(1, "additive"), imageObject(2, "translucent")});
    auto builder = scene.builder();
    // Names object 0 as one that a script may show, which is why it is built although its state is
    // hidden.
    builder->scriptShown = {0};
    auto states = scene.states();
    states[0].visible = false;  // hidden now; a script may show it
    // The build may move the texture budget for its second pass, so the value is kept here to
    // check that it is put back.
    const std::int64_t budget = scene.textures->maxBytes;
    const auto built = builder->build(states);
    ASSERT_EQ(built.steps.size(), 2u);
    // The steps follow the scene while the ids follow the order of making. Object 0 therefore
    // stays first to be drawn though its id is 1.
    EXPECT_EQ(std::get<WESceneDraw>(built.steps[0]).object, 0);
    EXPECT_EQ(std::get<WESceneDraw>(built.steps[0]).id, 1);  // made in the second pass
    EXPECT_EQ(std::get<WESceneDraw>(built.steps[1]).id, 0);
    EXPECT_EQ(scene.textures->maxBytes, budget);
    EXPECT_EQ(builder->scriptShownBytes, 0);  // its only texture is a stand-in colour
}

TEST(WESceneDrawBuild, UnsupportedKindsAreCountedInKindOrder) {
    DrawScene scene;
    auto builder = scene.builder();
    std::map<std::int64_t, WESceneStep> steps;
    std::map<Kind, std::int64_t> unsupported;
    auto object = scene.object(0);
    // Only some kinds are counted as unsupported: the sprite appears twice and counts 2, while
    // light, sound and group are passed over silently.
    for (const Kind kind : {Kind::sprite, Kind::camera, Kind::sprite, Kind::light, Kind::sound, Kind::group}) {
        object.kind = kind;
        builder->prepare(object, steps, unsupported);
    }
    object.kind = Kind::shape;
    // A shape other than a quad is counted as unsupported and isn't attempted.
    object.json = {{"shape", "rect"}};
    builder->prepare(object, steps, unsupported);
    // The shape's name is matched in any letter case. This one is tried as a layer, so it makes up
    // the single attempt checked below.
    object.json = {{"shape", "Quad"}};
    builder->prepare(object, steps, unsupported);  // a shape layer, which this build notes
    EXPECT_EQ(unsupported, (std::map<Kind, std::int64_t>{{Kind::sprite, 2}, {Kind::camera, 1}, {Kind::shape, 1}}));
    EXPECT_EQ(builder->attempted, 1);
}

TEST(WESceneDrawBuild, ObjectsPastTheLimitAreLeftOutWithANoteEach) {
    DrawScene scene;
    scene.sceneJSON = testing::scene::sceneJSON({imageObject(1, "nothing")});
    auto builder = scene.builder();
    // Starting at the limit makes the very first object one too many, without building 512 of
    // them.
    builder->attempted = WESceneDrawBuilder::maxObjects;
    const auto built = builder->build(scene.states());
    EXPECT_TRUE(built.steps.empty());
    EXPECT_THAT(builder->diagnostics(), ElementsAre("nothing (id 1): over 512 layers, left out"));
    auto stopped = scene.builder(false);
    // Cancellation leaves build as an exception instead of becoming a note on an object.
    EXPECT_THROW(stopped->build(scene.states()), WESceneCancelled);
}

TEST(WESceneDrawBloom, ThreePassesOrNoneWithOneNote) {
    BuiltScene scene;
    // All three materials use the flat shader, so the test depends on how the passes are chained
    // and not on real bloom shaders.
    for (const char* name : {"downsample_quarter_bloom", "downsample_eighth_blur_v", "blur_h_bloom"}) {
        scene.put(std::string("materials/util/") + name + ".json",
                  R"({"passes":[{"shader":"flat","combos":{"A":1}}]})");
    }
    scene.sceneJSON = testing::scene::sceneJSON({imageObject(1, "translucent")});
    scene.sceneJSON["general"]["bloom"] = true;
    scene.sceneJSON["general"]["bloomstrength"] = 2;
    auto builder = scene.builder();
    const auto built = builder->build(scene.states());
    ASSERT_EQ(built.bloom.size(), 3u);
    // The first pass reads the finished frame, and each later one reads what the pass before it
    // wrote.
    const Source sources[] = {Source::frameBuffer, Source::previous, Source::previous};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& draw = built.bloom[i];
        SCOPED_TRACE(i);
        // The scene's one object took id 0, so the passes continue from 1 in the same table.
        EXPECT_EQ(draw.id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(draw.object, -1);
        EXPECT_EQ(draw.blend, WESceneBlend::overwrite);
        EXPECT_EQ(draw.placement.kind, WESceneDraw::Placement::Kind::screen);
        EXPECT_EQ(draw.count, 4);
        EXPECT_FALSE(draw.feedsObject);
        ASSERT_EQ(draw.slots.size(), 1u);  // MASK is off: slot 1 is not sampled
        EXPECT_EQ(draw.slots[0].source, sources[i]);
        // Compiling fills the builder's table, so the pipeline is looked up there under the pass's
        // id and not on the copy in bloom.
        EXPECT_TRUE(built.draws[i + 1].pipeline);
    }

    // Bloom off and bound to nothing: no passes. The second material missing: none at all.
    scene.sceneJSON["general"]["bloom"] = false;
    EXPECT_TRUE(scene.builder()->build(scene.states()).bloom.empty());
    scene.sceneJSON["general"]["bloom"] = true;
    // Removes the middle material, so the first pass can be made before the failure. A single draw
    // left in the table shows that it was taken back with the rest.
    std::filesystem::remove(scene.project / "materials/util/downsample_eighth_blur_v.json");
    // A new builder is needed, as the earlier one has already built this scene.
    auto missing = scene.builder();
    const auto without = missing->build(scene.states());
    EXPECT_TRUE(without.bloom.empty());
    EXPECT_EQ(without.draws.size(), 1u);
    EXPECT_THAT(missing->diagnostics(),
                ::testing::Contains("bloom left out: materials/util/downsample_eighth_blur_v.json not found"));
}

TEST(WESceneDrawDirect, PuppetsDrawTheirTrianglesThroughAnIndexBuffer) {
    BuiltScene scene;
    std::vector<std::uint16_t> indices;
    // The same triangle 3000 times gives 9000 indices over only three vertices, so index and
    // vertex counts can't be confused.
    for (int i = 0; i < 3000; ++i) indices.insert(indices.end(), {0, 1, 2});
    scene.put("models/p.mdl", testing::still::puppetMesh({{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}}, indices));
    scene.put("models/p.json", R"({"material":"materials/flat.json","puppet":"models/p.mdl"})");
    scene.sceneJSON = testing::scene::sceneJSON({imageObject(1, "p"), imageObject(2, "p")});
    auto builder = scene.builder();
    const Json model = {{"material", "materials/flat.json"}, {"puppet", "models/p.mdl"}};
    const auto draw = builder->direct(scene.object(0), model, 0, std::nullopt);
    ASSERT_TRUE(draw);
    EXPECT_EQ(draw->count, 9000);
    ASSERT_TRUE(draw->indices);
    // 9000 indices at four bytes each make 36000, though the file holds them as 16-bit numbers.
    EXPECT_EQ(draw->indices->length(), 36000u);
    EXPECT_EQ(draw->vertices->length(), 3u * static_cast<std::uint64_t>(draw->program->vertexStride));
    EXPECT_EQ(builder->objectQuads.at(0), (WESceneRect{-0.5, -0.5, 0.5, 0.5}));  // the 1×1 texture
    EXPECT_EQ(builder->triangles, 3000);
    EXPECT_FALSE(builder->puppets.contains(0));  // no skeleton: nothing animates

    // A device that cannot make the index buffer fails the object whole.
    std::map<std::int64_t, WESceneStep> steps;
    std::map<Kind, std::int64_t> unsupported;
    // The vertex buffer is made first and the index buffer second, so failing the second one stops
    // the object halfway through its geometry.
    scene.device->faults().failNth(platform::gpu::FaultKind::buffer, 2);
    builder->prepare(scene.object(1), steps, unsupported);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(builder->draws.size(), 1u);
    // Both objects use the same puppet file, and the failed one leaves the total as it was.
    EXPECT_EQ(builder->triangles, 3000);
    EXPECT_FALSE(builder->meshOfObject.contains(1));
    EXPECT_THAT(builder->diagnostics(), ::testing::Contains("p (id 2): can't make an index buffer"));
}

TEST(WESceneDrawDirect, SpriteSheetsSwitchTheirComboOnAndStartAtTheFirstFrame) {
    BuiltScene scene;
    // Two frames of 4 by 8 lie side by side on one 8 by 8 page, the second starting at x 4.
    WETextureFrame left{0, 0.5, 0, 0, 4, 0, 0, 8};
    WETextureFrame right{0, 0.5, 4, 0, 4, 0, 0, 8};
    scene.put("materials/sheet.tex", testing::scene::rawTexture(8, 8, 8, 8, {left, right}));
    scene.putJSON("materials/sheet.json", Json::parse(R"({"passes":[{"shader":"flat","textures":["sheet"],
        "combos":{"SPRITESHEET":0}}]})"));
    scene.put("models/sheet.json", R"({"material":"materials/sheet.json"})");
    scene.sceneJSON = testing::scene::sceneJSON({imageObject(1, "sheet")});
    auto builder = scene.builder();
    const auto draw = builder->direct(scene.object(0), {{"material", "materials/sheet.json"}}, 0, std::nullopt);
    ASSERT_TRUE(draw);
    // The material sets SPRITESHEET to 0, but a texture with frames overrides it.
    EXPECT_EQ(draw->program->defines.at("SPRITESHEET"), 1);
    ASSERT_TRUE(draw->sheet);
    EXPECT_EQ(draw->sheet->frames.size(), 2u);
    EXPECT_EQ(builder->objectQuads.at(0), (WESceneRect{-2, -4, 2, 4}));  // the page times the first frame
    // The slot has to start on the same page that the sheet's first frame is cut from.
    EXPECT_EQ(draw->slots[0].texture->texture, draw->sheet->pages[0].texture);
}

TEST(WESceneDrawCompile, PipelinesThatFailAreNotedAndLeftEmpty) {
    BuiltScene scene;
    scene.sceneJSON = testing::scene::sceneJSON({imageObject(1, "additive")});
    auto builder = scene.builder();
    WESceneDraw bloomDraw;
    bloomDraw.object = -1;
    bloomDraw.program = builder->translate("blend", {}, {}, std::nullopt, {});
    // Enters the draw in the table directly, so that compile has just this one to deal with.
    builder->skinned(bloomDraw, std::nullopt);
    // The fault is set after the translation, so the program is there and only the compile step
    // fails.
    scene.device->faults().failAlways(platform::gpu::FaultKind::library);
    builder->compile();
    scene.device->faults().clear();
    // The draw stays in the table without a pipeline, and compile reports it in a note instead of
    // throwing. The note calls it bloom because its object is -1.
    EXPECT_FALSE(builder->draws[0].pipeline);
    EXPECT_THAT(builder->diagnostics(), ::testing::Contains(HasSubstr("bloom (id ?): shader doesn't compile: ")));
}

}  // namespace
}  // namespace vorlith
