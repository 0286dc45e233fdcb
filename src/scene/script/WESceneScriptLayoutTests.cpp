/*
 * Builds small scenes in memory and checks the numbers the layout gives to their slots, playheads,
 * roles and script bindings, down to the JSON text of the setup document. A test passes JSON
 * objects to a LayoutScene, adds by hand the runtime parts it needs, such as texts, sounds or
 * puppets, and calls build(). That makes the graph, the bindings and the layout in turn, and the
 * layout writes its slots into the fixture's live store. Expected slot numbers are absolute, so a
 * step added or moved in the layout shifts those after it.
 */
#include "scene/engine/WESceneEngineCore.h"
#include "scene/graph/WESceneGraph.h"
#include "scene/graph/WESceneTestScenes.h"
#include "scene/script/WESceneScriptLayout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Objects = std::vector<nlohmann::json>;
using Kind = WESceneLive::Slot::Kind;
using Role = WESceneScriptLayout::Role;
using RoleKind = WESceneScriptLayout::Role::Kind;
using TargetKind = WESceneScriptLayout::Target::Kind;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;

// The shape of a property driven by a script: its starting value beside the source. The source is
// a mere token, as nothing here runs it.
Json scriptedValue(const Json& value) { return {{"script", "s"}, {"value", value}}; }

// An animation block with `components` tracks, c0 upward, each holding one key at frame 0. An
// origin needs 3 and an alpha 1. The startpaused option is left out unless asked for, so the
// default is covered too.
Json animated(const std::string& name, bool paused, int components) {
    Json animation = {{"options", {{"fps", 30}, {"length", 60}, {"mode", "mirror"}, {"name", name}}}};
    if (paused) animation["options"]["startpaused"] = true;
    for (int c = 0; c < components; ++c)
        animation["c" + std::to_string(c)] = Json::array({{{"frame", 0}, {"value", 1}}});
    return animation;
}

// A generated scene and everything the layout is built from.
struct LayoutScene {
    Json json;
    std::optional<WESceneGraph> graph;
    WESceneValues values;
    std::optional<WESceneScriptBindings> bindings;
    std::vector<WESceneLayer> layers;
    std::vector<WESceneDraw> draws;
    // Texts, particles, sounds and puppets name their object by its position in the scene's list,
    // counted from 0, not by the id in the JSON.
    std::vector<std::shared_ptr<WESceneTextObject>> texts;
    std::vector<std::shared_ptr<WESceneParticleSystem>> particles;
    std::vector<WESceneSound> sounds;
    std::vector<std::shared_ptr<WEScenePuppet>> puppets;
    std::vector<std::pair<double, std::vector<std::int64_t>>> videos;
    // Extra objects numbered after the scene's own, for layers that scripts make later.
    std::int64_t reserve = 0;
    // Receives the slots from build(). It must be empty at that point, so a fixture serves one
    // build; a second would find the slots of the first.
    WESceneLive live;

    explicit LayoutScene(const std::vector<Json>& objects, const Json& general = Json::object()) {
        json = sceneJSON(objects);
        for (const auto& [key, value] : general.items()) json["general"][key] = value;
    }
    // The order matters: the bindings are read against the graph, and the layout needs both.
    // Runtime parts must be added before this call to be numbered.
    WESceneScriptLayout build() {
        graph.emplace(json, values, true);  // scripted properties keep their timelines
        bindings.emplace(json, *graph);
        WESceneScriptLayout::Scene scene;
        scene.graph = &*graph;
        scene.values = &values;
        scene.bindings = &*bindings;
        scene.layers = &layers;
        scene.draws = &draws;
        scene.texts = &texts;
        scene.particles = &particles;
        scene.videos = videos;
        scene.sounds = &sounds;
        scene.puppets = &puppets;
        scene.reserve = reserve;
        return WESceneScriptLayout(scene, live);
    }
    void text(std::int64_t object) {
        auto made = std::make_shared<WESceneTextObject>();
        made->object = object;
        texts.push_back(made);
    }
    void particle(std::int64_t object) {
        auto made = std::make_shared<WESceneParticleSystem>();
        made->object = object;
        particles.push_back(made);
    }
    std::int64_t slot(std::int64_t object, const std::string& path) const {
        return live.slot(object, path).value_or(-1);
    }
};

