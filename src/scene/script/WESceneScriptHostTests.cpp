/*
 * Feeds short JavaScript snippets to a Host and compares what it reports: slot, text, order and
 * failure changes, notes, and the per-binding state. Typically a ScriptScene collects bindings
 * through bind, start loads them, and take or tick hands back the changes made since the last
 * collection. Bindings are numbered from 0 in bind order, and that number is the key in hooks,
 * failed, retired, runs and the "script binding N" notes, so inserting a bind ahead of others
 * shifts the expectations. Times given to tick are seconds and drive the timers, pauses and the
 * logging limit. Script results are often sums of distinct powers of ten, so that a wrong total
 * shows which part went missing.
 */
#include "scene/script/WESceneScriptHost.h"

#include "scene/script/WESceneScriptHostTestSupport.h"
#include "scene/script/WESceneScriptSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlith {
namespace {

using namespace testing::scripts;

// MARK: - Creation

TEST(WESceneScriptHostTests, TheSupportCheckFindsAWorkingTimeLimit) {
    EXPECT_TRUE(std::holds_alternative<WESceneScriptSupport::Available>(WESceneScriptSupport::status()));
}

TEST(WESceneScriptHostTests, CreationFailsPlainlyWithBadBaseClasses) {
    struct Case {
        std::string baseClasses;
        std::string description;
    };
    // The four ways a set of base classes can be unusable: it runs but leaves a class undefined,
    // it throws an Error, it throws a plain string, or it never ends. A thrown string is quoted in
    // the description, while an Error object is reported just as "an error". The endless loop ends
    // through the 250 ms CPU limit, so this test takes at least that long.
    const Case cases[] = {
        {"globalThis.Vec2 = function () {};", "baseclasses.js doesn't define Vec2 and Vec3"},
        {"throw new Error('broken');", "baseclasses.js doesn't load: an error"},
        {"throw 'plain';", "baseclasses.js doesn't load: plain"},
        {"for (;;) {}", "baseclasses.js doesn't load: over 250 ms of CPU"},
    };
    for (const Case& c : cases) {
        try {
            Host host(c.baseClasses, 67108864, false);
            // Reached when the constructor returns normally. Without this line a Host that
            // accepted bad base classes would pass the test unnoticed, because the comparison sits
            // in the catch block.
            ADD_FAILURE() << c.baseClasses;
        } catch (const Host::Unavailable& failure) {
            EXPECT_EQ(failure.description(), c.description);
        }
    }
}

// MARK: - The prelude's entries

TEST(WESceneScriptHostTests, EveryHookOfABindingRunsThroughItsEntry) {
    ScriptScene scene;
    // The JSON passed to bind overrides the script's declared defaults: gain becomes 2 instead of
    // 1, and the string "1 2 3" must arrive as a real Vec3, since tint was declared as one. The
    // hooks store what they receive in module variables, and update turns that into a number.
    scene.bind(0, 3, R"(
        export var scriptProperties = { gain: 1, tint: new Vec3(0, 0, 0), untouched: 5 };
        let settings = '', props = '';
        export function init(value) { return 0.25; }
        export function applyUserProperties(changed) { props = Object.keys(changed).join(','); }
        export function applyGeneralSettings(general) { settings = general.language; }
        export function resizeScreen(size) { thisLayer.scale = new Vec3(size.x, size.y, 1); }
        export function update(value) {
            const tint = scriptProperties.tint;
            return value + scriptProperties.gain + (settings === 'zh-cn' ? 100 : 0) + (props === 'speed' ? 1000 : 0)
                + (tint instanceof Vec3 && tint.y === 2 ? 10000 : 0);
        }
    )",
               "", R"({"gain":2,"tint":"1 2 3","extra":9})");
    scene.setup.language = "zh-cn";
    Host& host = scene.start();
    auto changes = scene.take();
    EXPECT_EQ(slotValue(changes, 3), 0.25) << "init's result is written back";
    // One bit per exported hook: five functions are exported here, so five bits are set.
    EXPECT_EQ(host.hooks[0], 1 + 2 + 4 + 8 + 16);
    EXPECT_TRUE(host.isTicking());

    changes = scene.tick(0.1);
    // update receives the 0.25 that init wrote to the slot, then adds gain 2, 100 for the
    // language, 1000 for the changed user property and 10000 for tint, which makes 11102.25. The
    // sum holds only if the two settings hooks ran before this first update.
    EXPECT_EQ(slotValue(changes, 3), 0.25 + 2 + 100 + 1000 + 10000);

