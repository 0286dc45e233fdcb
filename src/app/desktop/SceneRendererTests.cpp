// The scene renderer over a scripted engine: the load chain, acceptance and failure, the
// frame loop's pacing and budgets, rest, inputs, the trial and stop. Frames run on the real
// software device's command queue; everything else on a manual loop and manual workers.

#include "app/desktop/FakeRenderer.h"
#include "app/desktop/SceneRenderer.h"

#include "app/model/LiveSceneGuard.h"
#include "platform/gpu/SoftwareDevice.h"
#include "platform/system/FakeMemoryPressureSource.h"
#include "scene/engine/WESceneError.h"
#include "testing/CaptureLogSink.h"
#include "testing/ManualLoop.h"
#include "testing/ManualWorkers.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorlith {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stands in for the engine that would draw a scene. A test sets the plain fields to choose what
// the renderer is told, then reads `calls` and `frameTimes` to learn what the renderer asked for
// and in what order. `Scenes::make` creates one for each build that succeeds, so `engines[0]`
// belongs to the first renderer that loaded. Nothing is drawn: a frame leaves only its time
// behind, or ends in the error `failFrames` asks for.
class ScriptedSceneEngine final : public SceneRendererEngine {
public:
    // Copied from `Scenes::facts` when the build runs, so a change to those afterwards does not
    // reach an engine already made.
    Facts loaded;
    bool settled = false;
    bool ticking = false;
    bool tickChanges = false;
    // In bytes; the memory pressure test sets it to either side of 32 MiB.
    std::int64_t memory = 0;
    std::vector<Rect> regions;
    bool failFrames = false;
    // Holds the calls that change the engine's state, in order. Frames and plain queries leave no
    // entry, so a test can compare the whole list however many frames were drawn.
    std::vector<std::string> calls;
    std::vector<double> frameTimes;

    Facts facts() const override { return loaded; }
    void render(double time, const std::shared_ptr<platform::gpu::Texture>&,
                platform::gpu::CommandBuffer& commandBuffer) override {
        // Noted before the throw below, so a frame that fails still counts in `frameTimes`.
        frameTimes.push_back(time);
        (void)commandBuffer;
        // An engine that throws on the render queue fails its frame instead of the process.
        if (failFrames) throw WESceneError("the scene's draw broke");
    }
    bool isSettled() const override { return settled; }
    bool scriptsTick() const override { return ticking; }
    std::vector<Rect> pressRegions() override { return regions; }
    bool tickScripts(double) override {
        calls.push_back("tickScripts");
        return tickChanges;
    }
    void releaseSpareBuffers() override { calls.push_back("releaseSpareBuffers"); }
    void releaseCaches() override { calls.push_back("releaseCaches"); }
    void releaseScripts() override { calls.push_back("releaseScripts"); }
    void reloadScripts(const std::function<bool()>&) override { calls.push_back("reloadScripts"); }
    std::int64_t scriptMemory() const override { return memory; }
    std::vector<WESceneSound::State> soundStates() const override { return {}; }
    bool dependsOnPointer() const override { return loaded.dependsOnPointer; }
    // Coordinates are cut to whole numbers in the entry, which keeps the expected strings short:
    // (80.0, 45.0) is noted as "pointer 80,45", and an empty place as "pointer none".
    void setPointer(const std::optional<Point>& at) override {
        calls.push_back(at ? "pointer " + std::to_string(int(at->x)) + "," + std::to_string(int(at->y))
                           : "pointer none");
    }
    void pointerButton(bool down, const std::optional<Point>& at) override {
        calls.push_back(std::string(down ? "press" : "release") +
                        (at ? " " + std::to_string(int(at->x)) + "," + std::to_string(int(at->y)) : " nowhere"));
    }
    void setUserProperties(const std::map<std::string, WEValue>& values) override {
        calls.push_back("properties " + std::to_string(values.size()));
    }
    void setAudioSpectrum(const std::vector<float>& levels) override {
        calls.push_back("spectrum " + std::to_string(levels.size()));
    }
    bool setMedia(const std::optional<WESceneMedia>&) override {
        calls.push_back("media");
        return false;
    }
};

// A view of the window system's that the frames go to, whose pictures the test replaces;
// it counts the frames presented to it.
class ScriptedSwapchainView final : public platform::SwapchainView {
public:
    // The count is atomic because frames can be presented on one thread while the test reads it on
    // another.
    struct Frames final : platform::gpu::Presenter {
        std::atomic<int> presented{0};
        void present(const platform::gpu::Texture&) override { presented += 1; }
    };

    // Stays the same object when the pictures are replaced, so the count runs on across the
    // change.
    std::shared_ptr<Frames> frames = std::make_shared<Frames>();
    // In pixels, and equal to the 80 × 45 point view at scale 2 that `Scenes::make` sets up.
    PixelSize size{160, 90};
    std::function<void()> onChange;

    std::shared_ptr<platform::NativeView> nativeView() const override { return nullptr; }
    std::shared_ptr<platform::gpu::Presenter> presenter() const override { return frames; }
    bool isInWindow() const override { return true; }
    bool isReady() const override { return true; }
    std::string problem() const override { return {}; }
    PixelSize pixelSize() const override { return size; }
    void setOnChange(std::function<void()> callback) override { onChange = std::move(callback); }
    void release() override {}

    // New pictures to draw in, of the same size (as when the window system's buffers are
    // made anew): a frame drawn in the old ones is not shown.
    void replacePictures() {
        // Size and presenter stay as they were, so this callback is the only sign of the change.
        // It is tested first because calling an empty `std::function` throws.
        if (onChange) onChange();
    }
};

