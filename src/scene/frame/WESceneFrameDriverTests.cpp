/*
 * Drives `WESceneFrameDriver` frame by frame through a `FrameScene` and checks what a frame leaves
 * behind: the outline of encoded steps, the engine's record, the calls a fake script host
 * receives, the texture pool and the GPU completion handlers. The helpers fill the fake item's
 * scene and draw plan first, then load, so the record they adjust belongs to an engine that
 * already knows its draws. State carries over from one frame to the next, so the order and the
 * times of the frames in a test are part of what it checks. The handler tests render on a command
 * buffer of their own and commit it late, which lets them look at the time between encoding and
 * completion.
 */
#include "scene/frame/WESceneFrameDriver.h"

#include "scene/frame/WESceneFrameTestSupport.h"
#include "scene/media/WESceneVideo.h"
#include "scene/script/FakeWESceneScripts.h"
#include "testing/GreyVideos.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using testing::scene::FrameScene;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A scene with these general settings; bloom stays off unless they turn it on.
Json generalScene(const Json& general, const std::vector<Json>& objects) {
    Json scene = sceneJSON(objects);
    // Bloom is switched off before the merge, so a caller's own "bloom" setting replaces it.
    scene["general"]["bloom"] = false;
    // A caller passing `{}` hands over a null value, not an empty object, and `update` throws on
    // anything but an object; the check lets such a scene keep its defaults.
    if (general.is_object()) scene["general"].update(general);
    return scene;
}

// One drawn image object at index 0.
void oneDraw(FrameScene& scene) {
    // Only the draws and steps are assigned, so particle systems put into the plan earlier stay
    // there. The particle case relies on this: it fills `plan.particles` and then runs
    // `imageScene`, which comes through here.
    scene.item.fake->plan.draws = {scene.item.draw(0, 0)};
    scene.item.fake->plan.steps = {scene.item.draw(0, 0)};
}

// Sets up one drawn image object under these general settings.
std::function<void(FrameScene&)> imageScene(
    const Json& general,
    const std::function<void(WESceneEngineCore::Record&)>& adjust = [](WESceneEngineCore::Record&) {}) {
    // Both arguments are captured by value because the returned function runs later, from the case
    // table, when the temporaries passed in are gone.
    return [general, adjust](FrameScene& s) {
        s.item.scene(generalScene(general, {{{"id", 1}, {"name", "a"}, {"image", "models/a.json"}}}));
        oneDraw(s);
        s.load(adjust);
    };
}

// One drawn image object whose scripts run in `host`, with a live number slot of value 1.
void scriptedScene(
    FrameScene& scene, const std::shared_ptr<FakeWESceneScripts>& host,
    const std::function<void(WESceneEngineCore::Record&)>& adjust = [](WESceneEngineCore::Record&) {}) {
    scene.item.scene(generalScene({}, {{{"id", 1}, {"name", "a"}, {"image", "models/a.json"}}}));
    oneDraw(scene);
    scene.load([&](WESceneEngineCore::Record& r) {
        r.scripts = host;
        r.live.slots = {WESceneLive::Slot{0, "alpha", WESceneLive::Slot::Kind::number, {}, {}}};
        // `numbers` runs parallel to `slots`: entry 0 holds the value of slot 0 in its first
        // component, and a slot change reported by the host overwrites it.
        r.live.numbers = {{1, 0, 0, 0}};
        // The caller's adjustment runs last, so it can replace or extend the host and the slot set
        // above.
        adjust(r);
    });
}

// One scene and the outlines of its first two frames. The first is drawn at time 0 in the default
// size; the two trailing fields vary only the second.
struct StepCase {
    const char* name;
    std::function<void(FrameScene&)> setUp;
    std::vector<std::string> first, second;
    // Serves as both width and height of the second drawable. Any value but 100 counts as a new
    // size.
    std::uint32_t secondWidth = 100;
    // One refresh later by default; 0 gives the first frame's time again and so a repeat frame.
    double secondTime = 1.0 / 60.0;
};

// A frame's command outline: the steps in order, with the passes each step encodes.
std::vector<std::string> outlineOf(const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> lines;
    for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
    return lines;
}