    scene.inputs.outputSize = {1024, 768};
    // The new size must be in the inputs before this call, which runs the resize hook at once,
    // outside a tick. update doesn't run here, so the single slot change collected below is the
    // scale the hook wrote, with the unused fourth component at 0.
    host.resized(scene.inputs);
    changes = scene.take();
    ASSERT_EQ(only<Host::SlotChange>(changes).size(), 1u);
    EXPECT_EQ(only<Host::SlotChange>(changes)[0], (Host::SlotChange{1, {1024, 768, 1, 0}}));
    EXPECT_TRUE(host.notes.empty()) << host.notes.front();
}

TEST(WESceneScriptHostTests, TextsStringsOrderAndDestructionBecomeChanges) {
    ScriptScene scene;
    scene.bind(1, -1, "export function update(text) { return text + '!'; }", "text");
    // This is binding 1, on object 0; bindings 0 and 2 sit on object 1, the caption that gets
    // destroyed. Frame 1 moves the caption three times to check that the moves are merged into one
    // order change holding the final order, {1, 0}, and not reported one by one.
    scene.bind(0, 3, R"(
        let frame = 0;
        export function update() {
            frame++;
            const caption = thisScene.getLayer('caption');
            if (frame === 1) {
                caption.font = 'Serif';
                thisScene.sortLayer(caption, 0);
                thisScene.sortLayer(caption, 1);
                thisScene.sortLayer(caption, 0);
            }
            if (frame === 2) thisScene.destroyLayer('caption');
            return engine.isObjectValid(caption) ? 1 : 0;
        }
    )");
    scene.bind(1, 5, "export function destroy() { console.error('gone'); } export function update() { return 3; }");
    Host& host = scene.start();
    auto changes = scene.tick(0.1);
    EXPECT_EQ(only<Host::TextChange>(changes), (std::vector<Host::TextChange>{{1, "hello!"}}));
    EXPECT_EQ(only<Host::StringChange>(changes), (std::vector<Host::StringChange>{{1, "font", "Serif"}}));
    EXPECT_EQ(only<Host::OrderChange>(changes), (std::vector<Host::OrderChange>{{{1, 0}}}));

    changes = scene.tick(0.2);
    EXPECT_EQ(only<Host::DestroyedChange>(changes), (std::vector<Host::DestroyedChange>{{1}}));
    EXPECT_TRUE(noted(host, "script binding 2: gone")) << "the destroy hook ran after the updates";
    // Destroying object 1 retires both of its bindings, the text one and the one with the destroy
    // hook. Binding 1 made the call but belongs to object 0, so it keeps running.
    EXPECT_EQ(host.retired, (std::set<std::int64_t>{0, 2}));
    EXPECT_FALSE(host.runs(2));
    EXPECT_TRUE(host.runs(1));
    changes = scene.tick(0.3);
    // A result equal to the one before isn't reported again, so finding 0 here also means that the
    // tick that called destroyLayer still returned 1.
    EXPECT_EQ(slotValue(changes, 3), 0) << "the destroyed layer is no longer valid";
}

TEST(WESceneScriptHostTests, EventsReachTheHooksOfTheirObject) {
    ScriptScene scene;
    scene.bind(0, 3, R"(
        let total = 0;
        export function cursorDown(event) { total += event.worldPosition.x + (input.cursorLeftDown ? 10 : 0); }
        export function cursorClick(event) { total += event.hitBox === 'bone' ? 100 : 0; }
        export function animationEvent(event, value) { total += event.frame * 1000; }
        export function mediaPlaybackChanged(event) { total += event.state * 10000; }
        export function mediaThumbnailChanged(event) { total += event.primaryColor.z * 100000; }
        export function update() { return total; }
    )");
    Host& host = scene.start();
    EXPECT_EQ(host.hooks[0], 1 + 32 + 64 + 128 + 512 + 2048);
    // The argument is a hook bit, and the answer is the set of objects with a binding that exports
    // that hook. Object 1 has no script here and so isn't listed.
    EXPECT_EQ(host.objects(32), (std::set<std::int64_t>{0}));
    EXPECT_TRUE(host.takesMedia());
    EXPECT_EQ(host.countMediaHooks(), 2);
    // Events come as JSON rows: media events, then cursor events, then animation events. In a
    // cursor row the first item is the kind (3 down, 5 click) and the second the object. The third
    // row is addressed to object 1, which has no script, so it must add nothing to the total.
    host.dispatch(R"([[1,{"state":2}],[3,{"primaryColor":[0,0,1]}]])",
                  R"([[3,0,5,6,1,1,50,60,1,null],[5,0,5,6,1,1,50,60,0,"bone"],[3,1,0,0,0,0,0,0,0,null]])",
                  R"([[0,"step",3]])", scene.inputs);
    scene.take();
    // The hooks only add to a module variable, which update then returns: 5 for the position and
    // 10 for the held button, 100 for the hit box, 3 * 1000 for the frame, 2 * 10000 for the
    // playback state and 1 * 100000 for the colour, together 123115.
    EXPECT_EQ(slotValue(scene.tick(0.1), 3), 5 + 10 + 100 + 3000 + 20000 + 100000);
}