// The 64 MiB here give the 32 MiB that the load tests expect as `textureBudget` and in the refusal
// messages, so changing the figure means changing those too. It is small enough for one buffer to
// fill the budget.
platform::gpu::DeviceProperties smallDevice() {
    platform::gpu::DeviceProperties properties;
    properties.recommendedMaxWorkingSetSize = std::uint64_t{64} << 20;  // a budget of 32 MB
    return properties;
}

// Everything one test needs to run renderers by hand: the loop's clock moves only by `advance`,
// and builds and render work wait in queues until they are run. The callbacks given to a renderer
// capture `this`, so a `Scenes` must stay in place and outlive its renderers; the tests get this
// by declaring it before them.
struct Scenes {
    testing::ManualLoop loop;
    testing::ManualWorkers builds;
    testing::ManualWorkers render;
    std::shared_ptr<platform::gpu::Device> device = platform::gpu::SoftwareDevice::make({smallDevice()});
    // Handed to every renderer made here, so renderers of one `Scenes` take turns and hear the
    // same memory pressure, while a second `Scenes` has its own.
    SceneRendererShared shared{device, nullptr};
    testing::CaptureLogSink logs;
    // One list for all renderers, so a test can check the order of events between them as well as
    // within one.
    std::vector<std::string> log;  // the stills' calls and the renderers' events
    // Gains an entry as soon as a build starts, even if that build then throws; `engines` gains
    // one only when the build succeeds. The two lists share indices only while no build has
    // thrown.
    std::vector<SceneEngineBuild> made;
    std::vector<std::shared_ptr<ScriptedSceneEngine>> engines;
    // An engine that is accepted as it stands: one draw, on a canvas of 1600 × 900. A test changes
    // single fields before the build runs.
    SceneRendererEngine::Facts facts{{}, 1, false, false, false, false, {1600, 900}, {}};
    // Runs inside the build, after it is noted and before its engine exists. Here a test can take
    // up GPU memory, throw, or end the process.
    std::function<void(const SceneEngineBuild&)> duringBuild = [](const SceneEngineBuild&) {};
    // Looked up afresh for each frame, so a test can make frames slow or quick as it goes. One
    // millisecond is well under the 50 ms at which a frame counts as slow.
    double gpuSeconds = 0.001;
    std::vector<std::shared_ptr<testing::FakeRenderer>> stills;
    // Where set, the frames go to this view rather than through the renderer's layer.
    std::shared_ptr<ScriptedSwapchainView> view;

    // Makes a renderer wired to this fixture, without loading it: the load goes on only as the
    // test runs the loop and the workers. `view`, if wanted, must be set before this call.
    std::shared_ptr<SceneRenderer> make(const std::string& name) {
        auto still = std::make_shared<testing::FakeRenderer>(name + "-still", log, loop);
        stills.push_back(still);
        SceneRenderer::Services services{loop, builds, render, shared};
        services.build = [this](const SceneEngineBuild& build) -> std::shared_ptr<SceneRendererEngine> {
            made.push_back(build);
            duringBuild(build);
            auto engine = std::make_shared<ScriptedSceneEngine>();
            engine->loaded = facts;
            engines.push_back(engine);
            return engine;
        };
        // Replaces the measured time, which would differ from run to run, with the test's own
        // figure.
        services.gpuTime = [this](const platform::gpu::CommandBuffer&) { return gpuSeconds; };
        if (view)
            services.makeSwapchainView = [shown = view](const std::shared_ptr<platform::gpu::Device>&) {
                return std::static_pointer_cast<platform::SwapchainView>(shown);
            };
        DisplayInfo display;
        // 80 × 45 points at a scale of 2 make the 160 × 90 pixel drawable that the tests expect.
        display.frame = Rect{0, 0, 80, 45};
        display.backingScale = 2;
        auto renderer = SceneRenderer::make(LiveScene{"/items/" + name, "/assets", 0}, still, display, nullptr,
                                            std::move(services));
        // The loop has not run since the renderer was made, so these callbacks are in place before
        // the load reports anything. For the same reason a test may still replace one right after
        // `make`.
        renderer->setOnFailure([this, name] { log.push_back(name + " failed"); });
        renderer->setOnTrialStarted([this, name] { log.push_back(name + " trial started"); });
        renderer->setOnTrialEnded([this, name] { log.push_back(name + " trial ended"); });
        renderer->setOnStill([this, name](FrameImage image, Size canvas) {
            log.push_back(name + " still " + std::to_string(image->width()) + "x" + std::to_string(image->height()) +
                          " of " + std::to_string(int(canvas.width)));
        });
        renderer->view()->setFrameSize(80, 45);
        return renderer;
    }

