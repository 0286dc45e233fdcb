/*
 * Runs the engine's load on small item folders and checks what each numbered step leaves in the
 * engine's record. A SceneItem supplies the folder, the device and, by default, fake services
 * whose plan, layout and failures a case sets beforehand; the fakes also log their calls, which is
 * how order is checked. Refusals are compared by exact message, and the other cases inspect the
 * loaded engine. The last tests use the real present shader and the standard services, so that the
 * builder reads actual model, material and shader files.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/GpuError.h"
#include "scene/draw/WESceneDrawTestSupport.h"
#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"
#include "testing/SoundFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::scene::imageObject;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;

// Sets the file's length without writing its contents, so a file just over 64 MiB is cheap to
// make. Returns an empty string on success and a message otherwise, which lets the caller assert
// on it and see the path.
std::string sparseFile(const fs::path& file, std::uint64_t size) {
    fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return "could not make " + file.string();
    ::close(fd);
    return "";
}

// --- Refusals: each with its text ---

struct Refusal {
    const char* name;
    // Changes a fresh, loadable item in the one way that should make its load fail.
    std::function<void(SceneItem&)> prepare;
    // The whole error text, compared exactly.
    std::string message;
};

// The table follows roughly the order of the load, from the cache check to the final question
// whether to go on. Each case starts from an item that would load, so the message can be tied to
// the single change made.
TEST(WESceneLoadRefusals, EachUnusableItemFailsWithItsText) {
    // 20000 arrays inside one another. The case below wraps them in an object, so it is the depth
    // and not the top-level type that gets the scene refused.
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    const Refusal refusals[] = {
        {"a cache of another device",
         [](SceneItem& item) {
             auto other = platform::gpu::SoftwareDevice::make();
             // The arguments are edited just before loading. The cache is tied to the device
             // object it was made with, and the load compares device pointers, so a second
             // software device of the same kind still does not match.
             item.adjust = [other](WESceneEngineCore::Arguments& a) {
                 a.cache = std::make_shared<WEScenePipelineCache>(other);
             };
         },
         "the pipeline cache belongs to another device"},
        {"no command queue",
         [](SceneItem& item) { item.device->faults().failNth(platform::gpu::FaultKind::commandQueue, 1); },
         "no command queue"},
        {"a scene file escaping through ..",
         [](SceneItem& item) {
             // The name is refused as written, with its own message, instead of being looked up
             // and reported as not found.
             item.projectJSON({{"file", "../scene.json"}});
         },
         R"(unusable scene file "../scene.json")"},
        {"an absolute scene file",
         [](SceneItem& item) {
             item.projectJSON({{"file", "/etc/scene.json"}});
         },
         R"(unusable scene file "/etc/scene.json")"},
        {"a package that is none",
         [](SceneItem& item) {
             // The item's loose scene.json is still in place here. An unreadable package is
             // therefore an error of its own and not a reason to fall back to the loose file.
             testing::ByteWriter w;
             w.sizedString("PKGX0001").i32(0);
             testing::scene::writeBytes(item.project / "scene.pkg", w.bytes());
         },
         R"(not a Wallpaper Engine package (magic "PKGX0001"))"},
        {"a package entry claiming more than it holds",
         [](SceneItem& item) {
             // Without the loose file, the package is the one source of the scene, so the load has
             // to read the entry with the overlong size.
             fs::remove(item.project / "scene.json");
             testing::scene::writeBytes(item.project / "scene.pkg",
                                        testing::scene::packageClaiming("scene.json", 2000000000, 16));
         },
         "scene.json: data ends past the end of the package"},
        {"a missing scene file", [](SceneItem& item) { fs::remove(item.project / "scene.json"); },
         "scene.json not found"},
        {"a missing named scene file",
         [](SceneItem& item) {
             // The message names the file that project.json asked for, which shows that the
             // default name is not used in its place.
             item.projectJSON({{"file", "scenes/main.json"}});
         },
         "scenes/main.json not found"},
        {"a scene link out of the item",
         [](SceneItem& item) {
             // The real file is moved next to the project folder and linked back. Since the link's
             // target lies outside the item, the scene is reported like a missing file.
             fs::rename(item.project / "scene.json", item.root / "scene.json");
             fs::create_symlink(item.root / "scene.json", item.project / "scene.json");
         },
         "scene.json not found"},
        {"a scene that is an array", [](SceneItem& item) { item.put("scene.json", "[]"); },
         "scene.json isn't a JSON object"},
        {"a scene nested too deep", [deep](SceneItem& item) { item.put("scene.json", "{\"a\":" + deep + "}"); },
         "scene.json isn't a JSON object"},
        {"a scene over 64 MiB",
         [](SceneItem& item) {
             // One byte over the limit of 64 * 1024 * 1024 = 67108864. A failed assertion leaves
             // this lambda alone, after which the case goes on to load and compare.
             ASSERT_EQ(sparseFile(item.project / "scene.json", WESceneFiles::maxJSONBytes + 1), "");
         },
         "scene.json is over 67108864 bytes"},
        {"no orthogonal projection",
         [](SceneItem& item) {
             item.scene({{"general", Json::object()}});
         },
         "not a 2D scene (no orthogonal projection)"},
        {"too many objects", [](SceneItem& item) { item.scene(sceneJSON(std::vector<Json>(20001, Json::object()))); },
         "20001 objects, over 20000"},
        {"a canvas out of range", [](SceneItem& item) { item.scene(sceneJSON({}, 0, 100001)); },
         "canvas size (0.0, 100001.0) is out of range"},
        {"a failed build", [](SceneItem& item) { item.fake->buildFailure = "materials/a.json isn't a JSON object"; },
         "materials/a.json isn't a JSON object"},
        {"a present shader that does not compile",
         [](SceneItem& item) { item.device->faults().failNth(platform::gpu::FaultKind::library, 1); },
         "the device could not make a library (injected fault)"},
        {"scripts that cannot start",
         [](SceneItem& item) {
             // The host exists only if the scene has a script binding and the assets hold the base
             // classes, so both are set up. The failure then comes from starting the scripts, late
             // in the load, and is not turned into a note as an unavailable host would be.
             item.scriptAssets();
             item.scene(sceneJSON({imageObject(1, "a", {{"origin", {{"value", "0 0 0"}, {"script", "x"}}}})}));
             item.fake->scriptStartFailure = "the scripts threw at start";
         },
         "the scripts threw at start"},
        {"a cancelled load",
         [](SceneItem& item) {
             // The same function is handed to the textures, the builder and the script start. The
             // load itself asks it once, after the texts are prepared, and throws there.
             item.adjust = [](WESceneEngineCore::Arguments& a) { a.shouldContinue = [] { return false; }; };
         },
         "the scene load was cancelled"},
    };
    for (const Refusal& refusal : refusals) {
        // A new item for each case keeps injected faults and changed files from reaching the next
        // one.
        SceneItem item;
        refusal.prepare(item);
        // The text is compared whatever the exception's class; the case's name is added because
        // the message alone may fit several cases.
        EXPECT_EQ(item.failure(), refusal.message) << refusal.name;
    }
}

// Pins the order of the first steps. With no project folder, any reading of files before the cache
// check would give a different message.
TEST(WESceneLoadRefusals, AForeignCacheIsRefusedBeforeAnyFileIsRead) {
    SceneItem item;
    fs::remove_all(item.project);  // nothing to read at all
    auto other = platform::gpu::SoftwareDevice::make();
    item.adjust = [other](WESceneEngineCore::Arguments& a) { a.cache = std::make_shared<WEScenePipelineCache>(other); };
    EXPECT_EQ(item.failure(), "the pipeline cache belongs to another device");
    // The queue is made right after the cache check, so a count of zero shows that the load
    // stopped before it.
    EXPECT_EQ(item.device->faults().calls(platform::gpu::FaultKind::commandQueue), 0u);
}

// Cancels at the last possible moment, when the engine holds the most, and checks that nothing
// outlives it.
TEST(WESceneLoadRefusals, ACancelledLoadLeavesNothingBehind) {
    SceneItem item;
    item.scriptAssets();
    item.scene(sceneJSON({imageObject(1, "a", {{"visible", {{"value", true}, {"script", "s"}}}})}));
    item.fake->plan.draws = {item.draw(0, 0)};
    item.fake->plan.steps = {item.fake->plan.draws[0]};
    // A non-empty reserve makes the load keep a copy of the builder for layers created later, so
    // that copy has to disappear as well.
    item.fake->layout.reserved = {0, 256};
    // Taken after the plan's draw is made, so anything the item itself holds is in the baseline
    // and only what the load allocates could change the figure.
    const std::uint64_t before = item.device->currentAllocatedSize();
    item.adjust = [](WESceneEngineCore::Arguments& a) { a.shouldContinue = [] { return false; }; };
    EXPECT_EQ(item.failure(), "the scene load was cancelled");
    // Every step ran; the engine, its builder copies, its script host and the GPU objects
    // it made went with it.
    EXPECT_THAT(item.fake->calls, ::testing::Contains("start scripts"));
    // The fake keeps weak references, so an expired one proves that no cycle between engine,
    // builder and host keeps the object alive.
    for (const auto& builder : item.fake->builders) EXPECT_TRUE(builder.expired());
    EXPECT_TRUE(item.fake->host.expired());
    EXPECT_EQ(item.device->currentAllocatedSize(), before);
}

// --- Every step's outcome ---

struct Step {
    // The leading numbers are those of the steps in WESceneEngineCore::run, so a failure points to
    // the step to look at.
    const char* name;
    // Runs before the load and shapes the folder, the arguments or the fakes' answers.
    std::function<void(SceneItem&)> prepare;
    // Runs after a successful load. The item gives access to what the fakes were asked, the engine
    // to what was kept.
    std::function<void(SceneItem&, WESceneEngineCore&)> check;
};

// Loads one fresh item per case and hands it to that case's check. An exception from the load is
// recorded as a failure and the remaining cases still run, because an uncaught one would end the
// whole table.
void runSteps(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        SceneItem item;
        step.prepare(item);
        std::shared_ptr<WESceneEngineCore> engine;
        try {
            engine = item.load();
        } catch (const std::exception& error) {
            ADD_FAILURE() << step.name << ": " << error.what();
            // There is no engine to check after a failed load.
            continue;
        }
        step.check(item, *engine);
    }
}

TEST(WESceneLoadSteps, FilesProjectAndGraph) {
    runSteps({
        {"5: defaults, labels and the user's values laid over",
         [](SceneItem& item) {
             // The property of type "text" is a label: its id goes into the label set and it gets
             // no default. The slider and the color are ordinary properties with defaults.
             item.projectJSON({{"general",
                                {{"properties",
                                  {{"speed", {{"type", "slider"}, {"value", 2}, {"min", 0}, {"max", 10}}},
                                   {"caption", {{"type", "text"}, {"value", "Hello"}}},
                                   {"tint", {{"type", "color"}, {"value", "1 0 0"}}}}}}}});
             item.adjust = [](WESceneEngineCore::Arguments& a) {
                 // One value replaces a declared default; the other has no declaration at all and
                 // must still reach the scene's values.
                 a.userProperties = {{"speed", WEValue::number(5)}, {"undeclared", WEValue::boolean(true)}};
             };
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             const auto& r = engine.record();
             // The default stays 2 although the user chose 5, because the user's values are laid
             // over a separate map.
             EXPECT_EQ(r.defaults.at("speed"), WEValue::number(2));
             EXPECT_FALSE(r.defaults.contains("caption"));
             EXPECT_EQ(r.labels, std::set<std::string>{"caption"});
             EXPECT_EQ(r.values.user.at("speed"), WEValue::number(5));
             EXPECT_EQ(r.values.user.at("undeclared"), WEValue::boolean(true));
             // The user did not set this one. It is present because the user map starts out as a
             // copy of the defaults.
             EXPECT_EQ(r.values.user.at("tint"), WEValue::string("1 0 0"));
             // 23: the label's own value from project.json.
             EXPECT_EQ(r.labelValues.at("caption"), "Hello");
             // All three are kept here, the label included.
             EXPECT_EQ(r.projectProperties.size(), 3u);
         }},
        {"5: without project.json the scene still loads", [](SceneItem&) {},
         [](SceneItem&, WESceneEngineCore& engine) {
             // A missing project.json gives an empty property list and is not worth a note.
             EXPECT_TRUE(engine.record().projectProperties.empty());
             EXPECT_TRUE(engine.diagnostics().empty());
         }},
        {"6: the scene file named by the project, from the package, found in any letter case",
         [](SceneItem& item) {
             // With the loose default removed, the scene can come only from the package beside the
             // named file. The entry inside is lower case while the project asks for
             // "Scenes/Main.json", so the lookup has to ignore case.
             fs::remove(item.project / "scene.json");
             item.projectJSON({{"file", "Scenes/Main.json"}});
             testing::scene::writeBytes(
                 item.project / "Scenes/Main.pkg",
                 testing::scene::package({{"scenes/main.json", sceneJSON({}, 640, 480).dump()}}));
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             // This size is written only in the packaged scene, so it shows which source was read.
             EXPECT_EQ(engine.canvasSize(), (std::array<double, 2>{640, 480}));
         }},
        {"7, 10, 11: graph, canvas and one state per object",
         [](SceneItem& item) {
             item.scene(sceneJSON({imageObject(1, "a"), imageObject(2, "b", {{"parent", 1}, {"visible", false}})}, 1920,
                                  1080));
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             const auto& r = engine.record();
             EXPECT_EQ(r.graph->objects.size(), 2u);
             // Without bindings the load keeps its first graph, the one built as if scripts did
             // not run.
             EXPECT_FALSE(r.graph->scriptsApply);
             EXPECT_EQ(engine.canvasSize(), (std::array<double, 2>{1920, 1080}));
             ASSERT_EQ(r.states.size(), 2u);
             EXPECT_TRUE(r.states[0].visible);
             EXPECT_FALSE(r.states[1].visible);
             EXPECT_EQ(r.base.size(), 2u);
         }},
        {"12, 42: sounds and their first states",
         [](SceneItem& item) {
             for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
                 item.put(name, testing::scene::textOf(testing::flatWav(8000, 1, 800)));
             }
             // Three volumes that need handling: one above 1, one bound to a property that does
             // not exist, and one written as text.
             item.scene(
                 sceneJSON({{{"id", 1}, {"sound", {"a.mp3"}}, {"volume", 1.5}},
                            {{"id", 2}, {"sound", {"b.mp3"}}, {"startsilent", true}, {"volume", {{"user", "nope"}}}},
                            {{"id", 3}, {"sound", {"c.mp3"}}, {"volume", "0.25"}, {"visible", false}}}));
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             ASSERT_EQ(engine.soundStates().size(), 3u);
             using P = WESceneSound::Playback;
             // 1.5 is limited to 1.0.
             EXPECT_EQ(engine.soundStates()[0], (WESceneSound::State{P::playing, 1, 1.0f, true}));
             // "startsilent" leaves the sound stopped, and the unknown property leaves the volume
             // at 1.0.
             EXPECT_EQ(engine.soundStates()[1], (WESceneSound::State{P::stopped, 0, 1.0f, true}));
             // A hidden sound still has the playing state; its being hidden is carried by the last
             // flag instead.
             EXPECT_EQ(engine.soundStates()[2], (WESceneSound::State{P::playing, 1, 0.25f, false}));
         }},
        {"13: camera and bloom",
         [](SceneItem& item) {
             Json scene = sceneJSON({});
             scene["general"]["cameraparallax"] = true;
             scene["general"]["bloom"] = true;
             item.scene(scene);
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             EXPECT_TRUE(engine.record().camera.parallax);
             EXPECT_TRUE(engine.record().bloomOn);
             EXPECT_TRUE(engine.dependsOnPointer());  // 41: parallax follows the pointer
         }},
        {"14: a texture budget only lowers the loader's, below 1 counting as 0",
         [](SceneItem& item) { item.adjust = [](WESceneEngineCore::Arguments& a) { a.textureBudget = -5; }; },
         [](SceneItem& item, WESceneEngineCore&) { EXPECT_EQ(item.fake->textureBudget, 0); }},
        {"14: a large texture budget keeps the loader's own",
         [](SceneItem& item) { item.adjust = [](WESceneEngineCore::Arguments& a) { a.textureBudget = INT64_MAX; }; },
         [](SceneItem& item, WESceneEngineCore&) { EXPECT_EQ(item.fake->textureBudget, std::int64_t{2147483648}); }},
    });
}

TEST(WESceneLoadSteps, Scripts) {
    // Five objects that the cases below refer to by index, which here is the id less one: 0
    // carries the script, 1 to 4 are hidden, and 2 is a child of 3. Hidden objects are normally
    // not built, so what a script may show has to be worked out from its strings, its calls and
    // the property values.
    const Json scripted = sceneJSON(
        {imageObject(1, "a", {{"origin", {{"value", "0 0 0"}, {"script", "move()"}}}}),
         imageObject(2, "hidden", {{"visible", false}}), imageObject(3, "child", {{"visible", false}, {"parent", 4}}),
         imageObject(4, "parent", {{"visible", false}}), imageObject(5, "plain", {{"visible", false}})});
    runSteps({
        {"9: no bindings, no host and no note even with scripts off",
         [](SceneItem& item) { item.adjust = [](WESceneEngineCore::Arguments& a) { a.scripts.enabled = false; }; },
         [](SceneItem& item, WESceneEngineCore& engine) {
             EXPECT_TRUE(engine.diagnostics().empty());
             // The script steps would add "make scripts" and "transform" to the log. A scene
             // without bindings skips them entirely, so even the switched-off setting leaves no
             // note.
             EXPECT_THAT(item.fake->calls, ElementsAre("build"));
         }},
        {"9.2: scripts turned off",
         [&](SceneItem& item) {
             // The assets are complete, so the setting is the one thing that keeps scripts from
             // running.
             item.scriptAssets();
             item.scene(scripted);
             item.adjust = [](WESceneEngineCore::Arguments& a) { a.scripts.enabled = false; };
         },
         [](SceneItem& item, WESceneEngineCore& engine) {
             EXPECT_THAT(engine.diagnostics(), ElementsAre("scripts unavailable: turned off"));
             // The graph is rebuilt for scripts only once a host exists. Otherwise the scripted
             // origin keeps its plain value.
             EXPECT_FALSE(engine.record().graph->scriptsApply);
             // The switch is tested before any host is asked for, so the fake received no base
             // classes.
             EXPECT_FALSE(item.fake->baseClasses);
             EXPECT_FALSE(engine.scriptsRun());
         }},
        {"9.3: no base classes in the assets", [&](SceneItem& item) { item.scene(scripted); },
         [](SceneItem&, WESceneEngineCore& engine) {
             EXPECT_THAT(engine.diagnostics(),
                         ElementsAre("scripts unavailable: the assets have no scripts/jsclasses/baseclasses.js"));
         }},
        {"9.3: base classes over 2 MiB",
         [&](SceneItem& item) {
             // One byte over the limit. An oversized file is treated as absent, hence the same
             // note as for a missing one.
             item.asset("scripts/jsclasses/baseclasses.js", std::string(WESceneEngineCore::maxScriptBytes + 1, ' '));
             item.scene(scripted);
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             EXPECT_THAT(engine.diagnostics(),
                         ElementsAre("scripts unavailable: the assets have no scripts/jsclasses/baseclasses.js"));
         }},
        {"9.3: base classes in the project folder do not count",
         [&](SceneItem& item) {
             // Base classes are looked up in the assets folder alone, so an item cannot bring its
             // own.
             item.put("scripts/jsclasses/baseclasses.js", "class Base {}");
             item.scene(scripted);
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             EXPECT_THAT(engine.diagnostics(),
                         ElementsAre("scripts unavailable: the assets have no scripts/jsclasses/baseclasses.js"));
         }},
        {"9.4: the host reports itself unavailable",
         [&](SceneItem& item) {
             item.scriptAssets();
             item.scene(scripted);
             // The fake throws WESceneScriptsUnavailable, which the load turns into a note; the
             // scene itself still loads.
             item.fake->scriptsUnavailable = "no JavaScript engine";
         },
         [](SceneItem& item, WESceneEngineCore& engine) {
             EXPECT_THAT(engine.diagnostics(), ElementsAre("scripts unavailable: no JavaScript engine"));
             // The host was really asked, with the text from the assets, before it gave up.
             EXPECT_EQ(item.fake->baseClasses, "class Base {}");
             EXPECT_FALSE(engine.record().graph->scriptsApply);
         }},
        {"9.5-9.7, 16, 25, 38: a host, the second graph, transforms, modules, shown objects, layout",
         [&](SceneItem& item) {
             item.scriptAssets();
             item.asset("scripts/jsmodules/wemath.js", "export const pi = 3;");
             // Over the size limit, and wevector.js is not written at all. Both are left out of
             // the modules without a note, so just wemath arrives.
             item.asset("scripts/jsmodules/wecolor.js", std::string(WESceneEngineCore::maxScriptBytes + 1, ' '));
             Json scene = scripted;
             // A second script source, on the object with index 4. The fake has no transform for
             // it and fails it.
             scene["objects"][4]["alpha"] = {{"value", 1}, {"script", "broken("}};
             item.scene(scene);
             WEScriptTransform::Output output;
             // A string in the script that equals an object's name counts as a reference to that
             // object, here index 1.
             output.strings = {"hidden"};
             // Two calls with separate effects: "createLayer" makes the load ask for reserved
             // layer slots, and "getEffect" makes the builder build all effects.
             output.calls = {"createLayer", "getEffect"};
             item.fake->transforms["move()"] = output;
             item.fake->layout.diagnostics = {"layout note"};
             item.fake->layout.reserved = {10, 266};
         },
         [](SceneItem& item, WESceneEngineCore& engine) {
             const auto& r = engine.record();
             EXPECT_TRUE(r.graph->scriptsApply);
             // A failed transform keeps its place in the list as an error, so the outputs stay
             // aligned with the script sources.
             ASSERT_EQ(item.fake->outputs.size(), 2u);
             EXPECT_TRUE(std::holds_alternative<WEScriptTransform::Output>(item.fake->outputs[0]));
             EXPECT_EQ(std::get<WESceneScriptsUnavailable>(item.fake->outputs[1]).description(),
                       "line 3: unexpected token");
             EXPECT_EQ(item.fake->modules, (std::map<std::string, std::string>{{"wemath", "export const pi = 3;"}}));
             // A hidden object named in a script is built; its state in the engine stays hidden.
             EXPECT_EQ(item.fake->scriptShown, (std::set<std::int64_t>{1}));
             // The builder receives a changed copy of the states, in which the referenced object
             // counts as visible. The engine's own states are untouched, so the object is built
             // but not shown until a script shows it.
             EXPECT_TRUE(item.fake->builtStates[1].userVisibility);
             EXPECT_FALSE(r.states[1].userVisibility);
             EXPECT_TRUE(item.fake->allEffects);
             EXPECT_EQ(item.fake->layoutReserve, 256);
             EXPECT_THAT(engine.diagnostics(), ElementsAre("layout note"));
             EXPECT_TRUE(engine.scriptsRun());
             // The CPU time of each transform is taken off the host's load budget. The bound
             // includes 1.0 because a transform may be too quick to register.
             EXPECT_LE(r.scripts->load.remaining, 1.0);
             // 35: layer slots are reserved, so a builder copy stays for script-made layers.
             EXPECT_TRUE(r.interaction.builder);
             // The order matters: scripts start last, once the build, the layout and the hit boxes
             // they rely on are ready. The two transforms match the two sources.
             EXPECT_THAT(item.fake->calls,
                         ElementsAre("make scripts", "transform", "transform", "build", "script layout", "copy builder",
                                     "keep hit boxes", "start scripts"));
         }},
        {"16: a call that enumerates layers builds every hidden object with a chain",
         [&](SceneItem& item) {
             item.scriptAssets();
             item.scene(scripted);
             WEScriptTransform::Output output;
             // A script that counts layers can reach objects without naming them, so strings are
             // no guide here.
             output.calls = {"getLayerCount"};
             item.fake->transforms["move()"] = output;
         },
         [](SceneItem& item, WESceneEngineCore&) {
             // All four hidden objects are built, child and parent included.
             EXPECT_EQ(item.fake->scriptShown, (std::set<std::int64_t>{1, 2, 3, 4}));
             // Effects are a separate question, and no call here asks for them.
             EXPECT_FALSE(item.fake->allEffects);
         }},
        {"16: a hidden child of a referenced parent is built",
         [&](SceneItem& item) {
             item.scriptAssets();
             item.scene(scripted);
             // The property's value happens to be an object's name. A script can read properties,
             // so their values count as possible references just like its own strings.
             item.projectJSON({{"general",
                                {{"properties",
                                  {{"pick",
                                    {{"type", "combo"},
                                     {"value", "parent"},
                                     {"options", {{{"label", "P"}, {"value", "parent"}}}}}}}}}}});
             // The script transforms without strings or calls, which leaves the property as the
             // one source of the reference.
             item.fake->transforms["move()"] = {};
         },
         [](SceneItem& item, WESceneEngineCore&) {
             // Index 3 is the object named "parent" and 2 is its hidden child, which would be
             // missing if a script showed the parent alone.
             EXPECT_EQ(item.fake->scriptShown, (std::set<std::int64_t>{2, 3}));
         }},
    });
}

// Here the fake builder returns a plan written by the case, so the tables the load derives from
// draws, layers, texts and particles can be checked without real assets.
TEST(WESceneLoadSteps, PlanAnalysis) {
    runSteps({
        {"15, 30: the lights' notes first, then the load's notes before the builder's",
         [](SceneItem& item) {
             // The parent has no puppet in this plan, so the attachment point cannot be found and
             // the object falls back to following its parent.
             item.scene(sceneJSON({{{"id", 1}, {"name", "arm"}, {"attachment", "hand"}, {"parent", 2}},
                                   {{"id", 2}, {"name", "body"}, {"model", "models/body.json"}}}));
             item.fake->builderNotes = {"builder note"};
         },
         [](SceneItem& item, WESceneEngineCore& engine) {
             // The builder starts with the lights' notes, of which this scene has none. The
             // attachment note belongs to the load and is not passed to the builder.
             EXPECT_TRUE(item.fake->diagnosticsAtBuild.empty());
             EXPECT_THAT(engine.diagnostics(),
                         ElementsAre("arm (id 1): attachment hand not found on its parent, follows the parent",
                                     "builder note"));
         }},
        {"17, 20: steps, layers and what counts as drawing",
         [](SceneItem& item) {
             item.scene(sceneJSON({imageObject(1, "a"), imageObject(2, "b"), imageObject(3, "c")}));
             auto& plan = item.fake->plan;
             // Draw 1 has no pipeline, and the audio uniforms sit on draws 1 and 3 alone, neither
             // of which ends up being drawn.
             plan.draws = {item.draw(0, 0), item.draw(1, 1, false, {"g_AudioSpectrum16Left"}), item.draw(2, 2),
                           item.draw(3, 2, true, {"g_AudioSpectrum64Left"})};
             // Its composite is the audio draw 3. As the layer is broken, neither that draw nor
             // its member may count.
             WESceneLayer broken;
             broken.object = 2;
             broken.broken = true;
             broken.composite = plan.draws[3];
             broken.members = {plan.draws[2]};
             WESceneLayer layer;
             layer.object = 2;
             layer.composite = plan.draws[2];
             layer.members = {plan.draws[0]};
             plan.layers = {broken, layer};
             // Three steps, of which just the last one draws: draw 1 lacks a pipeline and layer 0
             // is broken. Layer 1 contributes its composite and one member, hence the count of 2.
             plan.steps = {plan.draws[1], WESceneLayerStep{0}, WESceneLayerStep{1}};
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             // The layer and its member; the draw without a pipeline and the broken layer not.
             EXPECT_EQ(engine.drawCount(), 2);
             EXPECT_FALSE(engine.isEmpty());
             // Audio is looked for among the draws that count, so the two spectrum uniforms do not
             // make the scene listen.
             EXPECT_FALSE(engine.usesAudio());
             const auto& r = engine.record();
             // Both layers belong to object 2. The table is filled in layer order, so the later
             // one replaces the earlier.
             EXPECT_EQ(r.layerOfObject.at(2), 1);
             // -1 means not planned yet, which a frame number of 0 could not express.
             EXPECT_THAT(r.plannedAt, ElementsAre(-1, -1));
             EXPECT_THAT(r.contentAt, ElementsAre(0, 0));
             EXPECT_EQ(r.kept.size(), 2u);
             // One entry per draw of the plan, drawn or not, since these tables are indexed by a
             // draw's position.
             EXPECT_EQ(r.layouts.size(), 4u);
             EXPECT_EQ(r.changedAt.size(), 4u);
             EXPECT_EQ(r.pages.size(), 4u);
             EXPECT_TRUE(r.pool);
             EXPECT_TRUE(r.vertexBuffers);
             EXPECT_TRUE(r.presentLibrary);
             // 26: an audio uniform makes a draw dynamic.
             EXPECT_THAT(r.dynamicDraws, ElementsAre(1, 3));
         }},
        {"18: puppets with layers or attached children stay; attachments and their order",
         [](SceneItem& item) {
             // Index 1 hangs on the puppet's point, index 2 is a plain child of 1, and index 3 is
             // a puppet that nothing is attached to.
             item.scene(sceneJSON({{{"id", 1}, {"model", "m.json"}},
                                   {{"id", 2}, {"parent", 1}, {"attachment", "hand"}},
                                   {{"id", 3}, {"parent", 2}},
                                   {{"id", 4}, {"model", "idle.json"}}}));
             // One root bone with the point "hand" on it, shared by both puppets, so the skeletons
             // cannot be what tells them apart.
             std::vector<WEPuppetSkeleton::Bone> bones = {{"root", std::nullopt, sceneIdentity()}};
             auto skeleton = std::make_shared<WEPuppetSkeleton>(
                 bones, std::vector<WEPuppetSkeleton::Attachment>{{"hand", 0, sceneIdentity()}},
                 std::vector<WEPuppetSkeleton::Animation>{});
             auto holder = std::make_shared<WEScenePuppet>();
             holder->object = 0;
             holder->skeleton = skeleton;
             holder->points = {{"hand", 0}};
             holder->world = {sceneIdentity()};
             auto idle = std::make_shared<WEScenePuppet>();
             idle->object = 3;
             idle->skeleton = skeleton;
             item.fake->plan.puppets = {holder, idle};
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             const auto& r = engine.record();
             // The plan has no layers, so the first puppet stays for its attached child alone. The
             // idle one has neither and is dropped.
             ASSERT_EQ(r.puppets.size(), 1u);
             EXPECT_EQ(r.puppets[0]->object, 0);
             EXPECT_THAT(r.posesShow, ElementsAre(true));
             EXPECT_THAT(r.puppetsMoving, ElementsAre(false));
             EXPECT_EQ(r.attachments.at(1), (WESceneEngineCore::Attachment{0, 0}));
             // Index 2 has no attachment of its own but moves with its parent, so it is listed
             // too, after the parent whose place it depends on.
             EXPECT_THAT(r.attachedOrder, ElementsAre(1, 2));
         }},
        {"19, 22, 39: texts, their live values and their first layout",
         [](SceneItem& item) {
             item.projectJSON({{"general", {{"properties", {{"caption", {{"type", "text"}, {"value", "x"}}}}}}}});
             // One fixed text, one bound to a label property, and one given as a number on a
             // hidden object.
             item.scene(sceneJSON({{{"id", 1}, {"text", {{"value", "Hi"}}}},
                                   {{"id", 2}, {"text", {{"user", "caption"}, {"value", "label"}}}},
                                   {{"id", 3}, {"text", 42}, {"visible", false}}}));
             for (std::int64_t object : {0, 1, 2}) {
                 auto text = std::make_shared<WESceneTextObject>();
                 text->object = object;
                 text->draw = item.draw(object, object);
                 item.fake->plan.texts.push_back(text);
                 item.fake->plan.draws.push_back(text->draw);
                 item.fake->plan.steps.emplace_back(WESceneTextStep{object});
             }
             // The fake layout is 10 by 10, matching the 100 raster bytes set next, one per pixel.
             item.fake->layOut = [](WESceneTextObject& text) { text.layout = {false, {10, 10}, false, 2}; };
             item.fake->rasterBytes = std::vector<std::uint8_t>(100, 255);
         },
         [](SceneItem& item, WESceneEngineCore& engine) {
             const auto& r = engine.record();
             EXPECT_EQ(r.textOfObject.at(2), 2);
             EXPECT_EQ(r.live.values.at({0, "text"}), WESceneLive::Value(std::string("Hi")));
             // A text that follows a label has no fixed value of its own, so its live slot exists
             // but is empty.
             EXPECT_EQ(r.live.values.at({1, "text"}), WESceneLive::Value());
             // Numbers are turned into text, and hidden objects get their live value as well.
             EXPECT_EQ(r.live.values.at({2, "text"}), WESceneLive::Value(std::string("42")));
             // Object 2 is hidden, so it is not laid out ahead of the first frame.
             EXPECT_THAT(item.fake->calls, ElementsAre("build", "lay out 0", "lay out 1"));
             ASSERT_TRUE(r.texts[0]->upload);
             EXPECT_EQ(r.texts[0]->upload->size, (std::array<std::int64_t, 2>{10, 10}));
             EXPECT_FALSE(r.texts[2]->upload);
             // The hidden text counts too, as the count is taken from the plan and not from what
             // is visible.
             EXPECT_EQ(engine.drawCount(), 3);
         }},
        {"21: video tables, the first feeding draw wins",
         [](SceneItem& item) {
             item.scene(sceneJSON({imageObject(1, "a"), imageObject(2, "b")}));
             auto video = std::make_shared<WESceneVideo>();
             video->duration = 4;
             auto first = item.draw(0, 0);
             // Two draws of the same object show the same video, and both are marked as feeding
             // that object.
             first.slots = {{0, WESceneDraw::Slot::Source::texture, video, false}};
             first.feedsObject = true;
             auto second = item.draw(1, 0);
             second.slots = {{0, WESceneDraw::Slot::Source::texture, video, false}};
             second.feedsObject = true;
             // This video is not in the loader's list, so the draw must not appear in the tables.
             auto stranger = item.draw(2, 1);
             stranger.slots = {{1, WESceneDraw::Slot::Source::texture, std::make_shared<WESceneVideo>(), false}};
             item.fake->plan.draws = {first, second, stranger};
             item.fake->plan.steps = {first, second, stranger};
             // The load creates the texture loader itself, so a case cannot fill its video list
             // directly. Wrapping the builder's maker gives access to it after it is made and
             // before the load copies the list.
             item.adjust = [video](WESceneEngineCore::Arguments& a) {
                 // The original function is copied first; calling it through the services would
                 // call the wrapper again without end.
                 auto make = a.services->makeBuilder;
                 a.services->makeBuilder = [make, video](WESceneDrawBuilder::Setup setup) {
                     setup.textures->videos = {video};
                     return make(std::move(setup));
                 };
             };
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             const auto& r = engine.record();
             // One row per video: video 0 is shown by draws 0 and 1.
             EXPECT_THAT(r.videoDraws, ElementsAre(ElementsAre(0, 1)));
             EXPECT_THAT(r.videosOfDraw.at(1), ElementsAre(0));
             EXPECT_FALSE(r.videosOfDraw.contains(2));
             EXPECT_EQ(r.videoOfObject.at(0), 0);
             EXPECT_THAT(r.videosPlaying, ElementsAre(true));
             EXPECT_TRUE(engine.dependsOnTime());  // a playing video shows
         }},
        {"26: constants following keyframes and live slots",
         [](SceneItem& item) {
             item.scene(sceneJSON({imageObject(1, "a")}));
             // An animated constant with one track for each of its three components. The JSON is
             // shared by several constants, each of which gets its own timeline.
             auto animated = std::make_shared<const Json>(Json{{"value", "1 2 3"},
                                                               {"animation",
                                                                {{"options", {{"fps", 30}, {"length", 60}}},
                                                                 {"c0", Json::array()},
                                                                 {"c1", Json::array()},
                                                                 {"c2", Json::array()}}}});
             // "g_Other" is a uniform without a constant, so it must not get a timeline.
             auto first = item.draw(0, 0, true, {"g_Tint", "g_Speed", "g_Other"});
             first.constants = {{"g_Tint", animated}, {"g_Speed", animated}};
             auto second = item.draw(1, 0, true, {"g_Tint"});
             second.constants = {{"g_Tint", animated}};
             item.fake->plan.draws = {first, second};
             item.fake->plan.steps = {first, second};
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             const auto& r = engine.record();
             ASSERT_EQ(r.constantTimelines.size(), 2u);
             // One timeline for each animated constant of the draw, grouped by the draw's
             // position: two for the first, one for the second.
             EXPECT_EQ(r.constantTimelines[0].size(), 2u);
             EXPECT_EQ(r.constantTimelines[1].size(), 1u);
             EXPECT_EQ(r.constantTimelines[0][0].timeline.tracks.size(), 3u);
             EXPECT_THAT(r.dynamicDraws, ElementsAre(0, 1));
             EXPECT_TRUE(engine.dependsOnTime());
         }},
        {"27: frame-buffer readers and holders of referenced layers",
         [](SceneItem& item) {
             item.scene(sceneJSON({imageObject(1, "a"), imageObject(2, "b"), imageObject(3, "c")}));
             // The draw that reads the frame buffer. The other one reads the previous result,
             // which must not be mistaken for it.
             auto reads = item.draw(0, 0);
             reads.slots = {{0, WESceneDraw::Slot::Source::frameBuffer, nullptr, false}};
             auto previous = item.draw(1, 1);
             previous.slots = {{0, WESceneDraw::Slot::Source::previous, nullptr, false}};
             // The three layers are nested by index: outer (2) contains middle (1), which contains
             // inner (0), the one that is referenced.
             WESceneLayer inner;
             inner.object = 2;
             inner.referenced = true;
             inner.composite = reads;
             WESceneLayer middle;
             middle.object = 1;
             middle.base = previous;
             middle.members = {WESceneLayerStep{0}};
             middle.composite = previous;
             WESceneLayer outer;
             outer.object = 0;
             outer.members = {WESceneLayerStep{1}};
             WESceneEffect effect;
             effect.passes = {{reads}};
             outer.effects = {effect};
             outer.composite = previous;
             item.fake->plan.draws = {reads, previous};
             item.fake->plan.layers = {inner, middle, outer};
             item.fake->plan.steps = {WESceneLayerStep{2}};
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             const auto& r = engine.record();
             // Only the outer layer's own effect pass reads the frame buffer offscreen. The inner
             // layer's composite reads it as well, but that is recorded in the composite table and
             // does not mark the layer around it.
             EXPECT_THAT(r.offscreenReadsFrameBuffer, ElementsAre(false, false, true));
             EXPECT_THAT(r.compositeReadsFrameBuffer, ElementsAre(true, false, false));
             // Holding reaches through nesting: middle holds inner directly and outer holds it by
             // way of middle. Being referenced does not make inner a holder.
             EXPECT_THAT(r.holdsReferenced, ElementsAre(false, true, true));
         }},
        {"29, 36: particle groups by draw; shown systems start with their seeds, without scripts",
         [](SceneItem& item) {
             item.scene(sceneJSON(
                 {{{"id", 1}, {"particle", "p.json"}}, {{"id", 2}, {"particle", "p.json"}, {"visible", false}}}));
             // Two systems for the shown object and one for the hidden one.
             for (std::int64_t object : {0, 0, 1}) {
                 auto system = std::make_shared<WESceneParticleSystem>();
                 system->object = object;
                 // Taking the id before the draw is added makes it equal to the draw's position,
                 // so the ids are 0, 1 and 2.
                 const auto id = static_cast<std::int64_t>(item.fake->plan.draws.size());
                 system->groups = {{item.draw(id, object)}};
                 item.fake->plan.draws.push_back(system->groups[0].draw);
                 // The step refers to the system by index and is added before the system itself,
                 // so the current count is already the right index.
                 item.fake->plan.steps.emplace_back(
                     WESceneParticlesStep{static_cast<std::int64_t>(item.fake->plan.particles.size())});
                 item.fake->plan.particles.push_back(system);
             }
             item.fake->simulationsLive = true;
         },
         [](SceneItem& item, WESceneEngineCore& engine) {
             const auto& r = engine.record();
             // Draw 2 belongs to the third system's first group.
             EXPECT_EQ(r.particleGroupOfDraw.at(2), (WESceneEngineCore::ParticleGroup{2, 0}));
             // The number logged is the object, so both systems of object 0 were started and the
             // hidden object's was not.
             EXPECT_THAT(item.fake->calls, ElementsAre("build", "start particles 0", "start particles 0"));
             ASSERT_EQ(item.fake->simulations.size(), 2u);
             // An exact value, so a change in how seeds are derived, which would change how every
             // scene's particles look, does not pass unnoticed.
             EXPECT_EQ(item.fake->simulations[0]->seed, 104372000260096u);
             EXPECT_EQ(item.fake->simulations[0]->warmedWith, 0.0f);
             EXPECT_FALSE(r.particles[2]->simulation);
             EXPECT_TRUE(engine.dependsOnTime());
             EXPECT_FALSE(r.dependsOnTimeOtherwise);  // live particles alone
         }},
        {"30: 250 notes give 201 lines",
         [](SceneItem& item) {
             // 200 notes are kept and one line gives the rest: 250 - 200 = 50, which makes 201
             // lines.
             for (int i = 0; i < 250; ++i) item.fake->builderNotes.push_back("note " + std::to_string(i));
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             ASSERT_EQ(engine.diagnostics().size(), 201u);
             EXPECT_EQ(engine.diagnostics()[199], "note 199");
             EXPECT_EQ(engine.diagnostics()[200], "50 more");
             // The list is already full, so a note made after the load adds no line.
             engine.note("one more");
             EXPECT_EQ(engine.diagnostics().size(), 201u);
         }},
        {"37, 43: media: covers shown, notes about missing media move to the feed",
         [](SceneItem& item) {
             item.scene(sceneJSON({imageObject(1, "a")}));
             auto cover = item.draw(0, 0);
             // The last flag marks the slot as showing the media's cover, which is why it has no
             // video.
             cover.slots = {{0, WESceneDraw::Slot::Source::texture, nullptr, true}};
             item.fake->plan.draws = {cover};
             item.fake->plan.steps = {cover};
             // The note about media stands between two others, so the check also sees that the
             // order of the rest survives its removal.
             item.fake->builderNotes = {"first", "a (id 1): cover (the media information is off)", "last"};
             item.adjust = [](WESceneEngineCore::Arguments& a) {
                 WESceneMedia media;
                 media.title = "Song";
                 // A 2 by 2 picture with four bytes a pixel, hence 16 bytes; 7 is the id looked
                 // for below.
                 media.cover = WESceneMedia::Cover{7, 2, 2, std::vector<std::uint8_t>(16, 9)};
                 a.media = media;
             };
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             const auto& feed = engine.record().mediaFeed;
             EXPECT_TRUE(feed.given);
             ASSERT_TRUE(feed.current);
             EXPECT_EQ(feed.currentID, 7);
             EXPECT_THAT(engine.diagnostics(), ElementsAre("first", "last"));
             // The note is set aside and not lost, so it can come back if the media goes away.
             EXPECT_THAT(feed.hidden, ElementsAre("a (id 1): cover (the media information is off)"));
         }},
        {"41: nothing animated rests; a scene that never clears depends on time",
         [](SceneItem& item) {
             Json scene = sceneJSON({imageObject(1, "a")});
             // Without clearing, each frame is drawn over the last one, so the picture can change
             // although nothing in it is animated.
             scene["general"]["clearenabled"] = false;
             item.scene(scene);
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             EXPECT_TRUE(engine.dependsOnTime());
             EXPECT_FALSE(engine.dependsOnPointer());
             EXPECT_TRUE(engine.record().interaction.loaded);
         }},
        {"41: a still scene depends on nothing",
         [](SceneItem& item) {
             item.scene(sceneJSON({imageObject(1, "a")}));
             // A uniform that follows neither time nor pointer, so the draw gives no reason to
             // redraw.
             item.fake->plan.draws = {item.draw(0, 0, true, {"g_Color"})};
             item.fake->plan.steps = {item.fake->plan.draws[0]};
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             EXPECT_FALSE(engine.dependsOnTime());
             EXPECT_FALSE(engine.dependsOnPointer());
             // No scripts were loaded, so there is nothing to tick and no script memory to report.
             EXPECT_FALSE(engine.scriptsTick());
             EXPECT_EQ(engine.scriptMemory(), 0);
         }},
        {"41: a draw reading the pointer depends on it",
         [](SceneItem& item) {
             item.scene(sceneJSON({imageObject(1, "a")}));
             // Each uniform accounts for one of the two answers below.
             item.fake->plan.draws = {item.draw(0, 0, true, {"g_PointerPosition", "g_Time"})};
             item.fake->plan.steps = {item.fake->plan.draws[0]};
         },
         [](SceneItem&, WESceneEngineCore& engine) {
             EXPECT_TRUE(engine.dependsOnTime());
             EXPECT_TRUE(engine.dependsOnPointer());
         }},
    });
}

TEST(WESceneLoadPresentShader, CompilesOnTheDeviceWithBothEntries) {
    SceneItem item;
    const auto engine = item.load();
    const auto& library = *engine->record().presentLibrary;
    // The entry points are looked up by name, so renaming one in the shader source has to be
    // matched here and where the pipeline is made.
    EXPECT_TRUE(library.makeFunction("present_vertex"));
    EXPECT_TRUE(library.makeFunction("present_fragment"));
}

TEST(WESceneLoadPresentShader, ACompileFailureFailsTheLoadWithTheCompilersError) {
    SceneItem item;
    // The fake builder makes no library of its own, so the first one requested is the present
    // shader.
    item.device->faults().failNth(platform::gpu::FaultKind::library, 1);
    // The refusal table compares the text; this pins the type, which shows that the load passes
    // the device's error on without wrapping it.
    EXPECT_THROW(item.load(), platform::gpu::LibraryError);
}

// The one test in which the standard services replace the fakes. Objects that cannot be built are
// noted and skipped, and the load still succeeds with what remains.
TEST(WESceneLoadStandardBuilder, TheStandardServicesBuildAScenesObjectsFromTheirFiles) {
    SceneItem item;
    item.adjust = [](WESceneEngineCore::Arguments& a) {
        a.services = std::make_shared<WESceneServices>(WESceneServices::standard());
    };
    item.put("shaders/flat.vert", testing::scene::flatVertex);
    item.put("shaders/flat.frag", testing::scene::flatFragment);
    // Object "a" has the full chain: model, material, shader pass and shader sources. Object "c"
    // gets as far as a material with an empty pass list.
    item.put("models/a.json", R"({"material":"materials/a.json"})");
    item.put("materials/a.json", R"({"passes":[{"shader":"flat","textures":["util/white"]}]})");
    item.put("models/c.json", R"({"material":"materials/c.json"})");
    item.put("materials/c.json", R"({"passes":[]})");
    item.scene(sceneJSON({imageObject(1, "a"), imageObject(2, "missing"),
                          imageObject(3, "b", {{"origin", {{"value", "0 0 0"}, {"script", "s"}}}}),
                          imageObject(4, "c", {{"size", "10 10"}})}));
    // The test's base classes are enough for the fake host but lack the vector classes the
    // standard one needs, so scripts end up unavailable and object "b" is handled without them.
    item.scriptAssets();
    const auto engine = item.load();
    ASSERT_EQ(engine->record().draws.size(), 1u);
    // The one draw belongs to the object at index 0, the only one whose files are all present.
    EXPECT_EQ(engine->record().draws[0].object, 0);
    EXPECT_EQ(engine->drawCount(), 1);
    // The load's own note about scripts comes first, although the shader was built later in the
    // load, and the builder's follow in the order of its work.
    EXPECT_THAT(engine->diagnostics(),
                ElementsAre("scripts unavailable: baseclasses.js doesn't define Vec2 and Vec3",
                            "shader flat: u_Tint reads 0 (no material constant feeds it)",
                            "missing (id 2): models/missing.json not found", "b (id 3): models/b.json not found",
                            "c (id 4): materials/c.json has no shader pass",
                            "bloom left out: materials/util/downsample_quarter_bloom.json not found"));
}

}  // namespace
}  // namespace vorlith