TEST(WESceneScriptHostTests, TimersAudioAndTheSandboxedClockWork) {
    const auto run = [](std::vector<double>& randoms) {
        ScriptScene scene;
        scene.bind(0, 3, R"(
            const bands = engine.registerAudioBuffers(20);
            let fired = 0, started = false;
            export function update() {
                if (!started) {
                    started = true;
                    engine.setTimeout(() => { fired += 1; }, 150);
                    engine.setInterval(() => { fired += 10; }, 0);
                }
                return fired + (bands.left.length === 32 && bands.average[1] === 0.375 ? 1000 : 0);
            }
            export function init() {
                return (Date.now() === 1.7e12 && new Date().getTime() === 1.7e12 ? 1 : 0) +
                       (Math.random() === Math.random() ? 0 : 2) + (typeof WebAssembly === 'undefined' ? 4 : 0);
            }
        )");
        // A second script that draws one random number per tick. Its first value is kept for each
        // run, so the two runs, which make the same calls in the same order, can be compared.
        scene.bind(0, 5, "export function update() { return Math.random(); }");
        Host& host = scene.start();
        // The sum of 1 for the fixed clock, 2 for two draws of Math.random that differ, and 4 for
        // the absent WebAssembly.
        EXPECT_EQ(slotValue(scene.take(), 3), 7);
        EXPECT_TRUE(host.registersAudio);
        // The script asks for 20 bands and gets arrays of 32. With 0.5 on the left and 0.25 on the
        // right, each average is 0.375, a value that floating point holds exactly, so the script
        // can compare with ===.
        host.setAudio({std::vector<float>(128, 0), std::vector<float>(32, 0.5f), std::vector<float>(32, 0.25f)});
        auto changes = scene.tick(0.1);
        // The first update sets the timers, so nothing has fired yet. At 0.2 only 100 ms have
        // passed: the interval adds 10 and the 150 ms timeout waits. At 0.3 both fire and give 21.
        // The timeout's 1 shows in that same tick, so due timers run before the updates.
        EXPECT_EQ(slotValue(changes, 3), 1000);
        randoms.push_back(*slotValue(changes, 5));
        EXPECT_EQ(slotValue(scene.tick(0.2), 3), 1010);
        EXPECT_EQ(slotValue(scene.tick(0.3), 3), 1021) << "the timeout fired once, the interval every tick";
        EXPECT_TRUE(host.timersWaiting);
    };
    std::vector<double> randoms;
    run(randoms);
    run(randoms);
    ASSERT_EQ(randoms.size(), 2u);
    EXPECT_EQ(randoms[0], randoms[1]) << "the same seed gives the same sequence";
}

TEST(WESceneScriptHostTests, LayersMadeByScriptsGoThroughTheEngine) {
    ScriptScene scene;
    scene.bind(0, 3, R"(
        let made;
        export function update() {
            if (!made) made = thisScene.createLayer({ image: 'models/a.json', origin: new Vec3(1, 2, 3) });
            const config = thisScene.getInitialLayerConfig(made);
            return made.name === 'made' && config.from === 2 && thisLayer.size.x === 640 ? 1 : 0;
        }
    )");
    ScriptScene& s = scene;
    // The host is built by hand because the two callbacks below have to be set before start is
    // called.
    s.host = std::make_unique<Host>(testBaseClasses, 67108864, false);
    std::string received;
    // Stands in for the engine: it receives the script's description as JSON, with the Vec3
    // written as "1 2 3", and answers with the new layer's data. The index 2 in the answer becomes
    // the layer's identity, which layerConfig gets back later and echoes as from.
    s.host->createLayer = [&](const std::string& json) {
        received = json;
        return std::string(R"({"index":2,"name":"made","kind":"image","id":99,"size":[4,4],"alignment":"center"})");
    };
    s.host->layerConfig = [](std::int64_t object) { return "{\"from\":" + std::to_string(object) + "}"; };
    s.host->start(s.setup, s.inputs, [] { return true; });
    EXPECT_EQ(slotValue(s.tick(0.1), 3), 1);
    EXPECT_EQ(received, R"({"image":"models/a.json","origin":"1 2 3"})");
}