    // Runs main-thread tasks, builds and render work until `done` holds; frames complete on
    // the device's own thread, so this waits for them (the real time limit only guards).
    bool pump(const std::function<bool()>& done) {
        // A real clock, since the device finishes frames in real time. The loop's own clock stands
        // still here, so `pump` causes no display tick and no timeout, however long it waits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The order follows a load: the loop queues a build, the build and the render work
            // run, and the second turn of the loop takes in their results before `done` is asked.
            loop.runUntilIdle();
            builds.runAll();
            render.runAll();
            loop.runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Time ran out. A condition that is never true therefore means "run everything for up to
        // twenty seconds", as the crash test uses it.
        return false;
    }
    // A single pass that leaves builds in their queue and does not wait for the device. Use `pump`
    // or `completed` where a frame still has to finish.
    void idle() {
        loop.runUntilIdle();
        render.runAll();
        loop.runUntilIdle();
    }
    // A loaded, playing renderer with its first frame on screen.
    std::shared_ptr<SceneRenderer> live(const std::string& name) {
        auto renderer = make(name);
        renderer->setPaused(false);
        // These are EXPECT because ASSERT works only in functions that return nothing. After a
        // failure here the caller still gets its renderer and goes on.
        EXPECT_TRUE(pump([&] { return renderer->hasEngine(); }));
        EXPECT_TRUE(frames(*renderer, 1));
        EXPECT_TRUE(renderer->isLive());
        return renderer;
    }
    // Lets the display link tick until `count` more frames completed.
    bool frames(SceneRenderer& renderer, std::int64_t count) {
        // `count` is relative to the frames already done, unlike in `completed`, which takes a
        // total.
        const std::int64_t target = renderer.framesDone() + count;
        // Not every tick need finish a frame, so up to four are allowed for each; a scene that
        // rests or has failed then ends the loop with false instead of hanging it.
        for (int i = 0; i < count * 4 && renderer.framesDone() < target; ++i) {
            // Just over one tick at 30 frames a second, which is 33.3 ms, so each step reaches the
            // next tick.
            loop.advance(std::chrono::milliseconds(34));
            // Waiting for the frame to end before the next step keeps a tick from finding one in
            // flight, which would leave a further frame owed and upset the count.
            if (!pump([&] { return !inFlight(renderer); })) return false;
        }
        return renderer.framesDone() >= target;
    }
    // A frame first waits in the render queue and is then in the device's hands, so both places
    // have to be empty.
    bool inFlight(SceneRenderer& renderer) { return render.queued() > 0 || renderer.framesInFlight() > 0; }
    // Runs main-thread tasks only (no ticks, no render work) until `count` frames completed.
    bool completed(SceneRenderer& renderer, std::int64_t count) {
        // For tests that must see what the end of a frame queues: `pump` would run that work at
        // once, while this leaves it in the render queue to be counted.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (renderer.framesDone() < count && std::chrono::steady_clock::now() < deadline) {
            loop.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return renderer.framesDone() >= count;
    }
    bool logged(const std::string& fragment) const { return logs.contains(fragment); }
};

// Three renderers ask to load together. The third is stopped while it waits its turn, so it must
// be passed over without a build and without a trial.
TEST(SceneRendererLoad, LoadsRunOneAtATimeAndAStoppedQueuedRendererBuildsNothing) {
    Scenes scenes;
    auto first = scenes.make("a");
    auto second = scenes.make("b");
    auto third = scenes.make("c");
    scenes.loop.runUntilIdle();
    EXPECT_EQ(scenes.builds.queued(), 1u) << "only the first load builds";
    EXPECT_THAT(scenes.log, ElementsAre("a trial started"));
    third->stop();
    scenes.builds.runAll();
    scenes.loop.runUntilIdle();
    EXPECT_TRUE(first->hasEngine());
    EXPECT_EQ(scenes.builds.queued(), 1u) << "the second load starts once the first was handled";
    scenes.builds.runAll();
    scenes.loop.runUntilIdle();
    EXPECT_TRUE(second->hasEngine());
    EXPECT_EQ(scenes.made.size(), 2u) << "the stopped renderer built nothing";
    EXPECT_THAT(scenes.log, ElementsAre("a trial started", "b trial started"));
    EXPECT_EQ(third->trial(), SceneRenderer::Trial::notStarted);
    EXPECT_EQ(scenes.made[0].project, "/items/a");
    EXPECT_EQ(scenes.made[0].textureBudget, std::int64_t{32} << 20);
    EXPECT_EQ(scenes.made[0].scripts.language, "en-us");
}

TEST(SceneRendererLoad, ATimeOutFailsAtOnceAndTheTrialEndsOnlyOnceTheBuildReturns) {
    Scenes scenes;
    auto renderer = scenes.make("a");
    scenes.loop.runUntilIdle();
    ASSERT_EQ(scenes.builds.queued(), 1u);
    // The build is still in its queue, so the loop's clock alone brings the failure about.
    scenes.loop.advance(std::chrono::seconds(20));
    EXPECT_TRUE(renderer->failed());
    EXPECT_TRUE(scenes.logged("Scene /items/a can't play live, not loaded after 20.0 seconds; showing its still"));
    EXPECT_THAT(scenes.log, ElementsAre("a trial started", "a failed"));
    EXPECT_FALSE(renderer->wantsMouseEvents());
    EXPECT_TRUE(renderer->showsStill());
    // No build has been noted yet, so `made` is checked for being empty before its first entry is
    // read.
    EXPECT_FALSE(scenes.made.empty() ? false : !scenes.made[0].shouldContinue()) << "the build has not started yet";
    // The build returns only now, after the failure. Its engine must not be taken up, only
    // released, and that release is what lets the trial end.
    scenes.builds.runAll();
    scenes.idle();
    ASSERT_EQ(scenes.engines.size(), 1u);
    EXPECT_THAT(scenes.engines[0]->calls, ElementsAre("releaseScripts")) << "discarded on the render queue";
    EXPECT_FALSE(scenes.made[0].shouldContinue()) << "the build was told to stop";
    EXPECT_THAT(scenes.log, ElementsAre("a trial started", "a failed", "a trial ended"));
    EXPECT_EQ(scenes.logs.messages(platform::LogLevel::error).size(), 1u) << "a renderer fails once";
}