TEST(WESceneFrameDriverSteps, EachFrameRunsItsStepsInOrderOnTheCommandBuffer) {
    // The image's draw into the scene target (its model gives no vertices, so no draw call),
    // and the present pass drawing the scene picture (and the glow slot) into the drawable.
    const std::vector<std::string> cleared = {"encode", "renderPass clear", "setRenderPipelineState", "setCullMode",
                                              "endEncoding"};
    // Differs from `cleared` only in the load action: the pass keeps what the target holds, as
    // expected from the second frame on when the scene does not clear and the size stays the same.
    const std::vector<std::string> loaded = {"encode", "renderPass load", "setRenderPipelineState", "setCullMode",
                                             "endEncoding"};
    // The same outline is expected with and without bloom, since the glow's texture slot is bound
    // in either case.
    const std::vector<std::string> present = {"present",
                                              "renderPass",
                                              "setRenderPipelineState",
                                              "setFragmentTexture",
                                              "setFragmentTexture",
                                              "setFragmentBytes",
                                              "drawPrimitives",
                                              "endEncoding"};
    // "uniforms" and "budget" belong to a first frame or a new drawable size; a later frame of the
    // same size goes without them, as `restingSteps` shows.
    const std::vector<std::string> firstSteps = {"uploads", "playheads", "motion", "uniforms",
                                                 "budget",  "animation", "plan"};
    const std::vector<std::string> restingSteps = {"uploads", "playheads", "motion", "animation", "plan"};
    const auto firstStill = outlineOf({firstSteps, cleared, present});
    // "idle" closes the outline of a frame that drew nothing new and has nothing left that could
    // change the picture. The picture is still presented, because the drawable needs its content
    // every time.
    const auto restingStill = outlineOf({restingSteps, present, {"idle"}});
    // After the two outlines come the optional width and time, in that order, so the repeat frame
    // has to spell out 100 to reach its time of 0. In the bloom case the second frame expects no
    // "bloom" line: an unchanged picture keeps its glow.
    const StepCase cases[] = {
        {"a still scene draws once and then only presents", imageScene(Json::object()), firstStill, restingStill},
        {"a scene that does not clear draws over its picture every frame", imageScene({{"clearenabled", false}}),
         firstStill, outlineOf({restingSteps, loaded, present})},
        {"a shaking camera places the scene's draws again",
         imageScene({{"camerashake", true}},
                    [](WESceneEngineCore::Record& r) { r.layouts[0] = WESceneUniforms::Layout(); }),
         firstStill, outlineOf({{"uploads", "playheads", "motion", "place", "animation", "plan"}, present})},
        {"a new drawable size rebuilds the uniforms and redraws with a clear", imageScene({{"clearenabled", false}}),
         firstStill, outlineOf({firstSteps, cleared, present}), 60},
        {"a repeat frame runs no playheads and no scripts", imageScene(Json::object()), firstStill,
         outlineOf({{"uploads", "motion", "animation", "plan"}, present, {"idle"}}), 100, 0},
        {"scripts run after the playheads and before the live values",
         imageScene(Json::object(),
                    [](WESceneEngineCore::Record& r) {
                        r.scripts = std::make_shared<FakeWESceneScripts>();
                        // With a ticking host the second frame runs "scripts" again and, unlike
                        // the still scene, does not end in "idle".
                        r.scripts->ticking = true;
                    }),
         outlineOf({{"uploads", "playheads", "scripts", "motion", "uniforms", "budget", "animation", "plan"},
                    cleared,
                    present}),
         outlineOf({{"uploads", "playheads", "scripts", "motion", "animation", "plan"}, present})},
        {"bloom follows the scene picture and is presented with it", imageScene({{"bloom", true}}),
         outlineOf({firstSteps, cleared, {"bloom"}, present}), restingStill},
        {"particles step after the texts and before the frame record",
         [](FrameScene& s) {
             auto system = std::make_shared<WESceneParticleSystem>();
             system->object = 0;
             system->particleTemplate = std::make_shared<WEParticleTemplate>();
             s.item.fake->plan.particles = {system};
             imageScene(Json::object())(s);
         },
         outlineOf({{"uploads", "playheads", "motion", "uniforms", "budget", "particles", "animation", "plan"},
                    cleared,
                    present}),
         outlineOf({{"uploads", "playheads", "motion", "particles", "animation", "plan"}, present, {"idle"}})},
    };
    for (const StepCase& c : cases) {
        // A fresh scene for each case, because the second outline depends on what the first frame
        // recorded: its time, its size and the picture it drew.
        FrameScene scene;
        c.setUp(scene);
        EXPECT_THAT(scene.outline(0), ElementsAreArray(c.first)) << c.name;
        EXPECT_THAT(scene.outline(c.secondTime, c.secondWidth, c.secondWidth), ElementsAreArray(c.second)) << c.name;
    }
}

