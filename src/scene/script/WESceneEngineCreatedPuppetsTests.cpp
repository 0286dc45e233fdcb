/*
 * Checks that puppets of script-made layers take spare slots and playheads, join the engine and
 * are reported to the scripts. A fixture loads a small scene, adds spares by hand, fills a draw
 * builder with puppets and puts a fake host in place that keeps the calls made to it. The tests
 * then call addCreatedPuppets and read the engine's record, the host's arrays and its calls. The
 * call uses up the layout's spares, so the fixture copies them beforehand for comparison. One test
 * follows a full run and a repeat; the other runs short of spares and silences the host.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/engine/WESceneLiveTestSupport.h"
#include "scene/script/FakeWESceneScripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Kind = WESceneLive::Slot::Kind;
using RoleKind = WESceneScriptLayout::Role::Kind;
using TargetKind = WESceneScriptLayout::Target::Kind;
using testing::scene::addLiveSlot;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A body (0) with a puppet of a hand point; made by scripts: an arm (1) attached to the
// hand, a leg (2) attached to a foot the body lacks, a doll (3) with a puppet of three
// animation layers, a ghost (4) destroyed in the same run, with a puppet and an attachment.
struct MadePuppets {
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
    std::shared_ptr<FakeWESceneScripts> host = std::make_shared<FakeWESceneScripts>();
    WESceneDrawBuilder builder{WESceneDrawBuilder::Setup()};
    // The spares as they were before any was taken; the layout's own list shrinks during the call.
    std::vector<WESceneScriptLayout::PuppetLayer> spares;

    // The order matters: spares first, then the host's arrays, whose sizes are taken from the
    // slots and heads that exist by then.
    explicit MadePuppets(std::size_t spareCount = 64) {
        // Ids run from 1 to 5 while the engine counts objects from 0, so the doll with id 4 is
        // object 3. The builder, the calls and the attachments all use the object number; the
        // notes show the id.
        item.scene(sceneJSON({{{"id", 1}, {"name", "body"}},
                              {{"id", 2}, {"name", "arm"}, {"parent", 1}, {"attachment", "hand"}},
                              {{"id", 3}, {"name", "leg"}, {"parent", 1}, {"attachment", "foot"}},
                              {{"id", 4}, {"name", "doll"}},
                              {{"id", 5}, {"name", "ghost"}, {"parent", 1}, {"attachment", "hand"}}}));
        engine = item.load();
        auto& r = engine->record();
        auto& layout = r.scriptLayout;
        for (std::size_t i = 0; i < spareCount; ++i) {
            const std::string prefix = "spare." + std::to_string(i);
            // Object -1 with a path of its own gives each spare a distinct key, which the first
            // test later expects to be gone.
            const auto blend =
                addLiveSlot(*engine, -1, prefix + ".blend", Kind::number, RoleKind::other, 0, {1, 0, 0, 0});
            const auto visible =
                addLiveSlot(*engine, -1, prefix + ".visible", Kind::boolean, RoleKind::other, 0, {1, 0, 0, 0});
            // The layout fills a spare's blend and visible with 1 where the layer says nothing.
            r.live.slots[static_cast<std::size_t>(blend)].fill = {1, 0, 0, 0};
            r.live.slots[static_cast<std::size_t>(visible)].fill = {1, 0, 0, 0};
            // Read before the push, so it is the index of the head about to be added; the target
            // pushed below lands at the same index only if both lists were equally long.
            const auto head = static_cast<std::int64_t>(layout.heads.size());
            layout.heads.push_back({});
            WESceneScriptLayout::Target target;
            target.kind = TargetKind::puppet;
            // Index and layer of -1 stand for no puppet yet; the call must replace both.
            target.index = -1;
            target.layer = -1;
            layout.targets.push_back(target);
            layout.spareLayers.push_back({head, blend, visible});
        }
        spares = layout.spareLayers;

        // The body has a point but no animation layers, so it can enter the engine only as the
        // arm's parent.
        auto body = std::make_shared<WEScenePuppet>();
        body->object = 0;
        body->points = {{"hand", 5}};
        builder.puppets[0] = body;
        auto doll = std::make_shared<WEScenePuppet>();
        doll->object = 3;
        // Only the first layer names an index, so its paths use 4, while the other two fall back
        // on their places 1 and 2. Only it sets rate, blend and visible, which leaves the others
        // to show the defaults.
        doll->layers = {{{"index", 4}, {"name", "idle"}, {"rate", 2}, {"blend", 0.5}, {"visible", false}},
                        {{"name", "wave"}},
                        {{"name", "blink"}}};
        // One draw is enough to make posesShow true for the doll as soon as it is added.
        doll->draws = {7};
        builder.puppets[3] = doll;
        auto ghost = std::make_shared<WEScenePuppet>();
        ghost->object = 4;
        // With an animation layer and a builder entry, the ghost would qualify as a puppet; being
        // in the destroyed set is what keeps it out.
        ghost->layers = {{{"name", "float"}}};
        builder.puppets[4] = ghost;
        r.interaction.destroyed.insert(4);

        r.diagnostics.clear();  // the load's own notes on the scene's attachments
        // Not 0, so that a head anchored at the script time differs from one left at its default.
        r.scriptTime = 2.5;
        r.scripts = host;
        host->slotCount = static_cast<std::int64_t>(r.live.slots.size());
        // Filled with -1, a value none of the checked writes produce, so an entry that was never
        // written shows up.
        host->arrays["vals"] = std::vector<double>(r.live.slots.size() * 4, -1);
        host->arrays["heads"] = std::vector<double>(std::max<std::size_t>(1, layout.heads.size()) * 4, -1);
        r.scriptSetup = WESceneScripts::Setup();
        r.scriptSetup->heads = layout.heads;
    }
    WESceneEngineCore::Record& record() { return engine->record(); }
    // Looks for a part of a line, so a test needn't spell out the whole note.
    bool noted(const std::string& part) const {
        const auto& lines = engine->diagnostics();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
};

TEST(WESceneCreatedPuppets, SparesGoToTheNewAnimationLayersAndTheScriptsHearOfThem) {
    MadePuppets made;
    auto& r = made.record();
    // The body, object 0, isn't in the list and must come in through the arm's attachment.
    made.engine->addCreatedPuppets({1, 2, 3, 4}, made.builder);

    // The doll's layers took the first three spares, in order.
    const auto& taken = made.spares;
    // 64 spares less the doll's three layers.
    ASSERT_EQ(r.scriptLayout.spareLayers.size(), 61u);
    EXPECT_EQ(r.scriptLayout.spareLayers.front(), taken[3]);
    ASSERT_EQ(r.puppets.size(), 2u) << "the doll, then the body its arm is attached to";
    EXPECT_EQ(r.puppets[0]->object, 3);
    // The body comes second because puppets with animation layers are added before attachments are
    // resolved.
    EXPECT_EQ(r.puppets[1]->object, 0);
    EXPECT_THAT(r.posesShow, ElementsAre(true, true));
    EXPECT_THAT(r.puppetsMoving, ElementsAre(false, false));
    ASSERT_EQ(r.scriptLayout.puppetLayers.size(), 2u);
    EXPECT_THAT(r.scriptLayout.puppetLayers[0], ElementsAre(taken[0], taken[1], taken[2]));

    const std::vector<std::string> paths = {"animationlayers.4.", "animationlayers.1.", "animationlayers.2."};
    for (std::size_t j = 0; j < 3; ++j) {
        const auto& spare = taken[j];
        const auto& blend = r.live.slots[static_cast<std::size_t>(spare.blend)];
        EXPECT_EQ(blend.object, 3);
        EXPECT_EQ(blend.path, paths[j] + "blend");
        EXPECT_EQ(r.live.slot(3, paths[j] + "blend"), spare.blend);
        EXPECT_EQ(r.live.slot(3, paths[j] + "visible"), spare.visible);
        EXPECT_FALSE(r.live.slot(-1, "spare." + std::to_string(j) + ".blend")) << "the old key is gone";
        // The 0 after the kind is the doll's position among the engine's puppets, not its object
        // number 3.
        EXPECT_EQ(r.scriptLayout.roles[static_cast<std::size_t>(spare.blend)],
                  (WESceneScriptLayout::Role{RoleKind::puppet, 0, 0}));
        const auto& head = r.scriptLayout.heads[static_cast<std::size_t>(spare.head)];
        EXPECT_EQ(head, (WEScenePlayhead{true, 2.5, 0, j == 0 ? 2.0 : 1.0})) << "from 0 at the layer's rate";
        const auto& target = r.scriptLayout.targets[static_cast<std::size_t>(spare.head)];
        EXPECT_EQ(target.index, 0);
        EXPECT_EQ(target.layer, static_cast<std::int64_t>(j));
    }
    const auto first = static_cast<std::size_t>(taken[0].blend);
    EXPECT_EQ(r.live.numbers[first][0], 0.5) << "the layer's own blend";
    EXPECT_EQ(r.live.bases[first][0], 0.5);
    EXPECT_EQ(r.live.numbers[static_cast<std::size_t>(taken[0].visible)][0], 0) << "the layer's own visible";
    EXPECT_EQ(r.live.numbers[static_cast<std::size_t>(taken[1].blend)][0], 1) << "no blend: the fill";
    const auto& vals = made.host->arrays["vals"];
    // Each slot takes four numbers in the shared array, so slot n begins at n * 4.
    EXPECT_EQ(vals[first * 4], 0.5) << "the scripts' copy of the slot";
    const auto& heads = made.host->arrays["heads"];
    const auto h = static_cast<std::size_t>(taken[0].head);
    EXPECT_THAT(std::vector<double>(heads.begin() + static_cast<std::ptrdiff_t>(h * 4),
                                    heads.begin() + static_cast<std::ptrdiff_t>(h * 4 + 4)),
                ElementsAre(2.5, 0, 2, 1));

    // One call carries all new puppets, however many animation layers they have.
    ASSERT_EQ(made.host->hostCalls.size(), 1u);
    const auto& call = made.host->hostCalls[0];
    EXPECT_EQ(call.entry, "puppets");
    EXPECT_FALSE(call.binding);
    EXPECT_EQ(call.limit, 0.05);
    // The argument is a string that itself holds JSON, hence the second parse. The doll is its
    // only entry: the body has no animation layers and the ghost is destroyed.
    const Json rows = Json::parse(call.arguments[0].get<std::string>());
    EXPECT_EQ(rows, Json::parse("[[3,[[" + std::to_string(taken[0].head) + ",\"idle\",0.0,0,0," +
                                std::to_string(taken[0].blend) + "," + std::to_string(taken[0].visible) + "],[" +
                                std::to_string(taken[1].head) + ",\"wave\",0.0,0,0," + std::to_string(taken[1].blend) +
                                "," + std::to_string(taken[1].visible) + "],[" + std::to_string(taken[2].head) +
                                ",\"blink\",0.0,0,0," + std::to_string(taken[2].blend) + "," +
                                std::to_string(taken[2].visible) + "]]]]"));

    // The arm follows the hand; the leg's foot is missing; the ghost is gone.
    EXPECT_EQ(r.attachments.size(), 1u);
    // Puppet position 1 is the body, and 5 is the number its hand point was given in the fixture.
    EXPECT_EQ(r.attachments.at(1), (WESceneEngineCore::Attachment{1, 5}));
    EXPECT_THAT(r.attachedOrder, ElementsAre(1));
    EXPECT_TRUE(made.noted("leg (id 3): attachment foot not found on its parent, follows the parent"));
    // A destroyed object is skipped before its attachment is looked at, so no note about it may
    // appear.
    EXPECT_FALSE(made.noted("ghost"));

    // A later pass with the same objects changes nothing.
    made.engine->addCreatedPuppets({3}, made.builder);
    EXPECT_EQ(r.scriptLayout.spareLayers.size(), 61u);
    EXPECT_EQ(r.puppets.size(), 2u);
    EXPECT_EQ(made.host->hostCalls.size(), 1u);
}

TEST(WESceneCreatedPuppets, LayersPastTheSparesPlayUnseenAndQuietScriptsHearNothing) {
    MadePuppets last(1);
    auto& r = last.record();
    // Two animation layers against one spare: the first takes it, the second must be counted as
    // unseen.
    last.builder.puppets[3]->layers.resize(2);
    last.engine->addCreatedPuppets({3}, last.builder);
    ASSERT_EQ(r.scriptLayout.puppetLayers.size(), 1u);
    EXPECT_THAT(r.scriptLayout.puppetLayers[0], ElementsAre(last.spares[0], std::nullopt));
    EXPECT_TRUE(r.scriptLayout.spareLayers.empty());
    // The 64 in the text is the layout's fixed limit, not the single spare this fixture was given.
    EXPECT_TRUE(
        last.noted("1 animation layers of puppets scripts made past the 64 kept for them: they play, "
                   "scripts don't see them"));
    const Json rows = Json::parse(last.host->hostCalls.at(0).arguments[0].get<std::string>());
    // Only the layer with a spare is reported, although the engine keeps entries for both.
    EXPECT_EQ(rows[0][1].size(), 1u);

    MadePuppets none(0);
    none.engine->addCreatedPuppets({3}, none.builder);
    const Json empty = Json::parse(none.host->hostCalls.at(0).arguments[0].get<std::string>());
    EXPECT_EQ(empty, Json::parse("[[3,[]]]")) << "the row is sent without layers";

    // A label for failure messages and the change that silences the host.
    struct Case {
        const char* name;
        std::function<void(MadePuppets&)> quiet;
    };
    for (const Case& c : std::vector<Case>{{"off", [](MadePuppets& m) { m.host->isOff = true; }},
                                           {"released", [](MadePuppets& m) { m.host->released = true; }},
                                           {"no host", [](MadePuppets& m) { m.record().scripts = nullptr; }}}) {
        // A fresh fixture for each case, since a puppet that has joined once is skipped the next
        // time.
        MadePuppets quiet;
        c.quiet(quiet);
        quiet.engine->addCreatedPuppets({3}, quiet.builder);
        // In the last case only the engine's pointer is cleared; the fixture holds its own, so the
        // fake can still be asked.
        EXPECT_TRUE(quiet.host->hostCalls.empty()) << c.name;
        EXPECT_EQ(quiet.record().scriptLayout.spareLayers.size(), 61u) << c.name << ": the spares are spent";
        EXPECT_EQ(quiet.record().puppets.size(), 1u) << c.name;
    }
}

}  // namespace
}  // namespace vorlith
