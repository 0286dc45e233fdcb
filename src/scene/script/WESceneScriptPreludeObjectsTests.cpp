// Sprite sheets, videos, sounds, particle systems and puppets' animation layers as scene
// scripts see them, driven through the real host and prelude by fixture scripts that
// report what they saw as the caption's text.

#include "scene/script/WESceneScriptHost.h"

#include "testing/CaptureLogSink.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

using Host = WESceneScriptHost;
using Json = nlohmann::json;

// The host gets this as its first argument; it puts two bare vector classes on the global object,
// with components that default to 0. They have no methods, so fixtures can't rely on vector
// arithmetic.
const std::string objectsBaseClasses = R"(
globalThis.Vec2 = class Vec2 { constructor(x = 0, y = 0) { this.x = x; this.y = y; } };
globalThis.Vec3 = class Vec3 { constructor(x = 0, y = 0, z = 0) { this.x = x; this.y = y; this.z = z; } };
)";

// Objects: 0 "picture" (an image with a timeline, a sprite sheet, a video and a puppet of
// two animation layers), 1 "caption" (a text), 2 "music" (a sound), 3 "sparks" (a particle
// system), 4 "mute" (a sound the engine doesn't play), 5 "dud" (a particle layer without a
// system), 6 "doll" (an image whose puppet scripts learn of later).
// Slots: 8 per object (0 … 55), the caption's twelve fields (56 … 67), then the extras below.
constexpr std::int64_t soundState = 68, soundVolume = 69, control = 70, particleLive = 71, instanceAlpha = 72,
                       instanceColor = 73, videoLoop = 74, idleBlend = 75, idleVisible = 76, waveBlend = 77,
                       waveVisible = 78, pictureSolid = 79, spareBlend = 80, spareVisible = 81;

// The setup document as a literal, so its numbers must agree with the slot constants and with the
// heads in ObjectScene. A puppet row reads playhead, name, fps, frames, mode, blend slot, visible
// slot; the video row holds playhead 2, 2 seconds, loop slot 74 and its objects. `mute` and `dud`
// are listed by kind but have no row under sounds or particles, which is what makes them
// unplayable.
const std::string objectsLayout = R"({"names":["picture","caption","music","sparks","mute","dud","doll"],
"kinds":["image","text","sound","particle","sound","particle","image"],"ids":[1,2,3,4,5,6,7],"slotObjects":7,
"images":[[0,64,32,"center"],[6,10,10,"center"]],"texts":[[1,"",56,"Sans","left","top","center"]],
"timelines":[[0,0,"spin",30,30,1]],
"sheets":[[1,0,[0.1,0.3,0.6]]],
"videos":[[2,2.0,74,[0]]],
"sounds":[[2,68,69,1,5.0]],
"particles":[[3,70,71,{"alpha":72,"colorn":73,"bogus":71}]],
"puppets":[[0,[[3,"idle",10,20,0,75,76],[4,"wave",10,10,2,77,78]]]],
"solids":[[0,79]],
"general":{},"scene":{"clearenabled":true},"userProperties":"{}"})";