// A zero-sized drawable must end the render before the record is touched. With the frame number
// still 0 and no last time, the next real frame is treated as the first one.
TEST(WESceneFrameDriverSteps, ADrawableWithoutPixelsChangesNothing) {
    FrameScene scene;
    oneDraw(scene);
    scene.load();
    EXPECT_THAT(scene.frame(0, 0, 0), ElementsAre());
    EXPECT_EQ(scene.engine->record().frameNumber, 0);
    EXPECT_FALSE(scene.engine->record().lastTime);
}

TEST(WESceneFrameDriverRest, AStillSceneRendersOnceAndThenRests) {
    FrameScene scene;
    scene.item.scene(generalScene({}, {{{"id", 1}, {"name", "a"}, {"image", "models/a.json"}}}));
    oneDraw(scene);
    scene.load();
    auto& r = scene.engine->record();
    EXPECT_EQ(scene.engine->dependencies(), (WESceneEngineCore::Dependence{false, false}));
    // Neither time nor the pointer may keep the scene awake here, which leaves the picture's own
    // change as the only thing that decides whether a frame settles.
    r.timeOtherwise = false;
    r.dependsOnPointer = false;

    scene.frame(0);
    EXPECT_TRUE(r.activity.sceneDrawn);
    EXPECT_EQ(r.sceneDrawnAt, 1);
    EXPECT_FALSE(r.isSettled);  // its picture changed in this very frame
    for (int k = 1; k <= 3; ++k) {
        scene.frame(k / 60.0);
        EXPECT_FALSE(r.activity.sceneDrawn) << k;
        EXPECT_TRUE(r.isSettled) << k;
    }
    // Holds the number of the frame that last drew the picture, so frames 2 to 4, which only
    // presented it, leave it at 1.
    EXPECT_EQ(r.sceneDrawnAt, 1);

    // A scene that depends on time never settles, even when its picture did not change.
    r.timeOtherwise = true;
    scene.frame(1);
    EXPECT_FALSE(r.isSettled);
}