// Each case arranges a fresh `Scenes` so that one rule decides, then checks the logged reason. An
// empty reason marks the case that has to be accepted.
TEST(SceneRendererLoad, EachAcceptanceRuleRefusesAnEngineWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(Scenes&)> arrange;
        std::string reason;  // empty: accepted
    };
    // Keeps the buffers allocated after the build callback returns, so they still count when the
    // renderer adds up the memory in use.
    std::vector<std::shared_ptr<platform::gpu::Buffer>> held;
    const Case cases[] = {
        {"textures over budget", [](Scenes& s) { s.facts.texturesOverBudget = true; },
         "its textures don't fit in what the live scenes leave of 32 MB of GPU memory"},
        {"nothing to draw", [](Scenes& s) { s.facts.drawCount = 0; }, "nothing in it can be drawn"},
        {"over the budget by a byte",
         [&held](Scenes& s) {
             // Tops up whatever the device already holds to 33,554,433 bytes, one over 32 MiB. In
             // whole megabytes both figures of the message then read 32.
             s.duringBuild = [&held, &s](const SceneEngineBuild&) {
                 held.push_back(s.device->makeBuffer((std::uint64_t{32} << 20) + 1 - s.device->currentAllocatedSize()));
             };
         },
         "the live scenes would take 32 MB of GPU memory, over 32 MB"},
        {"exactly the budget",
         [&held](Scenes& s) {
             // The same sum without the extra byte: 33,554,432 bytes is the budget itself and
             // still accepted, so the limit is inclusive.
             s.duringBuild = [&held, &s](const SceneEngineBuild&) {
                 held.push_back(s.device->makeBuffer((std::uint64_t{32} << 20) - s.device->currentAllocatedSize()));
             };
         },
         ""},
        {"a build that throws",
         [](Scenes& s) {
             // The error's text ends up in the log behind "it can't be loaded: ", and the
             // exception goes no further than the load.
             s.duringBuild = [](const SceneEngineBuild&) { throw WESceneError("scene.json is not JSON"); };
         },
         "it can't be loaded: scene.json is not JSON"},
    };
    for (const Case& c : cases) {
        Scenes scenes;
        c.arrange(scenes);
        auto renderer = scenes.make("a");
        // Waits for either outcome, so a wrong one shows up at once in the checks below and not as
        // a time-out.
        ASSERT_TRUE(scenes.pump([&] { return renderer->hasEngine() || renderer->failed(); })) << c.name;
        if (c.reason.empty()) {
            EXPECT_FALSE(renderer->failed()) << c.name;
        } else {
            EXPECT_TRUE(scenes.logged("Scene /items/a can't play live, " + c.reason + "; showing its still"))
                << c.name << ": " << ::testing::PrintToString(scenes.logs.messages());
            EXPECT_EQ(renderer->trial(), SceneRenderer::Trial::ended) << c.name;
        }
        // Lets the buffers go while this case's device still exists, and starts the next case with
        // none.
        held.clear();
    }
}

TEST(SceneRendererLoad, DiagnosticsAreLoggedWithTheFirstTwenty) {
    Scenes scenes;
    for (int i = 0; i < 25; ++i) scenes.facts.diagnostics.push_back("d" + std::to_string(i));
    auto renderer = scenes.make("a");
    ASSERT_TRUE(scenes.pump([&] { return renderer->hasEngine(); }));
    std::string first;
    // Builds "d0; d1; … d19", with the separator before every entry but the first.
    for (int i = 0; i < 20; ++i) first += (i ? "; d" : "d") + std::to_string(i);
    EXPECT_TRUE(scenes.logged("Scene /items/a leaves out 25 things: " + first));
    // The total of 25 is given in the line, but the names stop after d19.
    EXPECT_FALSE(scenes.logged("d20"));
}

// Follows the first frame from tick to screen, then checks that extra requests made during a frame
// add up to one further frame, both while playing and while paused.
TEST(SceneRendererFrames, TheFirstFrameShowsTheSceneAndOnlyOneFrameIsEverInFlight) {
    Scenes scenes;
    auto renderer = scenes.make("a");
    renderer->setPaused(false);
    ASSERT_TRUE(scenes.pump([&] { return renderer->hasEngine(); }));
    ASSERT_TRUE(renderer->layout());
    EXPECT_EQ(renderer->layout()->pixels, (Size{160, 90}));
    EXPECT_TRUE(renderer->sceneLayer()->hidden) << "the still shows until a frame is on screen";
    // Three ticks while the first frame waits on the render queue: one frame, and one more
    // owed to the ticks that found it in flight.
    for (int i = 0; i < 3; ++i) scenes.loop.advance(std::chrono::milliseconds(34));
    EXPECT_EQ(scenes.render.queued(), 1u);
    scenes.render.runAll();
    // Not `pump`, which would also run the second frame and empty the queue that is checked below.
    ASSERT_TRUE(scenes.completed(*renderer, 1));
    EXPECT_TRUE(renderer->isLive());
    EXPECT_FALSE(renderer->sceneLayer()->hidden);
    EXPECT_FALSE(renderer->showsStill());
    EXPECT_THAT(scenes.log, Contains("a-still tearDown"));
    EXPECT_EQ(scenes.render.queued(), 1u);
    ASSERT_TRUE(scenes.pump([&] { return renderer->framesDone() == 2; }));
    scenes.idle();
    EXPECT_EQ(renderer->framesDone(), 2);
    EXPECT_EQ(scenes.engines[0]->frameTimes.size(), 2u);

    // Paused: a draw asked for while a frame is in flight is owed, once, at the last time.
    renderer->setPaused(true);
    const double frozen = renderer->clock().played;
    // The first call starts a frame and the other two find it in flight, so together they owe one
    // more: two frames before, four after. The times passed in are not used, since the paused
    // clock stands at `frozen`.
    renderer->drawFrame(1000);
    renderer->drawFrame(1001);
    renderer->drawFrame(1002);
    ASSERT_TRUE(scenes.pump([&] { return renderer->framesDone() == 4; }));
    scenes.idle();
    EXPECT_EQ(renderer->framesDone(), 4);
    EXPECT_THAT(scenes.engines[0]->frameTimes, ElementsAre(::testing::_, ::testing::_, frozen, frozen));
}