// Walks the whole numbering. Six objects of eight slots fill 0 to 47, the text takes 48 to 59 and
// the spare text 60 to 71. The effect and its constants take 72 to 74, the particle system 75 to
// 91, the solid flags 92 to 94, bloom 95 and 96, the sound 97 and 98. Then 64 spare puppet layers
// of two slots each take 99 to 226, and the light's scripted intensity comes last at 227.
TEST(WESceneScriptLayoutBuild, AScenesSlotsAreNumberedInStepOrderWithTheirRoles) {
    LayoutScene scene(Objects{
        {{"id", 1}, {"text", "hi"}, {"pointsize", 20}, {"font", "Serif"}},
        {{"id", 2},
         {"image", "a"},
         {"effects", Json::array({"not an effect",
                                  {{"name", "glow"},
                                   {"passes", Json::array({{{"constantshadervalues", {{"plain", "1 2 3"}}}},
                                                           {{"constantshadervalues",
                                                             {{"speed", scriptedValue(2)}, {"tint", "1 0 0"}}}}})}}})}},
        {{"id", 3}, {"particle", "p"}, {"instanceoverride", {{"rate", scriptedValue(3)}, {"size", 2}}}},
        {{"id", 4}, {"light", "point"}, {"intensity", scriptedValue(5)}},
        {{"id", 5}, {"sound", Json::array({"s.mp3"})}, {"volume", 0.5}},
    });
    scene.text(0);
    scene.particle(2);
    scene.sounds.push_back({});
    scene.sounds[0].object = 4;
    scene.sounds[0].startsSilent = true;
    WESceneLayer layer;
    layer.object = 1;
    // Two effects, to match the two entries of the JSON list: the real one sits at index 1, the
    // second number of its role.
    layer.effects.resize(2);
    scene.layers = {layer};
    // One reserved object, number 5, brings eight slots of its own, the spare text, a solid flag
    // and the spare puppet layers.
    scene.reserve = 1;
    const WESceneScriptLayout layout = scene.build();

    // Six objects with eight slots each (five and the reserved one), then the steps.
    EXPECT_EQ(layout.reserved.start, 5);
    EXPECT_EQ(layout.reserved.end, 6);
    const struct {
        std::int64_t object;
        std::string path;
        std::int64_t slot;
        Kind kind;
        Role role;
    } cases[] = {
        {0, "visible", 6, Kind::boolean, {RoleKind::object, 6, 0}},
        {5, "origin", 40, Kind::vec3, {RoleKind::object, 0, 0}},
        {0, "pointsize", 48, Kind::number, {RoleKind::text, 0, 0}},
        {0, "backgroundbrightness", 59, Kind::number, {RoleKind::text, 0, 0}},
        {5, "pointsize", 60, Kind::number, {}},  // the spare text
        {5, "backgroundbrightness", 71, Kind::number, {}},
        {1, "effects.1.visible", 72, Kind::boolean, {RoleKind::effect, 0, 1}},
        {1, "effects.1.passes.1.constantshadervalues.speed", 73, Kind::number, {RoleKind::constant, 0, 0}},
        {1, "effects.1.passes.1.constantshadervalues.tint", 74, Kind::vec3, {RoleKind::constant, 0, 0}},
        {2, "instanceoverride.rate", 75, Kind::number, {RoleKind::override, 0, 0}},
        {2, "particle.control", 76, Kind::vec4, {RoleKind::particle, 0, 0}},
        {2, "particle.live", 77, Kind::number, {}},
        {2, "instanceoverride.alpha", 78, Kind::number, {RoleKind::override, 0, 0}},
        {2, "instanceoverride.controlpoint7", 91, Kind::vec3, {RoleKind::override, 0, 0}},
        {0, "solid", 92, Kind::boolean, {}},
        {1, "solid", 93, Kind::boolean, {}},
        {5, "solid", 94, Kind::boolean, {}},
        {-1, "bloom", 95, Kind::boolean, {RoleKind::bloom, 0, 0}},
        {-1, "bloomstrength", 96, Kind::number, {RoleKind::bloom, 0, 0}},
        {4, "sound.state", 97, Kind::vec2, {RoleKind::sound, 0, 0}},
        {4, "volume", 98, Kind::number, {RoleKind::sound, 0, 0}},
        {-1, "spare.0.blend", 99, Kind::number, {}},
        {-1, "spare.63.visible", 226, Kind::boolean, {}},
        {3, "intensity", 227, Kind::number, {RoleKind::light, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scene.slot(c.object, c.path), c.slot) << c.path;
        // The expected number indexes the vectors below, so it must lie inside them. If the layout
        // came out too short, this case stops here and the size checks after the loop report it.
        if (c.slot < 0 || static_cast<std::size_t>(c.slot) >= scene.live.slots.size()) continue;
        EXPECT_EQ(scene.live.slots[static_cast<std::size_t>(c.slot)].kind, c.kind) << c.path;
        EXPECT_EQ(layout.roles[static_cast<std::size_t>(c.slot)], c.role) << c.path;
    }
    EXPECT_EQ(scene.live.slots.size(), 228u);
    EXPECT_EQ(layout.roles.size(), 228u);
    EXPECT_EQ(scene.slot(1, "effects.0.visible"), -1) << "not an effect: no slot, but its position counts";
    EXPECT_EQ(scene.slot(1, "effects.1.passes.0.constantshadervalues.plain"), -1) << "a pass without scripts";
    EXPECT_EQ(scene.slot(-1, "bloomthreshold"), -1) << "only when the scene names it";

    // "rate" was claimed as a scripted override already and keeps its slot.
    // Values: the text's pointsize, a spare text's fill, a three-number constant, the
    // control slot playing while its base is zero, a silent sound.
    EXPECT_EQ(scene.live.numbers[48][0], 20);
    EXPECT_EQ(scene.live.numbers[60][0], 32);
    EXPECT_EQ(scene.live.numbers[74], (std::array<double, 4>{1, 0, 0, 0}));
    EXPECT_EQ(scene.live.numbers[76], (std::array<double, 4>{1, 0, 0, 0}));
    EXPECT_EQ(scene.live.bases[76], (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(scene.live.numbers[97], (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(scene.live.numbers[98][0], 0.5);

    EXPECT_EQ(layout.textSlots, (std::map<std::int64_t, std::int64_t>{{0, 48}}));
    EXPECT_EQ(layout.spareTexts, (std::map<std::int64_t, std::int64_t>{{5, 60}}));
    EXPECT_EQ(layout.particleSlots.at(0), (std::pair<std::int64_t, std::int64_t>{76, 77}));
    EXPECT_EQ(layout.soundSlots.at(0), (std::pair<std::int64_t, std::int64_t>{97, 98}));
    EXPECT_EQ(layout.spareLayers.size(), 64u);
    // Spare layer n has playhead n, blend slot 99 + 2n and visible slot 100 + 2n, which for n = 1
    // gives 1, 101 and 102.
    EXPECT_EQ(layout.spareLayers[1], (WESceneScriptLayout::PuppetLayer{1, 101, 102}));
    ASSERT_EQ(layout.heads.size(), 64u);
    EXPECT_FALSE(layout.heads[0].playing) << "spare layers wait";
    EXPECT_EQ(layout.targets[0].index, -1);

    // The binding records: the speed constant belongs to effect row 0 (the second entry),
    // pass 1; the light's intensity got its slot in the binding step.
    ASSERT_EQ(layout.bindings.size(), 3u);
    const auto& speed = layout.bindings[0];
    EXPECT_EQ(speed.object, 1);
    EXPECT_EQ(speed.slot, 73);
    EXPECT_EQ(speed.ownerEffect, 0);
    EXPECT_EQ(speed.ownerPass, 1);
    EXPECT_EQ(layout.bindings[1].slot, 75);
    EXPECT_EQ(layout.bindings[1].ownerEffect, -1);
    EXPECT_EQ(layout.bindings[2].slot, 227);
}

// Strings have no numeric slot, so their bindings carry -1 and are told apart by property name.
// The order is that of the JSON keys, which nlohmann sorts: font precedes text although the scene
// names text first.
TEST(WESceneScriptLayoutBuild, TextBindingsGoByName) {
    LayoutScene scene(
        Objects{{{"id", 1}, {"text", scriptedValue("a")}, {"font", scriptedValue("Serif")}},
                {{"id", 2}, {"image", "x"}, {"text", scriptedValue("b")}, {"alignment", scriptedValue("left")}}});
    // Object 0 alone is a made text. Object 1 has a scripted text too but remains an image, and
    // its last binding has an empty name.
    scene.text(0);
    const WESceneScriptLayout layout = scene.build();
    ASSERT_EQ(layout.bindings.size(), 4u);
    const struct {
        std::int64_t object;
        std::int64_t slot;
        std::string prop;
    } expected[] = {{0, -1, "font"}, {0, -1, "text"}, {1, -1, "alignment"}, {1, -1, ""}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(layout.bindings[i].object, expected[i].object) << i;
        EXPECT_EQ(layout.bindings[i].slot, expected[i].slot) << i;
        EXPECT_EQ(layout.bindings[i].prop, expected[i].prop) << i;
    }
    EXPECT_EQ(layout.textBindings, (std::map<std::int64_t, std::int64_t>{{0, 1}}));
}

// Playheads are numbered by kind: three puppet layers get 0 to 2, the two timelines 3 and 4, the
// shared sheet 5 and the video 6. With nothing reserved, no spare ones follow.
TEST(WESceneScriptLayoutBuild, PlayheadsFollowPuppetsTimelinesSheetsAndVideos) {
    Json origin = {{"value", "0 0 0"}, {"animation", animated("walk", false, 3)}, {"script", "s"}};
    LayoutScene scene(
        Objects{{{"id", 1}, {"origin", origin}, {"alpha", {{"value", 1}, {"animation", animated("", true, 1)}}}},
                {{"id", 2}, {"image", "x"}},
                {{"id", 3}, {"image", "y"}}});
    auto puppet = std::make_shared<WEScenePuppet>();
    puppet->object = 1;
    // The JSON index, 4 to 6, names the slot paths, while targets and puppetLayers count positions
    // 0 to 2. A rate left out becomes 1, and the hidden third layer still gets a running playhead.
    puppet->layers = {{{"index", 4}, {"name", "a"}, {"rate", 2}, {"blend", 0.5}},
                      {{"index", 5}, {"name", "b"}},
                      {{"index", 6}, {"name", "c"}, {"visible", false}}};
    scene.puppets = {puppet};
    WESceneSheet sheet;
    sheet.frames.resize(2);
    sheet.ends = {0.5, 1.0};
    WESceneDraw first, second, single;
    first.object = 2;
    first.id = 0;
    first.sheet = sheet;
    second.object = 2;
    second.id = 1;
    second.sheet = sheet;
    single.object = 1;
    single.id = 2;
    // One frame leaves nothing to step through, so this draw must not show up among the sheet
    // playheads.
    single.sheet = WESceneSheet();
    single.sheet->frames.resize(1);
    scene.draws = {first, second, single};
    // The first video is shown by objects 2 and 0 and keeps its loop slot under the first of them,
    // 2. The second has no object and gets no playhead.
    scene.videos = {{12.5, {2, 0}}, {3, {}}};
    const WESceneScriptLayout layout = scene.build();

    ASSERT_EQ(layout.heads.size(), 7u);
    const struct {
        TargetKind kind;
        std::int64_t index;
        std::int64_t layer;
        bool playing;
        double rate;
    } expected[] = {
        {TargetKind::puppet, 0, 0, true, 2},    {TargetKind::puppet, 0, 1, true, 1},
        {TargetKind::puppet, 0, 2, true, 1},    {TargetKind::timeline, 0, 0, true, 1},  // origin
        {TargetKind::timeline, 0, 0, false, 1},                                         // alpha starts paused
        {TargetKind::sheet, 0, 0, true, 1},     {TargetKind::video, 0, 0, true, 1},
    };
    for (std::size_t h = 0; h < 7; ++h) {
        EXPECT_EQ(layout.targets[h].kind, expected[h].kind) << h;
        EXPECT_EQ(layout.heads[h].playing, expected[h].playing) << h;
        EXPECT_EQ(layout.heads[h].rate, expected[h].rate) << h;
        if (expected[h].kind == TargetKind::puppet) {
            EXPECT_EQ(layout.targets[h].index, expected[h].index) << h;
            EXPECT_EQ(layout.targets[h].layer, expected[h].layer) << h;
        }
    }
    // An object's slots begin with its origin, and its alpha is the fourth, so object 0's two
    // timelines drive slots 0 and 3.
    EXPECT_EQ(layout.targets[3].slot, 0);
    EXPECT_EQ(layout.targets[4].slot, 3);
    ASSERT_TRUE(layout.targets[3].timeline);
    EXPECT_EQ(layout.targets[3].timeline->fps, 30);
    // Draws 0 and 1 belong to the same object and carry the same sheet, so one playhead moves
    // both.
    EXPECT_THAT(layout.targets[5].draws, ElementsAre(0, 1));
    EXPECT_EQ(layout.sheetHeads, (std::map<std::int64_t, std::int64_t>{{0, 5}, {1, 5}}));
    EXPECT_EQ(layout.videoHeads.size(), 1u);
    const auto loop = layout.videoHeads.at(0).second;
    EXPECT_EQ(scene.slot(2, "video.loop"), loop);
    EXPECT_EQ(layout.roles[static_cast<std::size_t>(loop)], (Role{RoleKind::video, 0, 0}));

    ASSERT_EQ(layout.puppetLayers.size(), 1u);
    ASSERT_EQ(layout.puppetLayers[0].size(), 3u);
    EXPECT_EQ(scene.slot(1, "animationlayers.4.blend"), layout.puppetLayers[0][0]->blend);
    EXPECT_EQ(scene.live.numbers[static_cast<std::size_t>(layout.puppetLayers[0][0]->blend)][0], 0.5);
    EXPECT_EQ(scene.live.numbers[static_cast<std::size_t>(layout.puppetLayers[0][2]->visible)][0], 0);
    EXPECT_EQ(layout.roles[static_cast<std::size_t>(layout.puppetLayers[0][1]->visible)],
              (Role{RoleKind::puppet, 0, 0}));

    // The scripted origin's binding follows its timeline's playhead.
    ASSERT_EQ(layout.bindings.size(), 1u);
    EXPECT_EQ(layout.bindings[0].slot, 0);
    EXPECT_EQ(layout.bindings[0].head, 3);
}

// A system takes its slots all together or not at all: 15 override fields, the control slot and
// the live slot, 17 in total. With 16 left it takes none, and those stay for later steps.
TEST(WESceneScriptLayoutBuild, AParticleSystemNeedsSeventeenFreeSlots) {
    for (const std::int64_t free : {17, 16}) {
        // One effect pass whose constants take every slot but `free` before the particles.
        Json constants = {{"a", scriptedValue(1)}};
        // The scripted `a` and count - 1 plain fillers give `count` constants: 65518 when 17 must
        // stay free, 65519 when 16. One script is needed, because a pass without any gets no
        // constant slots.
        const std::int64_t count = 65536 - free - 1;
        for (std::int64_t i = 1; i < count; ++i) constants["c" + std::to_string(100000 + i)] = 0;
        Json effects = Json::array({{{"passes", Json::array({{{"constantshadervalues", constants}}})}}});
        LayoutScene scene(Objects{{{"id", 1}, {"particle", "p"}, {"effects", effects}}});
        scene.particle(0);
        scene.particle(0);
        const WESceneScriptLayout layout = scene.build();
        EXPECT_EQ(layout.particleSlots.size(), free == 17 ? 1u : 0u) << free;
        // With 17 free the first system uses them up, so neither the second system nor bloom finds
        // room.
        EXPECT_EQ(scene.live.freeSlots(), free == 17 ? 0 : 14) << free << ": bloom takes two";
        EXPECT_EQ(layout.scene["particles"].size(), free == 17 ? 1u : 0u) << free;
    }
}

// Pins key order, number format and defaults at once. Three objects take slots 0 to 23, the
// caption 24 to 35, the solid flags 36 to 38 and bloom 39 to 41. A single number spreads over a
// vector, as size 256 gives 256 by 256 and ambientcolor 1 gives three ones, whereas the short
// clearcolor is filled up with 0.
TEST(WESceneScriptLayoutBuild, TheSetupDocumentIsWrittenByteForByte) {
    LayoutScene scene(
        Objects{{{"id", 7}, {"name", "pic"}, {"image", "a"}, {"size", 256}},
                {{"name", "caption"}, {"text", "hi"}, {"anchor", "top"}},
                {{"id", 9}, {"name", "box"}, {"image", "b"}, {"size", "10 20"}, {"alignment", "topleft"}}},
        {{"clearcolor", "0.5 0.25"}, {"bloomthreshold", 0.75}, {"ambientcolor", 1}});
    scene.text(1);
    const WESceneScriptLayout layout = scene.build();
    EXPECT_EQ(WESceneEngineCore::json(layout.scene),
              R"({"effects":[],"general":{"bloom":39,"bloomstrength":40,"bloomthreshold":41},"ids":[7,null,9],)"
              R"("images":[[0,256.0,256.0,"center"],[2,10.0,20.0,"topleft"]],"kinds":["image","text","image"],)"
              R"("names":["pic","caption","box"],"particles":[],"puppets":[],)"
              R"("scene":{"ambientcolor":[1.0,1.0,1.0],"clearcolor":[0.5,0.25,0.0],"clearenabled":true,)"
              R"("skylightcolor":[0.0,0.0,0.0]},"sheets":[],"slotObjects":3,)"
              R"("solids":[[0,36],[1,37],[2,38]],"sounds":[],"timelines":[],"videos":[]})");
    // Text rows are kept apart from the document: object, first text slot, then font, horizontal
    // and vertical alignment and anchor. The scene sets just the anchor; the rest are defaults.
    ASSERT_EQ(layout.textRows.size(), 1u);
    EXPECT_EQ(Json(layout.textRows[0]), Json::parse(R"([1,24,"systemfont_arial","center","center","top"])"));
}

TEST(WESceneScriptLayoutBuild, ASceneWithoutAHostKeepsTheEmptyLayout) {
    const WESceneScriptLayout layout;
    EXPECT_TRUE(layout.roles.empty());
    EXPECT_TRUE(layout.heads.empty());
    EXPECT_TRUE(layout.reserved.empty());
    WESceneLive live;
    // One slot is enough to keep the constructor from numbering, which starts at 0 and can't be
    // laid over slots already in use.
    live.slots.resize(1);
    LayoutScene scene(Objects{{{"id", 1}}});
    scene.live = live;
    EXPECT_TRUE(scene.build().roles.empty()) << "a live store that holds slots is left alone";
}

}  // namespace
}  // namespace vorlith