TEST(WESceneFrameDriverTime, FramesKeepTheirTimePointerAndPressRules) {
    FrameScene scene;
    oneDraw(scene);
    scene.load();
    auto& r = scene.engine->record();
    const WESceneFrame& frame = scene.driver->lastFrame();

    // There is no earlier frame to measure from, so the frametime falls back to 1/60 whatever the
    // start time is.
    scene.frame(10);
    EXPECT_DOUBLE_EQ(frame.frametime, 1.0 / 60.0);
    EXPECT_EQ(frame.pointer, (std::array<float, 2>{0.5f, 0.5f}));
    EXPECT_EQ(frame.last, frame.pointer);
    EXPECT_EQ(frame.parallax, (std::array<float, 2>{0.5f, 0.5f}));

    // Given in pixels of the 100 by 100 drawable: 25 / 100 is 0.25 and 150 / 100 is 1.5, outside
    // the drawable.
    scene.engine->setPointer(std::array<double, 2>{25, 150});
    scene.engine->setPointerDown(true);
    // Pressed and released between two frames: the next frame must still report the press, in the
    // third component, or a quick click would be lost.
    scene.engine->setPointerDown(false);
    scene.frame(10.5);
    // Half a second has passed, but the step is capped at 0.1 so that a pause does not make the
    // simulation jump.
    EXPECT_DOUBLE_EQ(frame.frametime, 0.1);
    EXPECT_EQ(frame.pointer, (std::array<float, 2>{0.25f, 1.5f}));  // not clamped
    EXPECT_EQ(frame.last, (std::array<float, 2>{0.5f, 0.5f}));
    EXPECT_EQ(frame.pointerState, (std::array<float, 4>{0, 0, 1, 0}));

    // The same time again: a repeat frame keeps the press and the pointer history.
    scene.frame(10.5);
    EXPECT_EQ(frame.pointerState, (std::array<float, 4>{0, 0, 1, 0}));
    EXPECT_EQ(frame.last, (std::array<float, 2>{0.5f, 0.5f}));

    // The first frame at a new time after the press: the press is cleared and `last` moves up to
    // the pointer of the frame before.
    scene.frame(10.52);
    EXPECT_NEAR(frame.frametime, 0.02, 1e-12);
    EXPECT_EQ(frame.pointerState, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(frame.last, (std::array<float, 2>{0.25f, 1.5f}));

    // Time going back: frametime 1/60, but the frame advances time otherwise.
    scene.frame(3);
    EXPECT_DOUBLE_EQ(frame.frametime, 1.0 / 60.0);
    EXPECT_EQ(r.lastTime, 3);
    // The repeat frame counts too: 10, 10.5, 10.5, 10.52 and 3 make five.
    EXPECT_EQ(r.frameNumber, 5);
    EXPECT_EQ(r.particleQuadsLeft, 262144);
    // The area follows the drawable's pixels, here 64 times 10,000.
    EXPECT_FLOAT_EQ(r.particleArea, 64.0f * 100 * 100);
}

TEST(WESceneFrameDriverScripts, ScriptsRunOncePerTimeAndTheHeartbeatAsksForFramesOnlyForShownChanges) {
    FrameScene scene;
    auto host = std::make_shared<FakeWESceneScripts>();
    scriptedScene(scene, host);
    auto& r = scene.engine->record();

    scene.frame(0);
    EXPECT_THAT(host->calls, ElementsAre("tick"));  // the first frame records the size only
    EXPECT_DOUBLE_EQ(r.scriptFrametime, 1.0 / 60.0);
    // The new size reaches the scripts before their tick, so they already see it when they run.
    // The 0.25 seconds since the last tick are capped to 0.1, as for the frame itself.
    scene.frame(0.25, 50, 50);
    EXPECT_THAT(host->calls, ElementsAre("tick", "resized", "tick"));
    EXPECT_DOUBLE_EQ(r.scriptFrametime, 0.1);
    EXPECT_EQ(host->inputs->output, (std::array<std::int64_t, 2>{50, 50}));
    ASSERT_EQ(host->accounts.size(), 2u);
    EXPECT_EQ(host->accounts[1].second, 0.25);

    EXPECT_FALSE(scene.driver->tickScripts(0.25));  // ran at this time already
    // Each heartbeat here uses a later time than the one before, since a time that has already run
    // is refused before the scripts are asked.
    EXPECT_FALSE(scene.driver->tickScripts(0.5));   // nothing changed
    host->changesAtTick = {{WESceneScripts::Change::Kind::slot, 0, {0.5, 0, 0, 0}, -1, "", ""}};
    EXPECT_TRUE(scene.driver->tickScripts(0.75));
    // The heartbeat writes the value into the record itself; the frame it asks for then only has
    // to draw it.
    EXPECT_EQ(r.live.numbers[0][0], 0.5);
    r.states[0].visible = false;
    host->changesAtTick = {{WESceneScripts::Change::Kind::slot, 0, {0.25, 0, 0, 0}, -1, "", ""}};
    EXPECT_FALSE(scene.driver->tickScripts(1));  // a hidden object's change shows nothing

    scene.driver->releaseScripts();
    // A second release must do no harm.
    scene.driver->releaseScripts();
    EXPECT_TRUE(host->released);
    EXPECT_FALSE(scene.driver->tickScripts(2));
    EXPECT_THAT(scene.engine->diagnostics(), ::testing::Contains("scripts released"));

    // A reload needs the setup of the first start; it takes away what the scripts made.
    scene.driver->reloadScripts([] { return true; });
    // Without a stored setup there is nothing to start from, so the reload leaves the host empty.
    EXPECT_EQ(r.scripts, nullptr);
    r.scriptSetup = WESceneScripts::Setup();
    r.scriptLayout.reserved = {0, 1};
    scene.item.fake->scriptStartFailure = "no memory";
    scene.driver->reloadScripts([] { return true; });
    EXPECT_EQ(r.scripts, nullptr);
    EXPECT_THAT(scene.engine->diagnostics(), ::testing::Contains("scripts not started again: no memory"));
    // The object was taken away even though the start failed, so the cleanup comes before the new
    // start. With `reserved` at {0, 1} only object 0 goes; 1 is not itself part of the range.
    EXPECT_THAT(r.interaction.destroyed, ElementsAre(0));
    scene.item.fake->scriptStartFailure.reset();
    scene.driver->reloadScripts([] { return true; });
    ASSERT_NE(r.scripts, nullptr);
    const auto started = r.scripts;
    scene.driver->reloadScripts([] { return true; });
    // While a host is running, a reload leaves it in place.
    EXPECT_EQ(r.scripts, started);
}

TEST(WESceneFrameDriverPool, IdleFramesLetSpareTexturesGoAndEverySixtiethFrameSettles) {
    FrameScene scene;
    oneDraw(scene);
    scene.load();
    auto& r = scene.engine->record();
    r.timeOtherwise = true;  // never idle on its own
    scene.frame(0);
    const auto spare = scene.drawable(8, 8);
    // The frame at 0 and these 58 make 59, so the next one is the sixtieth and settles the pool.
    for (int k = 1; k < 59; ++k) scene.frame(k);
    // The counts are set by hand so that the pool treats the texture released below as one it had
    // lent out.
    r.pool->taken["8x8:70"] = 1;
    r.pool->peak["8x8:70"] = 1;
    scene.driver->releaseTexture(spare);  // now taken 0, peak 1: one spare may stay
    scene.driver->releaseTexture(scene.drawable(8, 8));
    EXPECT_EQ(r.pool->free["8x8:70"].size(), 2u);
    scene.frame(59);  // frame 60
    ASSERT_EQ(r.pool->free["8x8:70"].size(), 1u);
    EXPECT_EQ(r.pool->free["8x8:70"].front(), spare);  // the first given back stays, the later go
    r.timeOtherwise = false;
    r.dependsOnPointer = false;
    // Frame 61 is not a settling frame, so it is idleness alone that empties the pool, down to the
    // spare that settling had kept.
    scene.frame(60);
    EXPECT_TRUE(r.pool->free.empty());
}

}  // namespace
}  // namespace vorlith