// A frame that takes a little longer than a tick (a present that waits on a busy window
// system) is followed at once by the frame its tick asked for, not a whole tick later: the
// scene keeps its frame rate instead of dropping to half of it. Ticks that come while a frame
// is in flight owe one frame, for the last of them; a scene that settles or pauses meanwhile
// is owed none.
TEST(SceneRendererFrames, ATickThatFindsAFrameInFlightIsDrawnAsSoonAsThatFrameEnds) {
    Scenes scenes;
    auto renderer = scenes.live("a");
    const auto done = renderer->framesDone();
    const auto ticks = renderer->ticks();
    const std::size_t drawn = scenes.engines[0]->frameTimes.size();
    // The first tick starts a frame that stays in the queue; the next two come while it is there
    // and are served by one frame, at the time of the later one.
    scenes.loop.advance(std::chrono::milliseconds(34));
    ASSERT_EQ(scenes.render.queued(), 1u);
    scenes.loop.advance(std::chrono::milliseconds(34));
    scenes.loop.advance(std::chrono::milliseconds(34));
    scenes.render.runAll();
    ASSERT_TRUE(scenes.completed(*renderer, done + 1));
    EXPECT_EQ(scenes.render.queued(), 1u) << "the next frame starts as the last one ends, before another tick";
    scenes.render.runAll();
    ASSERT_TRUE(scenes.completed(*renderer, done + 2));
    scenes.idle();
    EXPECT_EQ(renderer->framesDone(), done + 2) << "one frame for the two ticks";
    const auto& times = scenes.engines[0]->frameTimes;
    ASSERT_EQ(times.size(), drawn + 2);
    EXPECT_NEAR(times[drawn + 1] - times[drawn], 2.0 / 30, 1e-6) << "drawn for the last tick's time, two ticks on";
    // Ticks that found a frame in flight are counted too.
    EXPECT_EQ(renderer->ticks(), ticks + 3);

    // Paused while a tick is owed: the pause holds.
    scenes.loop.advance(std::chrono::milliseconds(34));
    scenes.loop.advance(std::chrono::milliseconds(34));
    // The owed tick is dropped by the pause, whereas a draw asked for while already paused is
    // carried out, as the test before this one shows.
    renderer->setPaused(true);
    scenes.render.runAll();
    ASSERT_TRUE(scenes.completed(*renderer, done + 3));
    scenes.idle();
    EXPECT_EQ(renderer->framesDone(), done + 3);
    EXPECT_EQ(scenes.render.queued(), 0u);

    // Settled by the frame in flight: the link stops and the tick it owed draws nothing.
    renderer->setPaused(false);
    // The frame in flight is the one that finds the scene settled, so the renderer goes to rest
    // and the second tick is forgotten: one frame is added, not two.
    scenes.engines[0]->settled = true;
    scenes.loop.advance(std::chrono::milliseconds(34));
    scenes.loop.advance(std::chrono::milliseconds(34));
    scenes.render.runAll();
    ASSERT_TRUE(scenes.completed(*renderer, done + 4));
    scenes.idle();
    EXPECT_TRUE(renderer->isResting());
    EXPECT_EQ(renderer->framesDone(), done + 4);
}

// The count has to be sixty without a break. 58 slow frames, one at the limit that starts the
// count again, then 59 more leave the scene playing although 117 were slow; the next one ends it.
TEST(SceneRendererFrames, SixtySlowFramesInARowEndLivePlaybackAndAGPUErrorAtOnce) {
    Scenes scenes;
    auto renderer = scenes.live("a");
    scenes.gpuSeconds = 0.0501;
    ASSERT_TRUE(scenes.frames(*renderer, 58));
    scenes.gpuSeconds = 0.05;  // exactly the limit is not slow
    ASSERT_TRUE(scenes.frames(*renderer, 1));
    scenes.gpuSeconds = 0.0501;
    ASSERT_TRUE(scenes.frames(*renderer, 59));
    EXPECT_FALSE(renderer->failed());
    ASSERT_TRUE(scenes.frames(*renderer, 1));
    EXPECT_TRUE(renderer->failed());
    EXPECT_TRUE(scenes.logged("can't play live, 60 frames in a row took over 50 ms on the GPU"));
    EXPECT_EQ(renderer->sceneLayer()->hidden, false) << "a live scene keeps its last frame";

    Scenes other;
    auto broken = other.live("b");
    other.engines[0]->failFrames = true;
    // The result is not checked, since a frame that fails need not count as done; what matters is
    // that this single one ends live playback.
    other.frames(*broken, 1);
    EXPECT_TRUE(broken->failed());
    EXPECT_TRUE(other.logged("Scene /items/b can't play live, the GPU failed a frame: the scene's draw broke"));
}

