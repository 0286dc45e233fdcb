// The engine with its standard services runs a scene's scripts in the JavaScriptCore host:
// what the scripts do at start, and frame after frame, reaches the engine's live values,
// texts, order and notes.

#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/frame/WESceneFrameTestSupport.h"
#include "scene/script/WESceneScriptHostSeam.h"
#include "testing/CaptureLogSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::Contains;
using ::testing::HasSubstr;

// The vector classes the prelude needs of the assets' base classes.
const char* const engineBaseClasses = R"(
globalThis.Vec2 = class Vec2 { constructor(x = 0, y = 0) { this.x = x; this.y = y; } };
globalThis.Vec3 = class Vec3 { constructor(x = 0, y = 0, z = 0) { this.x = x; this.y = y; this.z = z; } };
)";

nlohmann::json scripted(const std::string& source, const nlohmann::json& value) {
    return {{"script", source}, {"value", value}};
}

struct EngineWithScripts {
    SceneItem item;
    testing::CaptureLogSink log;  // the host's notes go to the log too

    explicit EngineWithScripts(const std::vector<nlohmann::json>& objects) {
        item.adjust = [](WESceneEngineCore::Arguments& a) {
            a.services = std::make_shared<WESceneServices>(WESceneServices::standard());
            a.scripts.randomSeed = 7;
        };
        item.asset("scripts/jsclasses/baseclasses.js", engineBaseClasses);
        item.scene(sceneJSON(objects));
    }
};

TEST(WESceneScriptEngine, TheEngineStartsARealScriptAndTakesWhatItChanged) {
    EngineWithScripts scene({
        {{"id", 1},
         {"name", "first"},
         {"alpha",
          scripted("export function init(value) { thisScene.sortLayer(thisLayer, 2); return value / 4; }", 1)}},
        {{"id", 2}, {"name", "second"}},
        {{"id", 3},
         {"name", "broken"},
         {"origin", scripted("export function init() { throw new Error('nope'); }", "1 2 3")}},
    });
    const auto engine = scene.item.load();
    const auto& r = engine->record();

    ASSERT_TRUE(r.scripts);
    EXPECT_NE(dynamic_cast<WESceneScriptHostSeam*>(r.scripts.get()), nullptr);
    EXPECT_FALSE(r.scripts->released);
    // Slot 8 × 0 + 3 is the first object's alpha: its base 1, then what init returned.
    EXPECT_EQ(r.live.bases[3][0], 1);
    EXPECT_EQ(r.live.numbers[3][0], 0.25);
    EXPECT_EQ(r.own[0].alpha, 0.25);
    // The third object's origin binding failed; its value stays the scene's.
    EXPECT_EQ(r.live.numbers[16], (std::array<double, 4>{1, 2, 3, 0}));
    EXPECT_THAT(r.diagnostics, Contains(HasSubstr("script binding 1: ")));
    EXPECT_THAT(r.diagnostics, Contains(HasSubstr("nope")));
    // The engine reads and writes the shared slot values through the seam, only as doubles.
    const auto values = r.scripts->pointer("vals", 4 * r.scripts->slotCount);
    ASSERT_TRUE(values);
    EXPECT_EQ((*values)[4 * 3], 0.25);
    EXPECT_FALSE(r.scripts->pointer("kinds", r.scripts->slotCount)) << "bytes are not doubles";
    EXPECT_FALSE(r.scripts->isOff);
    // The first object went to the end of the drawing order.
    EXPECT_EQ(r.interaction.rank, (std::vector<std::int64_t>{2, 0, 1}));
}

TEST(WESceneScriptEngine, BaseClassesWithoutTheVectorsLeaveTheSceneWithoutScripts) {
    const nlohmann::json object = {{"id", 1}, {"alpha", scripted("export function init() { return 0; }", 1)}};
    EngineWithScripts scene(std::vector<nlohmann::json>{object});
    scene.item.asset("scripts/jsclasses/baseclasses.js", "class Base {}");
    const auto engine = scene.item.load();
    EXPECT_FALSE(engine->record().scripts);
    EXPECT_THAT(engine->diagnostics(), Contains("scripts unavailable: baseclasses.js doesn't define Vec2 and Vec3"));
    EXPECT_EQ(engine->record().live.numbers.size(), 0u) << "without a host the layout stays empty";
}

// A scene drawn frame by frame whose scripts run in the JavaScriptCore host; the rest of
// the engine's subsystems are the fakes, whose text layout records the strings it lays out.
struct ScriptedFrames {
    testing::scene::FrameScene scene;
    testing::CaptureLogSink log;
    std::vector<std::string> laidOut;

    explicit ScriptedFrames(const std::vector<nlohmann::json>& objects) {
        scene.item.adjust = [](WESceneEngineCore::Arguments& a) {
            const WESceneEngineCore::Services standard = WESceneServices::standard();
            a.services->makeScripts = standard.makeScripts;
            a.services->transform = standard.transform;
            a.services->scriptLayout = standard.scriptLayout;
            a.services->startScripts = standard.startScripts;
            a.scripts.randomSeed = 7;
        };
        scene.item.asset("scripts/jsclasses/baseclasses.js", engineBaseClasses);
        scene.item.scene(sceneJSON(objects));
        for (std::size_t object = 0; object < objects.size(); ++object) {
            if (!objects[object].contains("text")) continue;
            auto text = std::make_shared<WESceneTextObject>();
            text->object = static_cast<std::int64_t>(object);
            scene.item.fake->plan.texts.push_back(text);
        }
        // The load lays texts out before the engine is handed over; frames are what count here.
        scene.item.fake->layOut = [this](WESceneTextObject& text) {
            if (scene.engine) laidOut.push_back(scene.engine->shownText(text).value_or("(none)"));
        };
        scene.load();
    }
    WESceneEngineCore::Record& record() { return scene.engine->record(); }
};