TEST(WESceneScriptHostTests, ModulesLoadThroughTheTransform) {
    ScriptScene scene;
    scene.setup.modules = {
        {"wemath", "import { twice } from 'wevector';\nexport function add(a, b) { return twice(a) + b; }"},
        {"wevector", "export function twice(a) { return 2 * a; }"},
        {"wecolor", "import 'wecolor2';"}};
    // The script asks for WEMath while the module is registered as wemath, so names are matched
    // without regard to case. wemath itself imports wevector, so a nested import is covered too:
    // add(1, 2) is twice(1) + 2, which is 4.
    scene.bind(0, 3, "import * as WEMath from 'WEMath';\nexport function update() { return WEMath.add(1, 2); }");
    scene.bind(0, 5, "import x from 'fs';\nexport function update() { return 1; }");
    // wecolor exists, but its own import doesn't. The failure names wecolor, the module this
    // script asked for, and not the missing wecolor2.
    scene.bind(0, 6, "import 'wecolor';\nexport function update() { return 1; }");
    // Two different kinds of syntax error follow. Here a bracket stays open, which is reported
    // with its line in the script; in the next script the brackets balance, so the error appears
    // when the engine compiles it, and no line is given.
    scene.bind(0, 7, "export function update() { return 1; }\nexport function broken( {");
    scene.bind(0, 7, "export function update() { return 1 +; }");
    scene.bind(0, 7, "engine.setTimeout(() => {}, 10);");
    Host& host = scene.start();
    EXPECT_EQ(host.failed[1], "doesn't load: module fs isn't available");
    EXPECT_EQ(host.failed[2], "doesn't load: module wecolor isn't available");
    EXPECT_EQ(host.failed[3], "doesn't load: line 2: brackets don't balance");
    EXPECT_EQ(host.failed[4], "doesn't load: the script doesn't compile");
    EXPECT_TRUE(host.failed[5].starts_with("doesn't load: Error: timers cannot be set from the global scope"))
        << host.failed[5];
    EXPECT_EQ(slotValue(scene.tick(0.1), 3), 4);
}

// MARK: - Hostile scripts

TEST(WESceneScriptHostTests, AnEndlessUpdateIsStoppedAndTheOthersGoOn) {
    ScriptScene scene;
    scene.bind(0, 3, "export function update() { for (;;) {} }");
    // This has to be bound after the endless script. A stop ends the whole tick, so the counter
    // misses the first one and starts at 1 in the second.
    scene.bind(0, 5, "let n = 0; export function update() { return ++n; }");
    Host& host = scene.start();
    auto changes = scene.tick(0.1);
    EXPECT_EQ(only<Host::FailedChange>(changes), (std::vector<Host::FailedChange>{{0, "stopped: over 50 ms of CPU"}}));
    EXPECT_EQ(host.strikes, 1);
    EXPECT_EQ(slotValue(scene.tick(0.2), 5), 1) << "the stopped tick's updates after the loop never ran";
    EXPECT_EQ(slotValue(scene.tick(0.3), 5), 2);
    EXPECT_FALSE(host.isOff);
}

TEST(WESceneScriptHostTests, ThreeStopsTurnScriptsOff) {
    ScriptScene scene;
    for (int k = 0; k < 3; ++k) scene.bind(0, 3, "export function update() { for (;;) {} }");
    scene.bind(0, 5, "let n = 0; export function update() { return ++n; }");
    Host& host = scene.start();
    // Each tick stops at one looping binding, which then fails and isn't called again, so three
    // ticks are needed to reach the third strike. The counter behind them never gets a turn, yet
    // it ends up as failed too, with "scripts off".
    for (double t : {0.1, 0.2, 0.3}) scene.tick(t);
    EXPECT_TRUE(host.isOff);
    EXPECT_TRUE(noted(host, "scripts off: stopped 3 times"));
    EXPECT_EQ(host.failed[3], "scripts off");
    EXPECT_TRUE(scene.tick(0.4).empty());
    EXPECT_FALSE(host.isTicking());
}

TEST(WESceneScriptHostTests, ALoopAtTheTopLevelIsStoppedAtLoad) {
    ScriptScene scene;
    scene.bind(0, 3, "for (;;) {}");
    scene.bind(0, 5, "export function init() { return 4; }");
    Host& host = scene.start();
    EXPECT_EQ(host.failed[0], "stopped: over 250 ms of CPU");
    // Loading goes on past a stopped binding, unlike a tick, which ends at the stop. The next
    // script's init has run and its result is waiting here.
    EXPECT_EQ(slotValue(scene.take(), 5), 4);
}