// Holds a host, the setup it starts from and the output of its last tick. A test calls report()
// with a fixture, adjusts setup values, calls start(), then ticks with rising runtimes. Changes to
// the setup belong before start(); after it, values reach the scripts through the host.
struct ObjectScene {
    ObjectScene() {
        constexpr std::uint8_t number = 1, boolean = 2, vec2 = 3, vec3 = 4, vec4 = 5, degrees = 6;
        for (int object = 0; object < 7; ++object)
            for (std::uint8_t kind : {vec3, vec3, degrees, number, vec3, number, boolean, vec2}) add(kind);
        for (int field = 0; field < 12; ++field) add(number);
        // Fourteen kinds, in the order of the slot constants from soundState, 68, to spareVisible,
        // 81. A kind out of place would give the constants after it the wrong slot type.
        for (std::uint8_t kind : {vec4, number, vec4, number, number, vec3, boolean, number, boolean, number, boolean,
                                  boolean, number, boolean})
            add(kind);
        // Values start at 0 in add(), so without this the video would play once and not loop.
        setup.values[videoLoop] = {1, 0, 0, 0};
        setup.values[soundVolume] = {1, 0, 0, 0};
        setup.layout = objectsLayout;
        // Timeline, sheet and video play from 0; the puppet's layers too; 5 is a spare.
        setup.heads = {Host::Playhead{0, 0, 1, true}, Host::Playhead{0, 0, 1, true}, Host::Playhead{0, 0, 1, true},
                       Host::Playhead{0, 0, 1, true}, Host::Playhead{0, 0, 1, true}, Host::Playhead{}};
        setup.seed = 7;
        setup.canvas = {1920, 1080};
        inputs.outputSize = {800, 600};
    }
    void add(std::uint8_t kind) {
        setup.kinds.push_back(kind);
        setup.values.push_back({0, 0, 0, 0});
    }
    // The fixture: a module whose update returns what it reports, bound to the caption's text.
    void report(const std::string& source) {
        Host::Binding binding;
        binding.index = static_cast<std::int64_t>(setup.bindings.size());
        binding.object = 1;
        binding.prop = "text";
        // Taken before the source is appended, so it is the index the transformed source is about
        // to get in outputs.
        binding.source = static_cast<std::int64_t>(setup.outputs.size());
        setup.outputs.emplace_back(WEScriptTransform::transform(source));
        setup.bindings.push_back(binding);
    }
    Host& start() {
        host = std::make_unique<Host>(objectsBaseClasses, 67108864, false);
        host->start(setup, inputs, [] { return true; });
        // The message dereferences the first failure; gtest evaluates it only when the check
        // fails, so an empty map is not touched.
        EXPECT_TRUE(host->failed.empty()) << host->failed.begin()->second;
        return *host;
    }
    // One tick at `runtime`: what the fixture reported (a text written only when it changed),
    // and the changes.
    Json tick(double runtime) {
        // The step is measured from the previous tick's runtime, so it must be worked out before
        // that is overwritten: ticks at 1.5 and 2.1 give about 0.6.
        inputs.frametime = runtime - inputs.runtime;
        inputs.runtime = runtime;
        host->tick(inputs);
        // Empties the host's list as it is taken, so slot() and head() see this tick's changes and
        // none from before.
        changes = std::exchange(host->changes, {});
        for (const auto& change : changes)
            if (const auto* text = std::get_if<Host::TextChange>(&change)) reported = Json::parse(text->text);
        // Still the report of an earlier tick if the fixture returned the same string again.
        return reported;
    }
    // The values last written to a slot during the latest tick, or nothing if no change names it;
    // this is not a lookup of the slot's current value. A later write in the list replaces an
    // earlier one.
    std::optional<std::array<double, 4>> slot(std::int64_t index) const {
        std::optional<std::array<double, 4>> found;
        for (const auto& change : changes)
            if (const auto* written = std::get_if<Host::SlotChange>(&change); written && written->slot == index)
                found = written->values;
        return found;
    }
    // The last state the latest tick's changes hold for a playhead. Tests assert that it is
    // present first, as an empty optional must not be dereferenced.
    std::optional<Host::Playhead> head(std::int64_t index) const {
        std::optional<Host::Playhead> found;
        for (const auto& change : changes)
            if (const auto* moved = std::get_if<Host::HeadChange>(&change); moved && moved->head == index)
                found = moved->state;
        return found;
    }

    // Declared first and so destroyed last, which keeps the capture in place until the host is
    // gone.
    testing::CaptureLogSink log;
    Host::Setup setup;
    Host::Inputs inputs;
    std::unique_ptr<Host> host;
    std::vector<Host::Change> changes;
    Json reported;
};

