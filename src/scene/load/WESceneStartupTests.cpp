/*
 * Tests what happens to a scene once it is built, by loading small scenes through a fake set of
 * services and then reading or changing the engine's record directly. Some tests check what the
 * load left behind; others alter the record and call refreshSounds, posePuppets or dependencies
 * again. The fake logs its calls, which lets the text tests assert which texts were laid out as
 * well as what came of them.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"
#include "testing/SoundFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using testing::scene::imageObject;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;

TEST(WESceneStartupSounds, ScriptSlotsDecidePlaybackStartsAndVolume) {
    SceneItem item;
    item.put("a.mp3", testing::scene::textOf(testing::flatWav(8000, 1, 800)));
    item.scene(sceneJSON({{{"id", 1}, {"sound", {"a.mp3"}}, {"volume", 0.5}}}));
    auto engine = item.load();
    auto& r = engine->record();
    // The pair points at the first two live numbers: the first carries the playback state and the
    // start count, the second the volume.
    r.scriptLayout.soundSlots[0] = {0, 1};
    r.live.numbers = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    struct Case {
        double state, starts, volume;
        WESceneSound::Playback playback;
        std::int64_t expectedStarts;
        float expectedVolume;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using P = WESceneSound::Playback;
    // The rows cover exact states, one between them, values past either end of a range, and NaN,
    // which falls back to 0 starts or full volume.
    const Case cases[] = {
        {1, 3, 0.5, P::playing, 3, 0.5f},     {2, 3.9, 2, P::paused, 3, 1.0f},
        {1.5, -3, -1, P::stopped, 0, 0.0f},   {0, 2e9, nan, P::stopped, 1000000000, 1.0f},
        {1, nan, 0.25, P::playing, 0, 0.25f},
    };
    for (const Case& c : cases) {
        r.live.numbers[0] = {c.state, c.starts, 0, 0};
        r.live.numbers[1] = {c.volume, 0, 0, 0};
        engine->refreshSounds();
        EXPECT_EQ(engine->soundStates()[0], (WESceneSound::State{c.playback, c.expectedStarts, c.expectedVolume, true}))
            << c.state << " " << c.starts << " " << c.volume;
    }
    // Without slots the playback stays and the volume follows the object's value.
    r.scriptLayout.soundSlots.clear();
    // The last row left the sound playing with 0 starts and a volume of 0.25. With the slots gone,
    // 0.5 can come just from the scene, and hiding the object must not stop the playback state.
    r.states[0].visible = false;
    engine->refreshSounds();
    EXPECT_EQ(engine->soundStates()[0], (WESceneSound::State{P::playing, 0, 0.5f, false}));
}

TEST(WESceneStartupTexts, HiddenTextsWaitAndTheBudgetsSkipOnlyTheTextThatPassesThem) {
    SceneItem item;
    Json objects = Json::array();
    for (int i = 0; i < 4; ++i) objects.push_back({{"id", i + 1}, {"text", {{"value", "t"}}}, {"visible", i != 1}});
    item.scene(sceneJSON(objects.get<std::vector<Json>>()));
    for (std::int64_t object = 0; object < 4; ++object) {
        auto text = std::make_shared<WESceneTextObject>();
        text->object = object;
        item.fake->plan.texts.push_back(text);
    }
    // Object 2 asks for more pixels than a load prepares; the one after it still fits.
    item.fake->layOut = [](WESceneTextObject& text) {
        // 2049 squared is 4198401, just above the 4194304 pixels allowed. Object 3 has color
        // glyphs, so its bytes are counted in the wider format and still fit.
        const std::int64_t side = text.object == 2 ? 2049 : 100;
        text.layout = {false, {side, side}, text.object == 3, 5};
    };
    item.fake->rasterBytes = {1, 2, 3};
    const auto engine = item.load();
    const auto& texts = engine->record().texts;
    EXPECT_TRUE(texts[0]->upload);
    EXPECT_FALSE(texts[1]->upload);
    EXPECT_FALSE(texts[2]->upload);
    ASSERT_TRUE(texts[3]->upload);
    // The text over the budget is laid out all the same, since its size is known just afterwards;
    // the hidden one is not touched.
    EXPECT_EQ(item.fake->calls, (std::vector<std::string>{"build", "lay out 0", "lay out 2", "lay out 3"}));
}

TEST(WESceneStartupTexts, TheWorkBudgetEndsThePass) {
    SceneItem item;
    Json objects = Json::array();
    for (int i = 0; i < 3; ++i) objects.push_back({{"id", i + 1}, {"text", "t"}});
    item.scene(sceneJSON(objects.get<std::vector<Json>>()));
    for (std::int64_t object = 0; object < 3; ++object) {
        auto text = std::make_shared<WESceneTextObject>();
        text->object = object;
        item.fake->plan.texts.push_back(text);
    }
    // One text costs 32766 + 1 = 32767, which equals the limit and lets the second start; after it
    // the sum is 65534 and the third is not reached. The tiny bitmap keeps the pixel and byte
    // limits out of play.
    item.fake->layOut = [](WESceneTextObject& text) { text.layout = {false, {1, 1}, false, 32766}; };
    item.load();
    EXPECT_EQ(item.fake->calls, (std::vector<std::string>{"build", "lay out 0", "lay out 1"}));
}

// Object 1 hangs from a bone of the puppet on object 0. Object 2 hangs from object 1 with no
// attachment of its own, so it follows the bone just when it is placed after object 1.
TEST(WESceneStartupPuppets, AttachedObjectsFollowTheBoneAndOnlyChangedOnesAreReported) {
    SceneItem item;
    item.scene(sceneJSON({{{"id", 1}, {"model", "m.json"}},
                          {{"id", 2}, {"parent", 1}, {"attachment", "hand"}, {"origin", "1 0 0"}},
                          {{"id", 3}, {"parent", 2}}}));
    std::vector<WEPuppetSkeleton::Bone> bones = {{"root", std::nullopt, sceneIdentity()}};
    // Elements 12 and 13 of a matrix hold the x and y of its translation.
    auto offset = sceneIdentity();
    offset[13] = 5;  // the hand sits 5 up the bone
    // A looping clip of one frame a second whose key n puts the bone at x = n.
    WEPuppetSkeleton::Animation clip;
    clip.id = 7;
    clip.mode = WEPuppetSkeleton::Animation::Mode::loop;
    clip.fps = 1;
    clip.frames = 4;
    clip.tracks = 1;
    // Four frames take five keys, from n = 0 to n = 4. A key is nine floats, the first being x.
    for (int n = 0; n <= 4; ++n) {
        const float key[9] = {static_cast<float>(n), 0, 0, 0, 0, 0, 1, 1, 1};
        clip.keys.insert(clip.keys.end(), key, key + 9);
    }
    auto skeleton = std::make_shared<WEPuppetSkeleton>(
        bones, std::vector<WEPuppetSkeleton::Attachment>{{"hand", 0, offset}}, std::vector{clip});
    auto puppet = std::make_shared<WEScenePuppet>();
    puppet->object = 0;
    puppet->skeleton = skeleton;
    puppet->points = {{"hand", 0}};
    puppet->world = {sceneIdentity()};
    puppet->layers = {Json{{"animation", 7}}};
    item.fake->plan.puppets = {puppet};
    // The clip's own playhead and the posing the engine does outside tests.
    item.adjust = [](WESceneEngineCore::Arguments& a) {
        a.services->layerInputs = WESceneServices::standard().layerInputs;
    };
    const auto engine = item.load();
    auto& r = engine->record();
    // At time 0 the bone is at the origin, so object 1 stands at its own x of 1 and the hand's y
    // of 5.
    EXPECT_EQ(r.states[1].world[12], 1);
    EXPECT_EQ(r.states[1].world[13], 5);
    EXPECT_EQ(r.states[2].world[13], 5);
    EXPECT_THAT(r.puppetsMoving, ElementsAre(true));
    EXPECT_TRUE(r.playingFlipped);
    // A moving puppet that shows needs time, apart from particles too.
    EXPECT_TRUE(engine->dependsOnTime());
    EXPECT_TRUE(r.dependsOnTimeOtherwise);

    // Posed again where it stands, nothing moves; two seconds on, the clip has put the
    // bone at x = 2 and both attached objects follow.
    EXPECT_TRUE(engine->posePuppets(0).empty());
    // Object 0 is not in the set: its bone moved, not its own world matrix.
    EXPECT_EQ(engine->posePuppets(2), (std::set<std::int64_t>{1, 2}));
    EXPECT_NEAR(r.puppets[0]->world[0][12], 2, 1e-9);
    // The bone's 2 plus object 1's own 1; object 2 adds nothing.
    EXPECT_NEAR(r.states[2].world[12], 3, 1e-9);
}

TEST(WESceneStartupDependence, ShakeHooksAndPointerReadingScripts) {
    SceneItem item;
    Json scene = sceneJSON({imageObject(1, "a")});
    scene["general"]["camerashake"] = true;
    item.scene(scene);
    const auto engine = item.load();
    EXPECT_TRUE(engine->dependsOnTime());
    EXPECT_FALSE(engine->dependsOnPointer());
    auto& r = engine->record();
    // Shake still accounts for time, so the hook is what turns the pointer on.
    r.interaction.hooked = {0};
    EXPECT_EQ(engine->dependencies(), (WESceneEngineCore::Dependence{true, true}));
    r.interaction.hooked.clear();
    // The hooks are cleared first so that this flag alone must account for the answer.
    r.scriptsReadPointer = true;
    EXPECT_TRUE(engine->dependencies().pointer);
}

TEST(WESceneStartupDependence, PlayheadsCountWhenWhatTheyDriveShows) {
    SceneItem item;
    item.scene(sceneJSON({imageObject(1, "a"), imageObject(2, "b", {{"visible", false}})}));
    const auto engine = item.load();
    auto& r = engine->record();
    const auto slot = [](std::int64_t object, const char* path) {
        WESceneLive::Slot made;
        made.object = object;
        made.path = path;
        return made;
    };
    // One slot for the visible object, one for the hidden one and one for no object; the head's
    // target picks among them by index.
    r.live.slots = {slot(0, "origin"), slot(1, "origin"), slot(-1, "bloomstrength")};
    r.scriptLayout.roles = {{WESceneScriptLayout::Role::Kind::object},
                            {WESceneScriptLayout::Role::Kind::object},
                            {WESceneScriptLayout::Role::Kind::constant}};
    r.scriptLayout.heads = {{true}};
    r.scriptLayout.targets = {{WESceneScriptLayout::Target::Kind::timeline, 1, {}, 0}};
    EXPECT_FALSE(engine->dependencies().time);  // drives a hidden object
    r.scriptLayout.targets[0].slot = 0;
    EXPECT_TRUE(engine->dependencies().time);
    r.scriptLayout.heads[0].playing = false;
    EXPECT_FALSE(engine->dependencies().time);
    // Playing again, so that the next answer cannot be owed to a stopped head.
    r.scriptLayout.heads[0].playing = true;
    r.scriptLayout.targets[0].slot = 2;  // a constant no shown draw uses
    EXPECT_FALSE(engine->dependencies().time);
}

TEST(WESceneStartupEngine, PublicStateWithAndWithoutAScriptHost) {
    SceneItem item;
    const auto engine = item.load();
    EXPECT_TRUE(engine->isEmpty());
    EXPECT_FALSE(engine->scriptsRun());
    EXPECT_FALSE(engine->scriptsTick());
    EXPECT_EQ(engine->record().frameNumber, 0);
    EXPECT_FALSE(engine->record().sceneTarget);
    EXPECT_TRUE(engine->record().uniforms.empty());
    EXPECT_FALSE(engine->isSettled());
    EXPECT_GT(engine->record().decodeClock(), 0u);

    // The host is set straight into the record, so the answers follow it at once, without another
    // load.
    auto host = std::make_shared<FakeWESceneServices::Host>();
    host->ticking = true;
    host->memory = 4096;
    engine->record().scripts = host;
    EXPECT_TRUE(engine->scriptsRun());
    EXPECT_TRUE(engine->scriptsTick());
    EXPECT_TRUE(engine->dependsOnTime());
    EXPECT_EQ(engine->scriptMemory(), 4096);
    // Ticking stays true here; the release by itself ends scriptsRun.
    host->released = true;
    EXPECT_FALSE(engine->scriptsRun());
}

}  // namespace
}  // namespace vorlith