namespace vorlith {
namespace {

TEST(WESceneFrameDriverHandlers, TakenVertexBuffersComeBackWhenTheGPUIsDoneEvenWithoutTheEngine) {
    FrameScene scene;
    oneDraw(scene);
    scene.load();
    auto& r = scene.engine->record();
    const auto vertices = scene.item.device->makeBuffer(4096);
    r.vertexBuffersTaken = {vertices};
    const auto pool = r.vertexBuffers;
    auto commandBuffer = scene.queue->makeCommandBuffer();
    scene.driver->render(0, scene.drawable(100, 100), *commandBuffer);
    // The render moves the buffers out of the record and into the completion handler. They are not
    // free yet, because the GPU has still to read them.
    EXPECT_TRUE(r.vertexBuffersTaken.empty());
    EXPECT_EQ(pool->freeBytes(), 0u);
    // The engine may go before the GPU finishes: the handler holds the pool itself.
    scene.driver.reset();
    // The driver shares ownership of the engine, so both must go. `r` refers into the engine and
    // may not be used from here on.
    scene.engine.reset();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    EXPECT_EQ(pool->freeBytes(), 4096u);
    // Getting the very same buffer back shows that it was returned for reuse, not replaced by a
    // new one.
    EXPECT_EQ(pool->acquire(4096), vertices);
}

// The frame a video shows when a frame is encoded stays alive until the GPU has finished
// reading it, even when the video and the engine are gone by then: its decoder may not
// write that texture again before.
TEST(WESceneFrameDriverHandlers, EachVideosShownFrameLivesUntilTheGPUIsDone) {
    FrameScene scene;
    oneDraw(scene);
    scene.load();
    auto& r = scene.engine->record();
    vorlith::testing::TemporaryFolder folder;
    ASSERT_TRUE(vorlith::testing::makeGreyVideo(folder / "clip.mp4", vorlith::testing::GreyVideo{1}));
    std::ifstream in(folder / "clip.mp4", std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto video = std::make_shared<WESceneVideo>(std::move(bytes), "clip", scene.item.device, [] { return true; });
    ASSERT_TRUE(video->show(5));
    r.videos = {video};
    auto commandBuffer = scene.queue->makeCommandBuffer();
    scene.driver->render(0, scene.drawable(100, 100), *commandBuffer);
    // `firstFrame` is held by the video separately; the check makes sure that the texture watched
    // below is a later one.
    ASSERT_NE(video->current(), video->firstFrame);
    // Taken after the render, so it is the frame on show when the commands were encoded, and weak,
    // so the test itself does not keep it alive.
    const std::weak_ptr<platform::gpu::Texture> shown = video->current();
    // The other owners go one by one, the record's list first because it lives in the engine.
    // After that only the command buffer can hold the texture.
    r.videos.clear();
    video.reset();
    scene.driver.reset();
    scene.engine.reset();
    EXPECT_FALSE(shown.expired()) << "the command buffer in flight holds the frame it reads";
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    EXPECT_TRUE(shown.expired());
}

// Playheads the scripts set: a stopped one moved to show another value, moved without
// changing its value, started, and stopped while its object is hidden.
TEST(WESceneFrameDriverScripts, PlayheadsTheScriptsSetShowWhenTheirValueOrPlayingChanges) {
    FrameScene scene;
    auto host = std::make_shared<FakeWESceneScripts>();
    scriptedScene(scene, host, [](WESceneEngineCore::Record& r) {
        // One value a frame: frame n shows n.
        WESceneScriptLayout::Target target;
        target.timeline =
            WESceneTimeline::make(Json{{"value", 0},
                                       {"animation",
                                        {{"options", {{"fps", 10}, {"length", 20}}},
                                         {"c0", {{{"frame", 0}, {"value", 0}}, {{"frame", 20}, {"value", 20}}}}}}},
                                  1);
        ASSERT_TRUE(target.timeline);
        r.scriptLayout.targets = {target};
        // Head 0 drives target 0. It starts stopped at the beginning, which is why the first step
        // below changes the value but flips nothing.
        r.scriptLayout.heads = {WEScenePlayhead{}};
    });
    auto& r = scene.engine->record();
    scene.frame(0);

    const auto head = [](bool playing, double anchorTime, double position) {
        WESceneScripts::Change change;
        change.kind = WESceneScripts::Change::Kind::head;
        // For a change of this kind `slot` is the index into `scriptLayout.heads`.
        change.slot = 0;
        change.playhead = {playing, anchorTime, position, 1};
        return change;
    };
    struct Step {
        const char* name;
        WESceneScripts::Change change;
        bool visible;
        bool shown;
        bool flipped;
    };
    // The steps build on each other, each starting from the head the one before left. A stopped
    // head shows its position whatever its anchor time, so moving the anchor from 0 to 3 at
    // position 0.5 changes nothing on screen. Stopping a hidden object's head asks for no frame
    // but still marks the flip.
    const Step steps[] = {
        {"a stopped head moved to another frame", head(false, 0, 0.5), true, true, false},
        {"re-anchored where it stood", head(false, 3, 0.5), true, false, false},
        {"started", head(true, 1, 0.5), true, true, true},
        {"stopped while hidden", head(false, 1, 0.5), false, false, true},
    };
    double time = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        r.states[0].visible = s.visible;
        // Cleared by hand before each tick, so that a flip seen afterwards comes from this step.
        r.playingFlipped = false;
        host->changesAtTick = {s.change};
        EXPECT_EQ(scene.driver->tickScripts(time += 1), s.shown);
        EXPECT_EQ(r.playingFlipped, s.flipped);
        // The new head is stored even when nothing of it shows, so a hidden object is right once
        // it is visible again.
        EXPECT_EQ(r.scriptLayout.heads[0], s.change.playhead);
        host->changesAtTick.clear();
    }
}

}  // namespace
}  // namespace vorlith