TEST(SceneRendererFrames, APlayingSceneLogsWhatItLoadedOnceAndItsFrameRateEachMinute) {
    Scenes scenes;
    scenes.gpuSeconds = 0.004;
    auto renderer = scenes.live("a");
    ASSERT_TRUE(scenes.frames(*renderer, 5));
    // Reads the log anew on each call, so the same check serves early on and at the end of the
    // test.
    const auto loaded = [&] {
        const auto all = scenes.logs.messages(platform::LogLevel::notice);
        return std::count_if(all.begin(), all.end(), [](const std::string& line) {
            return line.starts_with("Scene /items/a plays live: 1 draws, 0 pipelines, its first frame ") &&
                   line.ends_with(" ms after its load began");
        });
    };
    EXPECT_EQ(loaded(), 1) << ::testing::PrintToString(scenes.logs.messages());
    const auto rates = [&] {
        const auto all = scenes.logs.messages(platform::LogLevel::debug);
        return std::count_if(all.begin(), all.end(),
                             [](const std::string& line) { return line.starts_with("Scene /items/a drew "); });
    };
    EXPECT_EQ(rates(), 0) << "not before a minute has passed";

    // Plays in steps of a second until the first rate line appears. The bound of 61 lets a little
    // more than a minute pass and ends the loop if no line comes.
    for (int second = 0; second < 61 && rates() == 0; ++second) {
        scenes.loop.advance(std::chrono::seconds(1));
        ASSERT_TRUE(scenes.frames(*renderer, 1));
    }
    EXPECT_EQ(rates(), 1);
    const auto all = scenes.logs.messages(platform::LogLevel::debug);
    const auto line =
        std::find_if(all.begin(), all.end(), [](const auto& text) { return text.starts_with("Scene /items/a drew "); });
    ASSERT_NE(line, all.end());
    // Stops at the first digit of the seconds, because the stretch measured is a minute or
    // slightly more, depending on where the frames fell.
    EXPECT_THAT(*line, ::testing::HasSubstr(" frames a second, 4 ms a frame on the GPU, over the last 6"));
    EXPECT_EQ(loaded(), 1) << "said once";
}

TEST(SceneRendererRest, ASettledSceneRestsWithItsClockStoppedAndWakesOnInput) {
    Scenes scenes;
    auto renderer = scenes.live("a");
    // Set before the frame, because the renderer goes to rest on a frame that leaves the engine
    // settled.
    scenes.engines[0]->settled = true;
    ASSERT_TRUE(scenes.frames(*renderer, 1));
    EXPECT_TRUE(renderer->isResting());
    EXPECT_TRUE(renderer->displayLink().isPaused());
    EXPECT_FALSE(renderer->clock().isRunning());
    const double stood = renderer->clock().played;
    const auto done = renderer->framesDone();
    scenes.loop.advance(std::chrono::seconds(2));
    scenes.idle();
    EXPECT_EQ(renderer->framesDone(), done) << "no frames while resting";
    EXPECT_EQ(renderer->spareBuffersReleased(), 1);
    EXPECT_THAT(scenes.engines[0]->calls, Contains("releaseSpareBuffers"));
    scenes.loop.advance(std::chrono::seconds(30));
    // Asks for the time at a moment far ahead; a stopped clock still answers with where it stood.
    EXPECT_EQ(renderer->clock().time(1e9), stood);

    // A press wakes it; the scene goes on from where it stood.
    scenes.engines[0]->settled = false;
    EXPECT_TRUE(renderer->mouseButton(true, Point{40, 22}));
    EXPECT_FALSE(renderer->isResting());
    ASSERT_TRUE(scenes.frames(*renderer, 1));
    // More than half a minute went by at rest, yet the scene's time has moved by a tick at most.
    EXPECT_NEAR(scenes.engines[0]->frameTimes.back(), stood, 0.1);
}

TEST(SceneRendererRest, AViewChangedUnderTheFrameThatSettlesTheSceneGetsAFrameOfItsOwn) {
    Scenes scenes;
    // Has to be set before `live`, which makes the renderer and with it the view.
    scenes.view = std::make_shared<ScriptedSwapchainView>();
    auto renderer = scenes.live("a");
    const int before = scenes.view->frames->presented;
    scenes.engines[0]->settled = true;
    // The link starts a frame; while it waits on the render queue the view's pictures are
    // replaced (that frame cannot reach the new ones), and the link ticks again.
    scenes.loop.advance(std::chrono::milliseconds(34));
    ASSERT_EQ(scenes.render.queued(), 1u);
    scenes.view->replacePictures();
    // This tick earns no frame of its own, since the scene settles with the one in flight. The
    // second frame counted below therefore comes from the changed view.
    scenes.loop.advance(std::chrono::milliseconds(34));
    ASSERT_TRUE(scenes.pump([&] { return renderer->isResting() && !scenes.inFlight(*renderer); }));
    scenes.idle();
    EXPECT_EQ(scenes.view->frames->presented, before + 2) << "the frame it settled with, then one for the new buffers";
    EXPECT_FALSE(renderer->failed());
    EXPECT_TRUE(renderer->displayLink().isPaused());
}

TEST(SceneRendererRest, ARestingSceneWithTickingScriptsBeatsTenTimesASecond) {
    Scenes scenes;
    auto renderer = scenes.live("a");
    scenes.engines[0]->settled = true;
    scenes.engines[0]->ticking = true;
    ASSERT_TRUE(scenes.frames(*renderer, 1));
    ASSERT_TRUE(renderer->isResting());
    // Unlike a settled scene without ticking scripts, whose clock stops.
    EXPECT_TRUE(renderer->clock().isRunning()) << "the scripts' time goes on";
    scenes.loop.advance(std::chrono::milliseconds(1000));
    scenes.idle();
    // A second holds ten beats of 100 ms; one either way is allowed for where the first beat
    // falls.
    EXPECT_GE(renderer->heartbeats(), 9);
    EXPECT_LE(renderer->heartbeats(), 11);
    // A heartbeat whose scripts changed something shown wakes the scene.
    scenes.engines[0]->tickChanges = true;
    // Longer than one beat, so at least one falls within it.
    scenes.loop.advance(std::chrono::milliseconds(150));
    scenes.idle();
    EXPECT_FALSE(renderer->isResting());
}

