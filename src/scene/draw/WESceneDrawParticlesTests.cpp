/*
 * Writes small particle scenes into a temporary folder, has the draw builder turn them into a
 * plan, and compares its steps, draws, groups, templates, notes and counters with values worked
 * out by hand. A test puts its system files and scene JSON in place first, then calls `builder()`,
 * which reads the scene into a graph, and then `states()`, which takes its size from that graph.
 * The limits are counted over a whole scene, so the order of the objects decides which of them is
 * cut. The last test needs no scene: it steps two simulations that share one particle budget.
 */
#include "core/particles/WEParticleSimulation.h"
#include "core/particles/WEParticleValues.h"
#include "platform/gpu/Buffer.h"
#include "platform/gpu/Texture.h"
#include "scene/draw/WESceneDrawTestSupport.h"
#include "scene/particles/WESceneParticleRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::scene::DrawScene;
using ParticlePlacement = WESceneDraw::Placement;

// The program's attributes decide the vertex layout a group gets, so changing them here changes
// what the layout check compares.
constexpr const char* particleVertex =
    "uniform mat4 g_ModelViewProjectionMatrix;\n"
    "attribute vec3 a_Position;\nattribute vec4 a_TexCoordVec4;\nattribute vec4 a_Color;\n"
    "varying vec2 v_TexCoord;\nvarying vec4 v_Color;\n"
    "void main() { gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix);"
    " v_TexCoord = a_TexCoordVec4.xy; v_Color = a_Color; }\n";
// A material reaches a uniform through the name in its trailing JSON: `brightness` sets
// `g_Brightness`, and the default of 1 holds for materials that leave it out.
constexpr const char* particleFragment =
    "uniform sampler2D g_Texture0; // {\"material\":\"albedo\"}\n"
    "uniform float g_Brightness; // {\"material\":\"brightness\",\"default\":1}\n"
    "varying vec2 v_TexCoord;\nvarying vec4 v_Color;\n"
    "void main() { gl_FragColor = texSample2D(g_Texture0, v_TexCoord) * v_Color * g_Brightness; }\n";

// Keys in `extra` replace the ones set here. The name is built from the id, so notes about object
// 2 begin with "p2 (id 2)".
Json particleObject(std::int64_t id, const std::string& file, const Json& extra = Json::object()) {
    Json object = {{"id", id}, {"name", "p" + std::to_string(id)}, {"particle", file}};
    object.update(extra);
    return object;
}

Json renderer(const std::string& name) { return {{"name", name}}; }

// The base constructor has made the project folder by the time this one writes into it. Files land
// on disk at once and are read during the build, so a system may name a child that is written
// after it.
struct ParticleScene : DrawScene {
    ParticleScene() {
        put("shaders/particle.vert", particleVertex);
        put("shaders/particle.frag", particleFragment);
        // A 64 × 32 page of four frames 16 wide, and a plain 64 × 32 texture.
        std::vector<WETextureFrame> frames;
        // Frame i starts 16 × i pixels from the left, at 0, 16, 32 and 48, so the four fill the
        // width of the page.
        for (int i = 0; i < 4; ++i) frames.push_back({0, 0.1, 16.0 * i, 0, 16, 0, 0, 32});
        put("materials/sheet.tex", testing::scene::rawTexture(64, 32, 64, 32, frames));
        // A single frame over the whole page: the file carries the sprite-sheet flag, yet there is
        // nothing to step through.
        put("materials/still.tex", testing::scene::rawTexture(64, 32, 64, 32, {{0, 0.1, 0, 0, 64, 0, 0, 32}}));
        put("materials/plain.tex", testing::scene::rawTexture(64, 32, 64, 32));
        // The materials spell the cull mode "Normal", "none" and "NORMAL"; the culling expected
        // below holds whatever the case of the letters.
        material("sheet", {{"textures", {"sheet"}}, {"blending", "translucent"}, {"cullmode", "Normal"}});
        material("still", {{"textures", {"still"}}, {"cullmode", "none"}});
        // The one material that sets a shader constant, so its draws are expected to carry one
        // constant and those of the sheet none.
        material("plain", {{"textures", {"plain"}},
                           {"blending", "additive"},
                           {"cullmode", "NORMAL"},
                           {"constantshadervalues", {{"brightness", 2}}}});
        // Written by hand because `material` would add the shader this pass has to lack.
        put("materials/noshader.json", R"({"passes":[{"textures":["plain"]}]})");
    }
    // Takes the pass by value, since it adds the shader to its own copy.
    void material(const std::string& name, Json pass) const {
        pass["shader"] = "particle";
        putJSON("materials/" + name + ".json", Json{{"passes", Json::array({pass})}});
    }
    void system(const std::string& name, Json json) const { putJSON("particles/" + name + ".json", json); }
};