// The fixture's helper: the error a call throws, as "Type: message", or "none".
const std::string thrown = R"(
function thrown(f) { try { f(); return 'none'; } catch (e) { return e.name + ': ' + e.message; } }
)";

TEST(WESceneScriptPreludeObjects, SpriteSheetsStepThroughTheirFrameEnds) {
    ObjectScene scene;
    scene.report(thrown + R"(
        let frame = 0;
        export function update() {
            frame++;
            const sheet = thisScene.getLayer('picture').getTextureAnimation();
            const out = { frame: sheet.getFrame(), count: sheet.frameCount, duration: sheet.duration,
                same: sheet === thisScene.getLayer('picture').getTextureAnimation(), join: sheet.join(),
                fps: sheet.fps, none: thisScene.getLayer('doll').getTextureAnimation() === undefined };
            if (frame === 1) sheet.setFrame(2);
            if (frame === 2) { sheet.setFrame(99); out.nan = thrown(() => sheet.setFrame(NaN)); }
            return JSON.stringify(out);
        }
    )");
    scene.start();
    Json seen = scene.tick(0.3);
    EXPECT_EQ(seen["frame"], 2) << "the first frame whose end is past 0.3 s";
    EXPECT_EQ(seen["count"], 3);
    EXPECT_EQ(seen["duration"], 0.6);
    EXPECT_EQ(seen["same"], true) << "one animation object per playhead";
    // join() gives undefined, and JSON.stringify drops undefined members, so the missing key
    // stands for the result. The fps check works the same way.
    EXPECT_FALSE(seen.contains("join"));
    EXPECT_FALSE(seen.contains("fps")) << "a sheet has no fps";
    EXPECT_EQ(seen["none"], true);
    ASSERT_TRUE(scene.head(1));
    EXPECT_EQ(scene.head(1)->anchorPosition, 0.3) << "frame 2 starts where frame 1 ends";

    seen = scene.tick(0.4);
    EXPECT_EQ(seen["frame"], 2);
    ASSERT_TRUE(scene.head(1));
    EXPECT_EQ(scene.head(1)->anchorPosition, 0.3) << "a frame past the end goes to the last frame";
    // NaN is ignored without an error, and the anchor checked above shows it left the position
    // alone.
    EXPECT_EQ(seen["nan"], "none");
}