TEST(SceneRendererInputs, PointerAndPressesReachTheEngineInDrawablePixels) {
    Scenes scenes;
    scenes.facts.dependsOnPointer = true;
    auto renderer = scenes.live("a");
    auto& calls = scenes.engines[0]->calls;
    // Drops what loading and the first frame noted, so the list below holds the inputs alone.
    calls.clear();
    renderer->mouseMoved({40, 22.5});
    // A place that is not a number is dropped; it leaves no entry in the list below.
    renderer->mouseMoved({NAN, 3});
    EXPECT_FALSE(renderer->mouseButton(true, std::nullopt)) << "a press without a place is not the scene's";
    EXPECT_TRUE(renderer->mouseButton(true, Point{10, 5}));
    // A release passes even without a place, as otherwise the engine would hold the button down
    // from the press before.
    EXPECT_TRUE(renderer->mouseButton(false, std::nullopt));
    renderer->pointerLeft();
    scenes.idle();
    // Points are doubled by the display's scale: (40, 22.5) arrives as (80, 45) and (10, 5) as
    // (20, 10).
    EXPECT_THAT(calls, ElementsAre("pointer 80,45", "press 20,10", "release nowhere", "pointer none"));

    // Regions the frames report become host-view points; the same list again changes nothing.
    int changes = 0;
    renderer->setOnPressRegionsChange([&] { ++changes; });
    scenes.engines[0]->regions = {{0, 0, 16, 9}};
    ASSERT_TRUE(scenes.frames(*renderer, 2));
    // Halved back to points, 16 × 9 pixels are 8 × 4.5, and the half point is rounded up so that
    // the region still covers all of what the engine reported.
    EXPECT_EQ(renderer->pressRegions(), (std::vector<Rect>{{0, 0, 8, 5}}));
    EXPECT_EQ(changes, 1);
}

TEST(SceneRendererInputs, EqualValuesNeverReachTheEngineTwice) {
    Scenes scenes;
    scenes.facts.usesAudio = true;
    auto renderer = scenes.live("a");
    auto& calls = scenes.engines[0]->calls;
    calls.clear();
    const std::vector<float> levels(128, 0.5f);
    renderer->deliverAudioSpectrum(levels);
    renderer->deliverAudioSpectrum(levels);
    const std::map<std::string, WEValue> values{{"speed", WEValue::number(2.0)}};
    renderer->setUserProperties(values);
    renderer->setUserProperties(values);
    // Must leave no "media" entry, because the scene's facts do not ask for media.
    renderer->receiveMedia(WESceneMedia());  // the scene takes no media
    scenes.idle();
    EXPECT_THAT(calls, ElementsAre("spectrum 128", "properties 1"));
    EXPECT_TRUE(renderer->wantsAudioSpectrum());
    EXPECT_FALSE(renderer->heardMedia());
}

TEST(SceneRendererBudgets, CriticalMemoryPressureDropsCachesFirstAndScriptsOnlyOverThirtyTwoMebibytes) {
    struct Case {
        std::int64_t memory;
        bool released;
    };
    // 0x2000000 bytes are exactly 32 MiB and keep the scripts; one byte more releases them.
    for (const Case c : {Case{0x2000000, false}, Case{0x2000001, true}}) {
        Scenes scenes;
        // The system's pressure reaches every live scene through what the renderers share.
        auto source = std::make_unique<platform::FakeMemoryPressureSource>();
        // Taken before the source is handed over. Moving the pointer leaves the object where it
        // is, so the reference holds for as long as `shared` keeps the source.
        auto& pressure = *source;
        scenes.shared.watchMemoryPressure(std::move(source));
        EXPECT_EQ(pressure.watches, 1);
        auto renderer = scenes.live("a");
        scenes.engines[0]->memory = c.memory;
        scenes.engines[0]->calls.clear();
        pressure.announce(platform::MemoryPressure::critical);
        scenes.idle();
        const std::vector<std::string> released{"releaseCaches", "releaseScripts"};
        const std::vector<std::string> kept{"releaseCaches"};
        EXPECT_EQ(scenes.engines[0]->calls, c.released ? released : kept) << c.memory;
        pressure.announce(platform::MemoryPressure::normal);
        scenes.idle();
        // The reload is asked for in both cases, also where the scripts had been kept.
        EXPECT_THAT(scenes.engines[0]->calls, Contains("reloadScripts"));
    }
}

TEST(SceneRendererBudgets, ThePerformanceSetsTheFrameRateAndTheDrawableSize) {
    Scenes scenes;
    auto renderer = scenes.live("a");
    Performance performance;
    performance.framesPerSecond = 5;
    performance.renderScale = 0.5;
    renderer->setPerformance(performance);
    EXPECT_EQ(renderer->displayLink().framesPerSecond(), 5);
    // 80 × 45 points times the display's 2 times the render scale of 0.5.
    EXPECT_EQ(renderer->layout()->pixels, (Size{80, 45}));
    renderer->setScaleMode(ScaleMode::center);
    // Centred on the view's 160 × 90 display pixels: (160 - 1600) / 2 = -720 and (90 - 900) / 2 =
    // -405. The render scale does not enter into it.
    EXPECT_EQ(renderer->layout()->frame, (Rect{-720, -405, 1600, 900})) << "a canvas larger than the view overhangs";
}