// Expects one system but cannot stop the test, as gtest's fatal assertions need a void function.
// With no system it returns an empty static one, so the caller's reference stays valid and later
// checks fail instead of crashing. Otherwise the reference points into `built`, which must outlive
// it.
const WESceneParticleSystem& onlySystem(const WESceneDrawBuilder::Built& built) {
    EXPECT_EQ(built.particles.size(), 1u);
    static const WESceneParticleSystem none;
    return built.particles.empty() ? none : *built.particles.front();
}

// Follows a root with two renderers and a child with two more into one flat list of groups, each
// paired with the draw at the same index.
TEST(WESceneDrawParticles, EveryRendererOfTheTreeBecomesAGroupWithItsDraw) {
    ParticleScene scene;
    scene.system("root", {{"material", "materials/sheet.json"},
                          {"flags", 2},
                          {"renderer", {renderer("sprite"), renderer("spritetrail")}},
                          {"children", {{{"name", "particles/rope.json"}}}}});
    scene.system(
        "rope",
        {{"material", "materials/plain.json"}, {"flags", 5}, {"renderer", {renderer("rope"), renderer("sprite")}}});
    scene.sceneJSON = testing::scene::sceneJSON(
        {particleObject(7, "particles/root.json", {{"instanceoverride", {{"size", 2}, {"rate", 5000}}}})});
    // Has to be set before `builder()`, which copies the scene JSON. The value returns as the
    // field of view of the child's perspective draws.
    scene.sceneJSON["general"]["fov"] = 40;
    auto builder = scene.builder();
    const auto built = builder->build(scene.states());

    // Four renderers still make one step, which names the system by index; the draws are reached
    // through its groups.
    ASSERT_EQ(built.steps.size(), 1u);
    EXPECT_EQ(std::get<WESceneParticlesStep>(built.steps[0]).system, 0);
    const auto& system = onlySystem(built);
    EXPECT_EQ(system.object, 0);
    // The build leaves the simulation null; starting it is the engine's part.
    EXPECT_FALSE(system.simulation);
    EXPECT_EQ(system.overrides.size, 2);
    // The rate of 5000 written in the scene comes out as 1000, while the size of 2 passes
    // unchanged.
    EXPECT_EQ(system.overrides.rate, 1000);
    ASSERT_TRUE(system.particleTemplate);
    // Template groups are indexes into the system's flat group list: the root takes 0 and 1, its
    // child continues with 2 and 3.
    EXPECT_EQ(system.particleTemplate->groups, (std::vector<std::int64_t>{0, 1}));
    ASSERT_EQ(system.particleTemplate->children.size(), 1u);
    EXPECT_EQ(system.particleTemplate->children[0]->groups, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(system.templates().size(), 2u);

    // What differs between the four groups. The ratio is height over width: 32 / 16 = 2 for the
    // sheet's frame, 32 / 64 = 0.5 for the plain texture.
    struct Row {
        bool world;
        std::optional<double> fov;
        WESceneBlend blend;
        bool culls;
        bool sheet, sheetBlend, trail, thick;
        float ratio;
        std::size_t constants;
        std::size_t renderer;  // sprite trail, rope, rope trail, sprite
    };
    // The sheet's frame is 16 × 32 pixels; the plain texture 64 × 32. The root's flag 2
    // keeps the sheet from blending; the child's flags 1 and 4 put it in world space and
    // perspective.
    const Row expected[] = {
        {false, std::nullopt, WESceneBlend::translucent, true, true, false, false, true, 2, 0, 3},
        {false, std::nullopt, WESceneBlend::translucent, true, true, false, true, true, 2, 0, 0},
        {true, 40, WESceneBlend::additive, false, false, false, false, false, 0.5, 1, 1},
        {true, 40, WESceneBlend::additive, true, false, false, false, false, 0.5, 1, 3},
    };
    // Both sizes must hold before the loop, which indexes groups and draws by the row number.
    ASSERT_EQ(system.groups.size(), std::size(expected));
    ASSERT_EQ(built.draws.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("group " + std::to_string(i));
        const auto& group = system.groups[i];
        const auto& draw = built.draws[i];
        const auto& row = expected[i];
        EXPECT_EQ(group.draw.id, static_cast<std::int64_t>(i));
        // The group holds a copy of the draw; the shared id leads back to the builder's entry.
        EXPECT_EQ(draw.id, group.draw.id);
        EXPECT_EQ(draw.object, 0);
        EXPECT_FALSE(draw.canvas);
        EXPECT_EQ(draw.placement, (ParticlePlacement{ParticlePlacement::Kind::particles, row.world, row.fov}));
        EXPECT_EQ(group.draw.blend, row.blend);
        EXPECT_EQ(draw.culls, row.culls);
        // No quads exist until a simulation has run, so the draw starts with a small buffer in
        // place and nothing to draw.
        EXPECT_EQ(draw.count, 0);
        EXPECT_FALSE(draw.indices || draw.feedsObject || draw.sheet || draw.textPart || draw.effectSite);
        ASSERT_TRUE(draw.vertices);
        EXPECT_EQ(draw.vertices->length(), 16u);
        // Looked up in the builder's list, because the pipeline is decided after the draw was
        // copied into its group.
        EXPECT_TRUE(draw.pipeline);
        // Counts what the material sets; a default in the shader adds no constant.
        EXPECT_EQ(draw.constants.size(), row.constants);
        const auto& defines = draw.program->defines;
        EXPECT_EQ(defines.contains("SPRITESHEET"), row.sheet);
        EXPECT_EQ(defines.contains("SPRITESHEETBLEND"), row.sheetBlend);
        EXPECT_EQ(defines.contains("TRAILRENDERER"), row.trail);
        EXPECT_EQ(defines.contains("THICKFORMAT"), row.thick);
        EXPECT_EQ(group.world, row.world);
        EXPECT_FLOAT_EQ(group.ratio, row.ratio);
        EXPECT_EQ(group.sheet.has_value(), row.sheet);
        // The layout must come from the group's own program, since vertices are written by it and
        // read by that shader.
        EXPECT_EQ(group.layout, WEParticleVertexLayout(*draw.program));
        EXPECT_EQ(group.renderer.index(), row.renderer);
    }
    // The first frame takes 16 / 64 = 0.25 of the page's width and 32 / 32 = 1 of its height, and
    // there are four frames.
    EXPECT_EQ(system.groups[0].sheet, (std::array<float, 4>{0.25f, 1, 4, 2}));
    // The sheet's page, not the file's first image, is what slot 0 samples.
    EXPECT_EQ(built.draws[0].slots[0].texture->texture->width(), 64u);
    // Rows three and four share this material: the rope drops the culling with a note, the sprite
    // keeps it.
    EXPECT_THAT(builder->diagnostics(),
                Contains(HasSubstr("material `cullmode: normal` on a rope ignored on 1 object")));
}

// Six objects go wrong at different points: no file name, a missing file, a material without a
// shader, no material, unsupported parts, and no renderer. One bad object must not stop the others
// from being built.
TEST(WESceneDrawParticles, ObjectsThatCannotBeDrawnFailOrAreLeftOutWithNotes) {
    ParticleScene scene;
    scene.system("bad", {{"material", "materials/noshader.json"}});
    scene.system("nomaterial", Json::object());
    scene.system("odd", {{"material", "materials/still.json"},
                         {"operator", {{{"name", "wobble"}}}},
                         {"children", {{{"name", "particles/gone.json"}}}}});
    // An empty renderer list gives no draw, whereas the odd system, which has no such key, gets
    // one.
    scene.system("norenderer", {{"material", "materials/still.json"}, {"renderer", Json::array()}});
    scene.sceneJSON = testing::scene::sceneJSON({
        {{"id", 1}, {"name", "a"}, {"particle", 3}},
        particleObject(2, "particles/missing.json"),
        particleObject(3, "particles/bad.json"),
        particleObject(4, "particles/nomaterial.json"),
        particleObject(5, "particles/odd.json"),
        particleObject(6, "particles/norenderer.json"),
    });
    auto builder = scene.builder();
    const auto built = builder->build(scene.states());
    // Only the odd system draws: its one-frame sheet is no sheet, and its missing child
    // is noted but does not fail it.
    const auto& system = onlySystem(built);
    // An index into the scene's objects, not an id: the object with id 5 is the fifth, at index 4.
    EXPECT_EQ(system.object, 4);
    ASSERT_EQ(system.groups.size(), 1u);
    EXPECT_FALSE(system.groups[0].sheet);
    EXPECT_FLOAT_EQ(system.groups[0].ratio, 0.5f);
    EXPECT_FALSE(system.groups[0].draw.program->defines.contains("SPRITESHEET"));
    EXPECT_FALSE(system.groups[0].draw.culls);
    // A child that failed to load stays as a null entry, so code walking the tree must check for
    // null.
    EXPECT_EQ(system.particleTemplate->children, (std::vector<std::shared_ptr<const WEParticleTemplate>>{nullptr}));
    // Matches the whole list in order, which also shows that object 6, without a renderer, is
    // dropped without a note.
    EXPECT_THAT(builder->diagnostics(),
                ElementsAre("a (id 1): no particle system", "p2 (id 2): particles/missing.json not found",
                            "p3 (id 3): particles particles/bad.json not drawn: materials/noshader.json has no "
                            "shader pass",
                            "p4 (id 4): particles particles/nomaterial.json not drawn: material ? not found",
                            "p5 (id 5): particle operator wobble in particles/odd.json not supported (left out)",
                            "p5 (id 5): particle child particles/gone.json not found"));
    // Every load counted, the failed ones too; a failing object gives its loads back.
    EXPECT_EQ(builder->particleFiles, 5);
    EXPECT_EQ(builder->particleDraws, 1);
    // A parsed file is kept; a missing one is looked for again.
    EXPECT_TRUE(builder->particleFileSystems.contains("particles/odd.json"));
    EXPECT_FALSE(builder->particleFileSystems.contains("particles/missing.json"));
}

TEST(WESceneDrawParticles, TreesStopAtThreeLevelsAndScenesAtTheirLimits) {
    ParticleScene scene;
    // A chain that names itself: the root and three levels of children are loaded.
    scene.system("chain", {{"material", "materials/still.json"}, {"children", {{{"name", "particles/chain.json"}}}}});
    // Sixteen children of four renderers each: 17 loads and 68 draws per object.
    Json children = Json::array();
    for (int i = 0; i < 16; ++i) children.push_back({{"name", "particles/four.json"}});
    scene.system("four",
                 {{"material", "materials/still.json"},
                  {"renderer", {renderer("sprite"), renderer("sprite"), renderer("sprite"), renderer("sprite")}}});
    // The fan has no renderer of its own, so its draws all come from the children: 16 × 4 = 64.
    scene.system("fan", {{"material", "materials/still.json"}, {"renderer", Json::array()}, {"children", children}});
    // Sixteen fans below one root: 1 + 16 × 17 loads, past the scene's 256.
    Json fans = Json::array();
    for (int i = 0; i < 16; ++i) fans.push_back({{"name", "particles/fan.json"}});
    scene.system("huge", {{"material", "materials/still.json"}, {"children", fans}});

    // Order matters here: the chain and the huge tree come first, then five fans with ids 10 to 14
    // use up the draws that are left.
    std::vector<Json> objects = {particleObject(1, "particles/chain.json"), particleObject(2, "particles/huge.json")};
    for (int i = 0; i < 5; ++i) objects.push_back(particleObject(10 + i, "particles/fan.json"));
    scene.sceneJSON = testing::scene::sceneJSON(objects);
    auto builder = scene.builder();
    const auto built = builder->build(scene.states());

    ASSERT_EQ(built.particles.size(), 5u);  // the chain and four fans: the fifth fan has no draw left
    const auto& chain = *built.particles[0];
    // One draw for the root and one for each of the three levels below it.
    EXPECT_EQ(chain.groups.size(), 4u);
    const WEParticleTemplate* level = chain.particleTemplate.get();
    // Three steps down reach the deepest loaded level, whose own child is the null entry checked
    // next.
    for (int depth = 0; depth < 3; ++depth) level = level->children.at(0).get();
    EXPECT_EQ(level->children, (std::vector<std::shared_ptr<const WEParticleTemplate>>{nullptr}));
    // 4 chain draws and 64 per fan: the fourth fan reaches 256 after 60 of its own.
    EXPECT_EQ(built.particles[4]->groups.size(), 60u);
    // 4 + 3 × 64 + 60 = 256, the limit exactly.
    EXPECT_EQ(builder->particleDraws, 256);
    // The chain's 4 loads and 17 for each of the five fans, 89 in all. The huge tree's loads are
    // not among them; had they stayed counted, the fans would have found the limit used up.
    // Repeated uses of one file count each time.
    EXPECT_EQ(builder->particleFiles, 4 + 5 * 17);
    const auto& notes = builder->diagnostics();
    // Too many loads fail the whole object, while too many draws leave out just the renderers
    // beyond the limit.
    EXPECT_THAT(notes, Contains("p2 (id 2): over 256 particle systems"));
    // Once per system that still had renderers to walk.
    EXPECT_EQ(
        std::count(notes.begin(), notes.end(), "p13 (id 13): over 256 particle draws, particles/four.json left out"),
        1);
    // The fourth fan fitted 15 children (15 × 4 = 60) and lost one, hence its single note; the
    // fifth finds nothing left at any of its 16.
    EXPECT_EQ(
        std::count(notes.begin(), notes.end(), "p14 (id 14): over 256 particle draws, particles/four.json left out"),
        16);
}

// Both answers cover the whole tree: the parent has no emitter or control point of its own and
// gets them from its two children.
TEST(WESceneDrawParticles, TheTreeTellsWhetherItListensToAudioOrFollowsThePointer) {
    ParticleScene scene;
    scene.system("quiet", {{"material", "materials/still.json"}});
    scene.system("loud", {{"material", "materials/still.json"},
                          {"emitter", {{{"name", "sphererandom"}, {"audioprocessingmode", 1}}}}});
    // The flag sits on the second control point, behind an empty one, so looking at the first
    // alone would miss it.
    scene.system("pointer", {{"material", "materials/still.json"}, {"controlpoint", {Json::object(), {{"flags", 1}}}}});
    scene.system("parent", {{"material", "materials/still.json"},
                            {"children", {{{"name", "particles/loud.json"}}, {{"name", "particles/pointer.json"}}}}});
    scene.sceneJSON = testing::scene::sceneJSON(
        {particleObject(1, "particles/quiet.json"), particleObject(2, "particles/parent.json")});
    // `builder()` runs before `states()` within this one expression, because C++17 evaluates the
    // object of a call before its arguments.
    const auto built = scene.builder()->build(scene.states());
    ASSERT_EQ(built.particles.size(), 2u);
    EXPECT_FALSE(built.particles[0]->usesAudio() || built.particles[0]->followsPointer);
    EXPECT_TRUE(built.particles[1]->usesAudio());
    EXPECT_TRUE(built.particles[1]->followsPointer);
    EXPECT_EQ(built.particles[1]->templates().size(), 3u);
}

// Two runs draw on one budget of 12 particles. At a rate of 100 over ten steps of 0.1 s, each
// would emit about 100 and stay far below its own maximum of 1000, so the shared limit is what
// holds them back.
TEST(WESceneParticleRun, RunsTheCoreSimulationWithinTheEnginesBudget) {
    WEParticleTemplate steady;
    steady.system = WEParticleSystem(Json{{"maxcount", 1000}, {"emitter", {{{"name", "sphererandom"}, {"rate", 100}}}}},
                                     WEParticlePropertyValues());
    // Declared before the runs and so destroyed after them, which matters because a run still
    // updates the budget when it goes away.
    WEParticleBudget budget;
    budget.particles = 12;
    WEParticleOverrides overrides;
    auto first = WESceneParticleRun::simulate(steady, 1, overrides, budget, 0);
    auto second = WESceneParticleRun::simulate(steady, 2, overrides, budget, 0);
    // A run counts as running from its creation, before any step.
    EXPECT_EQ(budget.running, 2);
    WESceneParticleRun::Inputs inputs;
    for (int i = 0; i < 10; ++i) {
        first->step(inputs, 0.1f);
        second->step(inputs, 0.1f);
    }
    ASSERT_TRUE(first->particles());
    // With no child systems, the total is the root simulation's count.
    EXPECT_EQ(first->total(), first->particles()->count());
    // Both runs share the engine's limit and report what lives to it.
    EXPECT_GT(first->total() + second->total(), 0);
    EXPECT_LE(first->total() + second->total(), 12);
    EXPECT_EQ(budget.alive, first->total() + second->total());
    EXPECT_TRUE(first->isLive());

    // What the engine sets between steps reaches the simulation.
    first->stopped = true;
    first->overrides.size = 3;
    // Removes the living particles, so the zero below shows that a stopped run emits nothing: 0.5
    // s at this rate would otherwise ask for 50.
    first->clear();
    first->step(inputs, 0.5f);
    EXPECT_EQ(first->total(), 0);
    // The size was set on the run; a step hands it to the simulation.
    EXPECT_EQ(first->particles()->overrides.size, 3);
    // Destroying the second run gives back its share, so the counts below are those of the first
    // alone.
    second.reset();
    first->restart();
    first->requested = 5;
    // With no time passing the rate emits nothing, so all five particles come from the request.
    first->step(inputs, 0.0f);
    EXPECT_EQ(first->total(), 5);
    EXPECT_EQ(budget.alive, 5);
    EXPECT_EQ(budget.running, 1);
    first.reset();
}

}  // namespace
}  // namespace vorlith