TEST(WESceneScriptHostTests, RecursionAndAllocationsAreRefused) {
    ScriptScene scene;
    // The sizes lie just over the limit: 8388609 doubles are 67108872 bytes, 8 more than 64 MB,
    // and the ArrayBuffer is one byte over. The other lines check that ordinary use still works: a
    // small array is allocated, a call without new gives the usual message, and an array can be
    // built from a list. The six checks add up to 1111110.
    scene.bind(0, 3, R"(
        export function update() {
            let caught = 0;
            try { new Float64Array(8388609); } catch (e) { caught += e.message === 'over 64 MB at once' ? 10 : 0; }
            try { new Float64Array(1024).length === 1024 && (caught += 100); } catch (e) {}
            try { 'ab'.repeat(16777217); } catch (e) { caught += e instanceof RangeError ? 1000 : 0; }
            try { new ArrayBuffer(67108865); } catch (e) { caught += 10000; }
            try { Float64Array(3); } catch (e) { caught += e.message === "Constructor Float64Array requires 'new'" ? 100000 : 0; }
            try { new Uint8Array([1, 2, 3]).length === 3 && (caught += 1000000); } catch (e) {}
            return caught;
        }
    )");
    scene.bind(0, 5, R"(
        function deep(n) { return deep(n + 1) + 1; }
        export function update() { try { deep(0); } catch (e) { return e instanceof RangeError ? 1 : 2; } }
    )");
    scene.bind(0, 6, "let n = 0; export function update() { return ++n; }");
    Host& host = scene.start();
    const auto changes = scene.tick(0.1);
    EXPECT_EQ(slotValue(changes, 3), 1111110);
    // Which limit is reached first depends on the machine's speed: the 50 ms for a tick or the
    // engine's stack. Both outcomes are accepted, and neither may turn scripts off, since at most
    // one strike is counted.
    if (host.failed.contains(1))
        EXPECT_EQ(host.failed[1], "stopped: over 50 ms of CPU");
    else
        EXPECT_EQ(slotValue(changes, 5), 1) << "the engine's own stack limit ended the recursion";
    EXPECT_FALSE(host.isOff);
}

// The engine's own stack limit ends a deep recursion with a RangeError, which the script
// catches; the host's later ticks run and report normally. (A test of this was disabled once
// for silent later ticks; those were the test's own: it counted into a Boolean slot, which
// holds 1 for any count.) The recursion runs in `init`, under the load's 250 ms a call: in the
// interpreter, some 45,000 calls to the limit take about as long as a tick's 50 ms.
TEST(WESceneScriptHostTests, TheOthersRunOnAfterAStackOverflow) {
    ScriptScene scene;
    scene.bind(0, 5, R"(
        function deep(n) { return deep(n + 1) + 1; }
        export function init() { try { deep(0); } catch (e) { return e instanceof RangeError ? 1 : 2; } }
        export function update() { return 3; }
    )");
    scene.bind(0, 3, "let n = 0; export function update() { return ++n; }");
    Host& host = scene.start();
    EXPECT_EQ(describe(scene.take()), (std::vector<std::string>{"slot 5 = 1 0 0 0"}));
    EXPECT_EQ(describe(scene.tick(0.1)), (std::vector<std::string>{"slot 5 = 3 0 0 0", "slot 3 = 1 0 0 0"}));
    // Binding 0 returned 3 again, which is what slot 5 already holds, so no change is reported for
    // it. Comparing the full description instead of one slot makes an unexpected extra change fail
    // the test.
    EXPECT_EQ(describe(scene.tick(0.2)), (std::vector<std::string>{"slot 3 = 2 0 0 0"}));
    EXPECT_EQ(describe(scene.tick(0.3)), (std::vector<std::string>{"slot 3 = 3 0 0 0"}));
    EXPECT_TRUE(host.failed.empty()) << host.failed.begin()->second;
    EXPECT_TRUE(host.notes.empty());
}

TEST(WESceneScriptHostTests, MemoryGrowthIsStoppedAndTheHostStaysUsable) {
    // Three kinds of growth: typed arrays of 8 MB each, ordinary arrays of 65536 numbers, and a
    // string that doubles on each pass. The keep arrays hold on to everything, so garbage
    // collection can't free it.
    for (
        const char* grower :
        {"const keep = []; export function update() { for (;;) keep.push(new Float64Array(1 << 20).fill(1)); }",
         "const keep = []; export function update() { for (;;) keep.push(new Array(1 << 16).fill(0.5)); }",
         "let s = 'x'; const keep = []; export function update() { for (;;) { s = s + s + '.'; keep.push(s.slice(1)); } }"}) {
        ScriptScene scene;
        scene.bind(0, 3, grower);
        scene.bind(0, 5, "let n = 0; export function update() { return ++n; }");
        Host& host = scene.start(16777216);
        scene.tick(0.1);
        // contains is asked first because operator[] on a map inserts a missing key. Without that
        // guard an empty entry would appear for binding 0, and the next line would take it for a
        // failure.
        const bool stopped = host.failed.contains(0) && host.failed[0].starts_with("stopped: ");
        const bool caught = !host.failed.contains(0);  // the engine itself refused the allocation
        // Or, where the check came late (a busy machine), the heap passed its hard bound within
        // the call, and scripts went off at once.
        const bool turnedOff = host.released;
        EXPECT_TRUE(stopped || caught || turnedOff) << grower << ": " << host.failed[0];
        // A second tick shows the state after the growth: either the counter is still in service,
        // or the host was released and no longer offers a mirror of its slots.
        scene.tick(0.2);
        if (!host.released) {
            EXPECT_TRUE(host.runs(1)) << grower;
        } else {
            EXPECT_TRUE(noted(host, "scripts off: its heap is over 64 MB")) << grower;
            EXPECT_FALSE(host.mirror(3).has_value());
        }
    }
}