// Follows one 2 second video through a loop, a seek and a switch to single play, counting how
// often its end is reported. Callbacks run before update in the same tick, so the tick that
// crosses the end already shows the new count.
TEST(WESceneScriptPreludeObjects, VideoTexturesReportTheirEndsAndRefuseMisuse) {
    ObjectScene scene;
    scene.report(thrown + R"(
        let frame = 0, ended = 0;
        export function update() {
            frame++;
            const video = thisScene.getLayer('picture').getVideoTexture();
            const timeline = thisScene.getLayer('picture').getAnimation('spin');
            const out = { time: video.getCurrentTime(), ended, loop: video.loop, duration: video.duration };
            if (frame === 1) {
                video.addEndedCallback(() => { ended++; });
                out.notFunction = thrown(() => video.addEndedCallback(5));
                for (let k = 0; k < 15; k++) video.addEndedCallback(() => {});
                out.seventeenth = thrown(() => video.addEndedCallback(() => {}));
                const getTime = Object.getPrototypeOf(video).getCurrentTime;
                out.onTimeline = thrown(() => getTime.call(timeline));
                out.onNothing = thrown(() => getTime.call({}));
                out.frameOfVideo = typeof video.getFrame;
                thrown(() => { Object.getPrototypeOf(video).getCurrentTime = () => 0; });
                out.polluted = video.getCurrentTime();
            }
            if (frame === 3) video.setCurrentTime(0);
            if (frame === 5) video.loop = false;
            return JSON.stringify(out);
        }
    )");
    scene.start();
    Json seen = scene.tick(1.5);
    EXPECT_EQ(seen["time"], 1.5);
    EXPECT_EQ(seen["loop"], true);
    EXPECT_EQ(seen["duration"], 2.0);
    EXPECT_EQ(seen["notFunction"], "TypeError: not a function");
    // The first callback and 15 more fill the limit of 16. The refused 5 took no place, or the
    // last of those 15 would have thrown.
    EXPECT_EQ(seen["seventeenth"], "RangeError: over 16 ended callbacks");
    EXPECT_EQ(seen["onTimeline"], "TypeError: not a video texture");
    EXPECT_EQ(seen["onNothing"], "TypeError: not an animation");
    EXPECT_EQ(seen["frameOfVideo"], "undefined");
    EXPECT_EQ(seen["polluted"], 1.5) << "the prototype is frozen";

    seen = scene.tick(2.1);  // wrapped round to 0.1 since the last tick
    EXPECT_EQ(seen["ended"], 1);
    seen = scene.tick(2.5);  // sought back to 0 in this tick's update
    EXPECT_EQ(seen["ended"], 1);
    seen = scene.tick(2.6);
    // The position fell from 0.5 to 0.1, which looks like a wrap, yet the count must stay because
    // a script moved it.
    EXPECT_EQ(seen["ended"], 1) << "the seek is no loop's end";
    EXPECT_NEAR(seen["time"].get<double>(), 0.1, 1e-9);

    // The video stands at 0.2 when looping is switched off. By the tick at 5.0 it would have
    // reached 2.5, so it is held at its duration of 2.0. The fixture reads `loop` before it writes
    // it, hence the new value shows up one tick later.
    seen = scene.tick(2.7);
    ASSERT_TRUE(scene.slot(videoLoop));
    EXPECT_EQ((*scene.slot(videoLoop))[0], 0) << "the loop slot written";
    ASSERT_TRUE(scene.head(2)) << "the playhead re-anchored before the loop changed";
    seen = scene.tick(5.0);
    EXPECT_EQ(seen["loop"], false);
    EXPECT_EQ(seen["time"], 2.0) << "played once, it holds at its end";
    EXPECT_EQ(seen["ended"], 2) << "reaching the end of a single video ends it once";
    EXPECT_EQ(scene.tick(6.0)["ended"], 2);
}

// The state slot pairs a mode with a count of starts: 1 is playing, 2 paused, 0 stopped. The count
// lets a second play() be told from the first although both leave the mode at 1, as {1, 1} becomes
// {1, 2}.
TEST(WESceneScriptPreludeObjects, SoundsCountStartsAndEndSinglePlaylistsInSceneTime) {
    ObjectScene scene;
    scene.report(thrown + R"(
        let frame = 0;
        export function update() {
            frame++;
            const music = thisScene.getLayer('music'), mute = thisScene.getLayer('mute');
            if (frame === 1) music.play();
            if (frame === 3) music.play();
            if (frame === 4) { music.pause(); music.volume = 0.5; }
            if (frame === 5) music.stop();
            mute.play();
            return JSON.stringify({ playing: music.isPlaying(), volume: music.volume,
                mute: [mute.isPlaying(), mute.volume], alone: thrown(() => music.play.call(null)) });
        }
    )");
    scene.start();
    Json seen = scene.tick(1.0);
    EXPECT_EQ(seen["playing"], true);
    EXPECT_EQ(seen["mute"], Json::array({false, 0}));
    EXPECT_EQ(seen["alone"], "TypeError: not a layer");
    EXPECT_EQ(scene.slot(soundState), (std::array<double, 4>{1, 1, 0, 0}));

    // Started at 1.0 with a length of 5 s, it ended at 6.0. The test sets no slot to say so; the
    // end follows from scene time.
    seen = scene.tick(6.1);  // a single playlist of 5 s, played from 1.0
    EXPECT_EQ(seen["playing"], false);
    seen = scene.tick(6.2);
    EXPECT_EQ(seen["playing"], true) << "play() starts the finished playlist again";
    EXPECT_EQ(scene.slot(soundState), (std::array<double, 4>{1, 2, 0, 0}));
    seen = scene.tick(6.3);
    EXPECT_EQ(seen["playing"], false);
    EXPECT_EQ(seen["volume"], 0.5);
    EXPECT_EQ((*scene.slot(soundState))[0], 2) << "paused";
    EXPECT_EQ((*scene.slot(soundVolume))[0], 0.5);
    scene.tick(6.4);
    EXPECT_EQ((*scene.slot(soundState))[0], 0) << "stopped";
}