TEST(SceneRendererTrial, FifteenSecondsOfLivePlayProveTheSceneAndOfferItsFirstStill) {
    Scenes scenes;
    auto renderer = scenes.live("a");
    scenes.engines[0]->settled = true;  // resting counts as play
    ASSERT_TRUE(scenes.frames(*renderer, 1));
    scenes.loop.advance(std::chrono::seconds(10));
    renderer->setPaused(true);
    // Paused time does not count, or these hundred seconds would have ended the trial.
    scenes.loop.advance(std::chrono::seconds(100));
    EXPECT_EQ(renderer->trial(), SceneRenderer::Trial::running);
    renderer->setPaused(false);
    // With the ten seconds before the pause this comes to a little over 14.9, just short of the
    // fifteen; the 200 ms that follow pass it.
    scenes.loop.advance(std::chrono::milliseconds(4900));
    EXPECT_EQ(renderer->trial(), SceneRenderer::Trial::running);
    scenes.loop.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(renderer->trial(), SceneRenderer::Trial::ended);
    EXPECT_THAT(scenes.log, Contains("a trial ended"));
    ASSERT_TRUE(scenes.pump([&] { return scenes.log.back().starts_with("a still"); }));
    EXPECT_EQ(scenes.log.back(), "a still 160x90 of 1600");
}

TEST(SceneRendererStop, AStopLeavesADrainThatTheNextLoadWaitsFor) {
    Scenes scenes;
    auto first = scenes.live("a");
    int changes = 0;
    first->setOnPressRegionsChange([&] { ++changes; });
    // Starts out as a real image, so finding null below proves that the callback was called, and
    // called at once.
    FrameImage answered = std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(1, 1));
    first->stop();
    first->captureFrame([&](FrameImage image) { answered = image; });
    EXPECT_EQ(answered, nullptr);
    EXPECT_THAT(scenes.log, Contains("a trial ended").Times(0)) << "heard through the render queue";
    auto second = scenes.make("b");
    scenes.loop.runUntilIdle();
    EXPECT_EQ(scenes.builds.queued(), 0u) << "the next load waits for the drain";
    // `pump` runs the builds itself, so the second load may already be past the queue when the
    // condition is asked; either state shows that the drain was over.
    ASSERT_TRUE(scenes.pump([&] { return scenes.builds.queued() == 1u || second->hasEngine(); }));
    EXPECT_THAT(scenes.engines[0]->calls, Contains("releaseScripts"));
    EXPECT_THAT(scenes.log, Contains("a trial ended"));
    EXPECT_EQ(changes, 0);
    // Stopping again and tearing down are harmless repeats: the still was torn down once, when the
    // scene went live, and not again.
    first->stop();
    first->tearDown();
    EXPECT_THAT(scenes.log, Contains("a-still tearDown").Times(1));
}

// The build number is the same for the crashing run and the one after it, so the record left by
// the first applies to the second.
LiveSceneGuard::Dependencies guardOf(const std::filesystem::path& record, Observed<std::set<Uuid>>& held) {
    return LiveSceneGuard::Dependencies{
        .recordFile = record, .build = "7", .held = held, .log = platform::Logger("com.vorlith.test", "LiveScenes")};
}

// The crash guard end to end: a scene whose build takes the process down leaves its trial
// in the record, and the next start of the same build holds it as its still.
TEST(SceneRendererCrashGuard, ASceneThatTookTheRunDownIsHeldAsItsStillAtTheNextStart) {
    // The child runs this test again from its start: it finds the parent's record through
    // the environment.
    testing::TemporaryFolder folder;
    // Set only in the child, which inherits it from the parent. The child makes a temporary folder
    // of its own, but has to write to the parent's record for the parent to find the trial there.
    const char* given = std::getenv("VORLITH_TEST_SCENE_CRASH_RECORD");
    const std::filesystem::path record = given ? std::filesystem::path(given) : folder / "live-scenes.json";
    if (!given) ::setenv("VORLITH_TEST_SCENE_CRASH_RECORD", record.c_str(), 1);
    WallpaperItem item;
    // Fixed, so that both processes mean the same item.
    item.id = *Uuid::fromString("6A1C2F3E-58B4-4C2B-9D7E-1F0A2B3C4D5E");
    // This style starts the test program anew for the child instead of going on from a fork, which
    // is needed where other threads, such as the device's, may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Observed<std::set<Uuid>> held;
            LiveSceneGuard guard(guardOf(record, held));
            guard.launch();
            Scenes scenes;
            scenes.duringBuild = [](const SceneEngineBuild&) { std::abort(); };
            auto renderer = scenes.make("a");
            renderer->setOnTrialStarted([&guard, &item] { guard.trialStarted(item.id); });
            renderer->setPaused(false);
            scenes.pump([] { return false; });
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");

    ::unsetenv("VORLITH_TEST_SCENE_CRASH_RECORD");
    // Back in the parent: the record file is all that is left of the child's guard, so what `next`
    // knows comes from disk.
    Observed<std::set<Uuid>> held;
    LiveSceneGuard next(guardOf(record, held));
    next.launch();
    EXPECT_EQ(next.hold(item), LiveSceneGuard::Hold::suspected);
    // The launch has moved the interrupted trial from those being tried to those suspected, so it
    // is not taken for one still under way.
    EXPECT_TRUE(next.trials().trying.empty());
}

}  // namespace
}  // namespace vorlith