TEST(WESceneScriptHostTests, EscapesFromThePreludeAreRefused) {
    ScriptScene scene;
    // Nine attempts, each counted only if it throws; one that is silently ignored leaves the count
    // short of 9. The lines after them replace shared built-ins such as Array.prototype.push,
    // JSON.parse and Reflect.apply. They come before the first tick, so the host's own script code
    // must not depend on those built-ins as the page of scripts now sees them.
    scene.bind(0, 3, R"(
        let refused = 0;
        const attempt = (f) => { try { f(); } catch (e) { refused++; } };
        attempt(() => (function () {}).constructor('return this')());
        attempt(() => Object.getPrototypeOf(async function () {}).constructor('return 1')());
        attempt(() => eval('1'));
        attempt(() => { globalThis.engine = null; });
        attempt(() => { delete globalThis.thisScene; });
        attempt(() => { Object.getPrototypeOf(thisLayer).origin = 1; });
        attempt(() => { Object.defineProperty(globalThis, 'input', { value: 1 }); });
        attempt(() => { thisLayer.getTransformMatrix(); });
        attempt(() => { const get = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Object.getPrototypeOf(thisLayer)), 'origin').get; get.call({}); });
        export const found = typeof hostLog + typeof hostCreate + typeof print + typeof readFile;
        Object.prototype.live = false;
        Object.prototype.update = () => 99;
        Array.prototype.push = function () { throw new Error('polluted'); };
        Object.defineProperty(Array.prototype, '0', { set() { throw new Error('polluted'); }, configurable: true });
        Array.prototype[Symbol.iterator] = function () { throw new Error('polluted'); };
        JSON.parse = () => { throw new Error('polluted'); };
        Reflect.apply = () => { throw new Error('polluted'); };
        export function update() { return refused; }
    )");
    scene.bind(0, 5, "let n = 0; export function update(value) { return ++n; }");
    Host& host = scene.start();
    EXPECT_TRUE(host.failed.empty()) << host.failed.begin()->second;
    auto changes = scene.tick(0.1);
    EXPECT_EQ(slotValue(changes, 3), 9);
    EXPECT_EQ(slotValue(changes, 5), 1);
    EXPECT_EQ(slotValue(scene.tick(0.2), 5), 2) << "the prelude's own work is untouched by the pollution";
    // Sends a cursor event as JSON text after the script has replaced JSON.parse. Neither script
    // has a cursor hook, so what is checked is that the host stays on.
    host.dispatch(std::nullopt, R"([[3,0,0,0,0,0,0,0,1,null]])", std::nullopt, scene.inputs);
    EXPECT_FALSE(host.isOff);
}