// A play() or stop() in the current tick counts at once; in later ticks the live slot, which the
// engine sets, decides whether a started system is playing.
TEST(WESceneScriptPreludeObjects, ParticleSystemsTakeControlsWithinBounds) {
    ObjectScene scene;
    scene.report(thrown + R"(
        let frame = 0;
        export function update() {
            frame++;
            const sparks = thisScene.getLayer('sparks'), dud = thisScene.getLayer('dud');
            const out = {};
            if (frame === 1) {
                sparks.emitParticles(250000);
                sparks.emitParticles(0);
                sparks.emitParticles(-3);
                sparks.emitParticles(NaN);
                sparks.emitParticles();
                sparks.play();
                out.playingAtOnce = sparks.isPlaying();
                sparks.instance.alpha = 0.25;
                out.keys = Object.keys(sparks.instance);
                thrown(() => { sparks.instance.extra = 1; });
                out.frozen = 'extra' in sparks.instance;
                dud.play();
                dud.emitParticles(5);
                out.dud = [dud.isPlaying(), dud.instance === undefined];
            }
            if (frame === 4) sparks.stop();
            out.playing = sparks.isPlaying();
            return JSON.stringify(out);
        }
    )");
    scene.start();
    Json seen = scene.tick(0.1);
    // The third number adds up the requests, 100000 + 1, so several calls in one tick are not
    // lost.
    EXPECT_EQ(scene.slot(control), (std::array<double, 4>{1, 0, 100001, 1}))
        << "250000 asks for 100000, nothing for 0, -3 or NaN, 1 for no count";
    EXPECT_EQ(seen["playingAtOnce"], true) << "played in this entry";
    // `bogus` has a slot in the layout but is no known field, so it must not appear.
    EXPECT_EQ(seen["keys"], Json::array({"alpha", "colorn"})) << "only the override names the system knows";
    EXPECT_EQ(seen["frozen"], false);
    EXPECT_EQ(seen["dud"], Json::array({false, true}));
    EXPECT_EQ((*scene.slot(instanceAlpha))[0], 0.25);

    seen = scene.tick(0.2);
    EXPECT_EQ(seen["playing"], false) << "the host says it holds no particles";
    scene.host->setSlot(particleLive, {1, 0, 0, 0});
    EXPECT_EQ(scene.tick(0.3)["playing"], true) << "the host says it emits";
    seen = scene.tick(0.4);
    EXPECT_EQ(seen["playing"], false) << "stopped";
    // stop() clears the first number and raises the second, while the sum of requested particles
    // stays at 100001.
    EXPECT_EQ(scene.slot(control), (std::array<double, 4>{0, 1, 100001, 1}));
}