TEST(WESceneScriptEngine, AScriptSetsATextOverFramesAndEachNewStringIsLaidOut) {
    ScriptedFrames frames(
        std::vector<nlohmann::json>{{{"id", 1},
                                     {"text", scripted("export function update(value) {"
                                                       "  return 'second ' + Math.floor(engine.runtime) + '\\0cut'; }",
                                                       "start")}}});
    auto& r = frames.record();
    ASSERT_TRUE(r.scripts);
    ASSERT_EQ(r.texts.size(), 1u);

    for (const double time : {0.0, 0.5, 1.25, 2.5}) frames.scene.frame(time);
    // The text each frame shows, cut at the NUL the script wrote, laid out once per change.
    EXPECT_THAT(frames.laidOut, ::testing::ElementsAre("second 0", "second 1", "second 2"));
    EXPECT_EQ(frames.scene.engine->shownText(*r.texts[0]), "second 2");

    // Between frames the heartbeat asks for a frame only when the string changed.
    EXPECT_TRUE(frames.scene.driver->tickScripts(3.25));
    EXPECT_FALSE(frames.scene.driver->tickScripts(3.5));
    frames.scene.frame(3.5);
    EXPECT_EQ(frames.laidOut.back(), "second 3");
}

TEST(WESceneScriptEngine, ABindingThatThrowsGoesOnAndOneThatNeverReturnsStopsForGood) {
    const struct {
        const char* name;
        const char* source;
        const char* noted;
        bool stopped;
    } cases[] = {
        {"throws", "export function update(value) { if (engine.runtime >= 1) throw new Error('broken'); return 0.5; }",
         "broken", false},
        {"never returns", "export function update(value) { if (engine.runtime >= 1) for (;;) {} return 0.5; }",
         "stopped: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFrames frames(
            {{{"id", 1}, {"name", "spinner"}, {"alpha", scripted(c.source, 1)}}, {{"id", 2}, {"name", "still"}}});
        auto& r = frames.record();
        ASSERT_TRUE(r.scripts);
        frames.scene.frame(0);
        EXPECT_EQ(r.live.numbers[3][0], 0.5);  // the first object's alpha
        EXPECT_TRUE(frames.scene.engine->dependsOnTime()) << "an update hook keeps time moving";

        frames.scene.frame(1);
        const auto noted = [&] {
            return std::count_if(r.diagnostics.begin(), r.diagnostics.end(), [&](const std::string& line) {
                return line.starts_with("script binding 0: ") && line.find(c.noted) != std::string::npos;
            });
        };
        EXPECT_EQ(noted(), 1);
        EXPECT_EQ(r.scripts->failed.contains(0), c.stopped);
        EXPECT_EQ(frames.scene.engine->dependsOnTime(), !c.stopped) << "a stopped binding no longer moves time";

        // The next frame: the value stays as the binding left it; a stopped binding isn't run
        // again, so no further stop is counted.
        frames.scene.frame(2);
        EXPECT_EQ(r.live.numbers[3][0], 0.5);
        EXPECT_EQ(noted(), 1) << "the same line is noted once";
        EXPECT_FALSE(r.scripts->isOff);
        EXPECT_EQ(frames.scene.engine->dependsOnTime(), !c.stopped);
    }
}

}  // namespace
}  // namespace vorlith

namespace vorlith {
namespace {

// Media events reach the scripts through the host's dispatch: the inputs are those of the
// engine's present script time, and a hook that never returns is stopped, counted as a strike
// and fails its binding, once.
TEST(WESceneScriptEngine, MediaEventsAreDispatchedWithFreshInputsAndARunawayHookFails) {
    EngineWithScripts scene({
        {{"id", 1},
         {"name", "listener"},
         {"alpha", scripted("export function mediaPlaybackChanged(event) {"
                            " console.error('heard', engine.runtime, event.state); }",
                            1)}},
        {{"id", 2},
         {"name", "runaway"},
         {"alpha", scripted("export function mediaPlaybackChanged() { for (;;) {} }", 1)}},
    });
    const auto engine = scene.item.load();
    auto& r = engine->record();
    auto* seam = dynamic_cast<WESceneScriptHostSeam*>(r.scripts.get());
    ASSERT_NE(seam, nullptr);
    ASSERT_TRUE(engine->usesMedia());

    r.scriptTime = 5;  // as after frames up to 5 s of scene time
    WESceneMedia media;
    media.title = "One";
    media.playback = WESceneMedia::Playback::playing;
    engine->setMedia(media);
    EXPECT_THAT(r.diagnostics, Contains("script binding 0: heard 5 1")) << "the runtime of now, and playing";
    EXPECT_EQ(seam->host().strikes, 1);
    EXPECT_EQ(r.scripts->failed.at(1), "stopped: over 50 ms of CPU");
    EXPECT_EQ(std::count(r.diagnostics.begin(), r.diagnostics.end(), "script binding 1: stopped: over 50 ms of CPU"),
              1);

    media.playback = WESceneMedia::Playback::paused;
    engine->setMedia(media);
    EXPECT_THAT(r.diagnostics, Contains("script binding 0: heard 5 2"));
    EXPECT_EQ(seam->host().strikes, 1) << "the failed binding is not called again";
    EXPECT_FALSE(r.scripts->isOff);
}

}  // namespace
}  // namespace vorlith