// Every way of matching keeps the language's meaning, whichever matcher runs it: the engine's
// own for short texts and patterns whose work their shape bounds, the bounded matcher for the
// rest (patterns that repeat an ambiguous group, even on texts of tens of characters). No
// pattern is refused for its shape, and `exec` cannot be taken off. The checks run while the
// modules load, under the load's budget, a share in each: the first use of each pattern
// compiles it, which under a sanitizer and a busy machine can outlast one frame's budget on
// its own. Each binding gives the number of its checks that hold, and names the others.
TEST(WESceneScriptHostTests, OrdinaryRegularExpressionsStillMatch) {
    // Prepended to every part, since each binding has its own module scope. long has 24
    // characters, enough for an ambiguous group to have very many ways to match. report logs the
    // positions of failed checks, counted from 0 within the part, and they end up in the notes
    // printed on a mismatch.
    const std::string shared = R"(
        const long = 'ab'.repeat(12);
        class Species extends RegExp { static get [Symbol.species]() { return Species; } }
        const sticky = /(a|ab)+c/y;
        const stickyText = 'x' + long + 'c';
        const global = /(a|ab)(c)/g;
        const report = (checks) => {
            const failing = [];
            checks.forEach((passed, k) => { if (!passed) failing.push(k); });
            if (failing.length) console.error('failing: ' + failing.join(' '));
            return checks.filter(Boolean).length;
        };
    )";
    // Each number is the count of checks in its part and must change along with them. Some
    // expected values follow from the language's rules: split adds captures to the pieces, so two
    // matches make 3 + 2 = 5 items, and a capture is reset on each repetition, so (?:(a)|b)+
    // leaves group 1 undefined when the text ends in b. The last part checks that exec and test
    // can't be replaced or deleted.
    const std::vector<std::pair<std::string, int>> parts{
        {R"(
            'a-b-c'.split(/-/).join('+') === 'a+b+c',
            'x1y22'.replace(/\d+/g, '#') === 'x#y#',
            /^(\d+)-(?<second>\d+)$/.exec('12-34').groups.second === '34',
            'aXbx'.match(/x/gi).length === 2,
            [...'a1b2'.matchAll(/\d/g)].length === 2,
            'abc'.search(/c/) === 2,
            /^(?:a|b)+$/.test('abab'),
            /(a{2})+/.test('aaaa') && /^\s*(\w+)\s*$/.test('  word '),
            'a,b;c'.split(/[,;]/).length === 3,
            'a\r\nb'.split(/(?:\r\n|\n)+/).join('+') === 'a+b',
            'x , y,z'.split(/(\s|,)+/).length === 5 && /^(?:ab|cd)+$/.test('abcdab'),
            /^([a-z]+\.)+[a-z]{2,}$/.test('www.example.com'),
        )",
         12},
        {R"(
            'aaaa!'.replace(/(a*)*b/, '') === 'aaaa!',
            ('line\r\n'.repeat(400)).split(/(?:\r\n|\n)+/).length === 401,
            ('x, '.repeat(300)).replace(/(\s|,)+/g, '.') === 'x.'.repeat(300),
            /(?<=\$)(\d+)(?:\.(\d\d))?/.exec('is $12.50')[2] === '50',
            'AbAB'.replace(/(a)(b)/gi, '$2$1') === 'bABA',
            /^(a|ab)+$/.test(long) && !/^(a|ab)+$/.test(long + 'a!'),
            (long + 'c').replace(/(a|ab)+(c)/, '[$2]') === '[c]',
            (long + 'c').match(/(?<last>a|ab)+c/).groups.last === 'ab',
            (long + 'c').search(/(b|ab)+c/) === 0 && long.search(/(a|ab)+c/) === -1,
            (long + 'c' + long + 'c').split(/(a|ab)+c/).length === 5,
            [...(long + 'c,' + long + 'c').matchAll(/(a|ab)+c/g)].length === 2,
        )",
         11},
        {R"(
            (long + 'c-' + long + 'c').replaceAll(/(a|ab)+c/g, (m, g) => g) === 'ab-ab',
            RegExp.prototype[Symbol.replace].call(/(a|ab)+(c)/, long + 'c', '$2') === 'c',
            RegExp.prototype[Symbol.split].call(/(?:a|ab)+c/, 'x' + long + 'cy').join() === 'x,y',
            (long + 'c').split(new Species('(?:a|ab)+c')).join() === ',',
            (() => { const miss = sticky.exec(stickyText); sticky.lastIndex = 1; const hit = sticky.exec(stickyText); return miss === null && hit.index === 1 && sticky.lastIndex === stickyText.length; })(),
            /(a|ab)+c/d.exec('x' + long + 'c').indices[1][0] === long.length - 1,
            (() => { global.lastIndex = 0; const r = global.exec(long + 'c'); return r.index === long.length - 2 && global.lastIndex === long.length + 1 && r[2] === 'c'; })(),
            /^(?:(a)|b)+$/.exec(long)[1] === undefined && /^(?:(a)|b)+$/.exec(long + 'a')[1] === 'a',
            /^(a|ab|b)+(\1)$/.test(long + 'b') && /^(?:A|a)+$/i.test('aA'.repeat(12)),
            /^(?:\u{1F600}|x)+$/u.test('\u{1F600}x'.repeat(12)) && /^(?:.|\n)+$/s.test('a\n'.repeat(12)),
            /^(?:(?!ab)[ab]|ab)+$/.test(long) && /(?:x|y)*(?<=a(b))$/.exec(long)[1] === 'b',
        )",
         11},
        {R"(
            (() => { try { RegExp.prototype.exec = () => null; } catch (e) { return e instanceof TypeError; } })(),
            (() => { try { delete RegExp.prototype.exec; } catch (e) { return e instanceof TypeError; } })(),
            (() => { try { delete RegExp.prototype.test; } catch (e) { return e instanceof TypeError; } })(),
            /(a|ab)+c/.test(long + 'c') && /a/.test('a'),
        )",
         4},
    };
    // Number slots: two of the image's, two of the text's.
    const std::array<std::pair<std::int64_t, std::int64_t>, 4> slots{{{0, 3}, {0, 5}, {1, 11}, {1, 13}}};
    ScriptScene scene;
    // Each part takes one entry of slots, so a fifth part would need a fifth number slot; without
    // it the index would run past the array.
    for (std::size_t k = 0; k < parts.size(); ++k)
        scene.bind(
            slots[k].first, slots[k].second,
            shared + "const found = report([" + parts[k].first + "]);\nexport function update() { return found; }");
    Host& host = scene.start();
    EXPECT_TRUE(host.failed.empty()) << host.failed.begin()->second;
    const auto changes = scene.tick(0.1);
    for (std::size_t k = 0; k < parts.size(); ++k)
        EXPECT_EQ(slotValue(changes, slots[k].second), parts[k].second)
            << parts[k].first << ::testing::PrintToString(host.notes);
}