// The fixture finds the layer `wave` once and keeps it, so identity, slot writes and validity
// after destruction are tested on one object. Reads come before writes in the first update, so its
// report shows the setup's 0.9 and true, and the writes appear as slot changes.
TEST(WESceneScriptPreludeObjects, PuppetLayersAreAnimationsWithBlendAndVisibleSlots) {
    ObjectScene scene;
    scene.report(thrown + R"(
        let frame = 0, picture, doll, wave;
        export function update() {
            frame++;
            if (frame === 1) {
                picture = thisScene.getLayer('picture');
                doll = thisScene.getLayer('doll');
                wave = picture.getAnimationLayer('wave');
            }
            const out = { count: picture.getAnimationLayerCount(), same: wave === picture.getAnimationLayer(1),
                outOfRange: picture.getAnimationLayer(2) === undefined, half: picture.getAnimationLayer(0.5) === undefined,
                name: wave.name, frames: wave.frameCount, blend: wave.blend, visible: wave.visible,
                scene: thisScene.getAnimation('idle') === undefined, valid: engine.isObjectValid(wave),
                solid: picture.solid, doll: doll.getAnimationLayerCount() };
            if (frame === 1) {
                wave.blend = 0.5;
                wave.visible = false;
                picture.solid = false;
                out.bones = thrown(() => picture.getBoneCount());
                out.ended = thrown(() => wave.addEndedCallback(() => {}));
                out.forged = thrown(() => Object.create(Object.getPrototypeOf(wave)).getFrame());
            }
            if (frame === 2) {
                const spare = doll.getAnimationLayer('blink');
                out.spare = [spare.name, spare.fps, spare.frameCount, spare.blend];
                spare.blend = 0.75;
                thisScene.destroyLayer('picture');
            }
            return JSON.stringify(out);
        }
    )");
    scene.setup.values[idleBlend] = {1, 0, 0, 0};
    scene.setup.values[waveBlend] = {0.9, 0, 0, 0};
    scene.setup.values[waveVisible] = {1, 0, 0, 0};
    scene.setup.values[pictureSolid] = {1, 0, 0, 0};
    Host& host = scene.start();
    Json seen = scene.tick(0.1);
    EXPECT_EQ(seen["count"], 2);
    EXPECT_EQ(seen["same"], true);
    EXPECT_EQ(seen["outOfRange"], true);
    EXPECT_EQ(seen["half"], true);
    EXPECT_EQ(seen["name"], "wave");
    EXPECT_EQ(seen["frames"], 10);
    EXPECT_EQ(seen["blend"], 0.9);
    EXPECT_EQ(seen["visible"], true);
    EXPECT_EQ(seen["scene"], true) << "the scene's animations leave puppet layers aside";
    EXPECT_EQ(seen["valid"], true);
    EXPECT_EQ(seen["solid"], true);
    // `doll` has no puppet row in the layout, so it counts 0 layers until the engine sends one.
    EXPECT_EQ(seen["doll"], 0);
    EXPECT_EQ(seen["bones"], "TypeError: getBoneCount isn't supported by Vorlith yet");
    EXPECT_EQ(seen["ended"], "TypeError: IAnimationLayer.addEndedCallback isn't supported by Vorlith yet");
    // An object made from the right prototype is still refused, so being an animation isn't a
    // matter of prototype alone.
    EXPECT_EQ(seen["forged"], "TypeError: not an animation");
    EXPECT_EQ((*scene.slot(waveBlend))[0], 0.5);
    EXPECT_EQ((*scene.slot(waveVisible))[0], 0);
    EXPECT_EQ((*scene.slot(pictureSolid))[0], 0) << "the solid slot, not the prelude's flag";

    // The engine tells the scripts of a puppet a script made: object 6, spare playhead 5.
    host.engineCall("puppets", {std::string(R"([[6,[[5,"blink",24,12,0,80,81]]]])")});
    // Text that doesn't parse must be dropped without undoing the call before it; the next report
    // still counts one layer.
    host.engineCall("puppets", {std::string("not json")});
    seen = scene.tick(0.2);
    EXPECT_EQ(seen["doll"], 1);
    EXPECT_EQ(seen["spare"], Json::array({"blink", 24, 12, 0}));
    EXPECT_EQ((*scene.slot(spareBlend))[0], 0.75);
    seen = scene.tick(0.3);
    // The picture was destroyed late in the previous update, after `valid` had been read, so the
    // loss shows here. The kept objects can still be queried without an error.
    EXPECT_EQ(seen["valid"], false) << "its layer was destroyed";
}

}  // namespace
}  // namespace vorlith