// MARK: - Budgets and lifecycle

TEST(WESceneScriptHostTests, SlowFramesPauseScriptsOnceAndThenTurnThemOff) {
    ScriptScene scene;
    scene.bind(0, 3, "let n = 0; export function update() { return ++n; }");
    Host& host = scene.start();
    // The first argument is CPU time in seconds, the second the current time. After 59 frames of
    // 10 ms, one frame of 1 ms starts the count again, so the next 59 still don't pause anything;
    // the 60th in a row does.
    for (int k = 0; k < 59; ++k) host.account(0.01, 1);
    host.account(0.001, 1);
    for (int k = 0; k < 59; ++k) host.account(0.01, 1);
    EXPECT_FALSE(host.pausedUntil.has_value());
    host.account(0.01, 1);
    ASSERT_EQ(host.pausedUntil, 601.0);
    EXPECT_TRUE(noted(host, "scripts paused for 600 s: over 8 ms of CPU a frame for 60 frames"));
    EXPECT_TRUE(scene.tick(300).empty()) << "no call while paused";
    // The pause began at 1 and lasts 600 s, so a tick at exactly 601 runs again. The result is 1
    // because update wasn't called during the pause.
    EXPECT_EQ(slotValue(scene.tick(601), 3), 1);
    // A second run of 60 slow frames doesn't pause again but turns scripts off.
    for (int k = 0; k < 60; ++k) host.account(0.01, 602);
    EXPECT_TRUE(host.isOff);
    EXPECT_TRUE(noted(host, "scripts off: over 8 ms of CPU a frame for 60 frames, twice"));
}

TEST(WESceneScriptHostTests, ScriptLoggingIsBoundedAndReleaseEndsEverything) {
    ScriptScene scene;
    scene.bind(0, 3, "export function update() { for (let i = 0; i < 300; i++) console.error('line', i); return 1; }");
    Host& host = scene.start();
    // The script writes 300 lines in one call, and 100 are kept. The tick at 60.5 lies more than a
    // minute after this one, so the limit starts over; clearing the notes in between lets the
    // second count stand alone.
    scene.tick(0.1);
    EXPECT_EQ(host.notes.size(), 100u);
    EXPECT_EQ(host.notes.front(), "script binding 0: line 0");
    host.notes.clear();
    scene.tick(60.5);
    EXPECT_EQ(host.notes.size(), 100u) << "a new minute starts a new count";

    ASSERT_TRUE(host.mirror(3).has_value());
    host.release();
    EXPECT_FALSE(host.mirror(3).has_value());
    // Writing a slot after the release must be accepted without effect: the host has no mirror
    // left, doesn't tick and reports no changes.
    host.setSlot(3, {1, 2, 3, 4});
    EXPECT_FALSE(host.isTicking());
    EXPECT_TRUE(scene.tick(0.3).empty());
}

TEST(WESceneScriptHostTests, StartStopsWhenTheLoaderCancels) {
    ScriptScene scene;
    for (int k = 0; k < 5; ++k) scene.bind(0, 3, "export function update() { return 1; }");
    // Built here and kept in the scene, so that the host can still be examined after start has
    // thrown.
    scene.host = std::make_unique<Host>(testBaseClasses, 67108864, false);
    int asked = 0;
    // The callback is asked before each binding is loaded. It agrees three times and refuses the
    // fourth, so three of the five bindings are in place when Cancelled is thrown.
    EXPECT_THROW(scene.host->start(scene.setup, scene.inputs, [&] { return ++asked <= 3; }), Host::Cancelled);
    EXPECT_EQ(scene.host->bindings.size(), 3u);
}

}  // namespace
}  // namespace vorlith
