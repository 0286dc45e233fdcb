/*
 * Checks how the engine starts a scene's scripts, takes the changes they hand back and builds the
 * inputs they see, with a fake host standing in for the script runtime. The start tests load a
 * scene, fill in its script layout by hand, call startScripts and then compare two sides: the
 * setup the host received and the engine's own record. The change tests put a host straight into
 * the record, queue changes on it and drain them with takeScriptChanges. The input tests need no
 * host. Objects are addressed by their position from 0, not by the id in the scene JSON, so the
 * image with id 2 is object 1.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/engine/WESceneLiveTestSupport.h"
#include "scene/script/FakeWESceneScripts.h"
#include "scene/script/WESceneScriptHostSeam.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <numbers>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Kind = WESceneLive::Slot::Kind;
using Role = WESceneScriptLayout::Role::Kind;
using testing::scene::addLiveSlot;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A loaded scene without a host, laid out as if its scripts were about to start: a text
// object, an image whose angles and alpha have slots, and a group with a binding.
struct ScriptScene {
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
    std::shared_ptr<FakeWESceneScripts> host = std::make_shared<FakeWESceneScripts>();
    // Slot numbers that addLiveSlot returned; a test uses them to aim a slot change at one of
    // these values.
    std::int64_t angles = 0, alpha = 0;

    // The services callback runs inside load, through item.adjust, so a test's replacements are in
    // place before the engine exists.
    explicit ScriptScene(const std::function<void(WESceneEngineCore::Services&)>& services = {}) {
        item.scene(sceneJSON({{{"id", 1}, {"text", "hi"}},
                              {{"id", 2}, {"image", "a.json"}, {"origin", "1 2 3"}},
                              {{"id", 3}, {"name", "spinner"}}}));
        // The user property holds 3 while the binding below falls back to 1, so the number that
        // reaches the scripts tells which of the two was used.
        item.projectJSON({{"general", {{"properties", {{"speed", {{"type", "slider"}, {"value", 3}}}}}}}});
        // The second argument is the owning object: draw 0 belongs to object 1 and draw 1, with
        // -1, to none. That is why drawsOfObject is later expected to be just {1: {0}}.
        item.fake->plan.draws = {item.draw(0, 1), item.draw(1, -1)};
        item.fake->plan.layers = {WESceneLayer()};
        // Captures the callback by copy, because item keeps this function after the constructor's
        // parameter is gone.
        item.adjust = [services](WESceneEngineCore::Arguments& arguments) {
            arguments.scripts.randomSeed = 42;
            if (services) services(*arguments.services);
        };
        engine = item.load();
        auto& r = engine->record();
        // Stored in radians but of kind degrees: pi / 2 here has to arrive in the setup as 90.
        angles = addLiveSlot(*engine, 1, "angles", Kind::degrees, Role::object, 2, {std::numbers::pi / 2, 0, 0, 0});
        alpha = addLiveSlot(*engine, 1, "alpha", Kind::number, Role::object, 3, {0.5, 0, 0, 0});
        r.scriptLayout.scene = {{"a", 1}};
        // Each row starts with an object's position. Row 0 gets that object's text put in, giving
        // [0, "hi", "x"]; row 5 matches no object of this scene and gets an empty text, giving [5,
        // ""].
        r.scriptLayout.textRows = {{0, "x"}, {5}};
        r.scriptLayout.heads = {{true}};
        r.scriptLayout.textBindings = {{0, 1}};
        r.scriptLayout.reserved = {3, 3};
        WESceneScriptBinding binding;
        binding.index = 0;
        binding.object = 2;
        binding.scriptProperties = {{"speed", {{"user", "speed"}, {"value", 1}}}};
        // Both entries start as copies, so the second carries the same scriptProperties; only its
        // index and object are changed below.
        r.scriptBindings = {binding, binding};
        r.scriptBindings[1].index = 1;
        r.scriptBindings[1].object = 1;
        // These rows run parallel to scriptBindings: index first, then object. The first has a
        // properties string, which the start replaces with the resolved one; the second has none,
        // and stays without one although its binding carries properties.
        r.scriptLayout.bindings = {{0, 2, "{}", {}}, {1, 1, std::nullopt, {}}};
    }

    void start() {
        engine->startScripts(host, "class Base {}", {}, {{"wemath", "m"}}, [] { return true; });
    }
};

// Covers both directions of a first start: what the host is given, then what the engine keeps and
// works out, including a change the host reports while starting.
TEST(WESceneStartScripts, AFirstStartHandsTheSetupOverAndTakesTheChanges) {
    ScriptScene scene;
    auto& r = scene.engine->record();
    scene.host->registersAudio = true;
    scene.host->mediaHooks = 2;
    scene.host->changesAtStart = {{WESceneScripts::Change::Kind::slot, scene.alpha, {0.25, 0, 0, 0}, -1, "", ""}};
    // Filled beforehand so that the check further down shows the start clearing it.
    r.mediaFeed.told = WESceneMedia();
    scene.start();

    // A fatal check, since the next line dereferences the setup.
    ASSERT_TRUE(scene.host->setup);
    const auto& setup = *scene.host->setup;
    const Json layout = Json::parse(setup.layout);
    EXPECT_EQ(layout["a"], 1);
    EXPECT_EQ(layout["texts"], (Json{{0, "hi", "x"}, {5, ""}}));
    EXPECT_EQ(layout["userProperties"], setup.userProperties);
    EXPECT_EQ(Json::parse(setup.userProperties)["speed"]["value"], 3);
    EXPECT_THAT(setup.kinds, ElementsAre(Kind::degrees, Kind::number));
    EXPECT_NEAR(setup.values[0][0], 90, 1e-12);  // scripts see degrees
    EXPECT_EQ(setup.values[1][0], 0.5);
    EXPECT_EQ(setup.seed, 42u);
    EXPECT_EQ(setup.language, "en-us");
    EXPECT_EQ(setup.canvas, (std::array<double, 2>{100, 100}));
    EXPECT_EQ(setup.reserved, (std::pair<std::int64_t, std::int64_t>{3, 3}));
    EXPECT_EQ(setup.heads, std::vector<WEScenePlayhead>{{true}});
    EXPECT_EQ(setup.modules.at("wemath"), "m");
    ASSERT_EQ(setup.bindings.size(), 2u);
    // The binding asks for the user property speed, whose value is 3, so the fallback of 1 does
    // not appear.
    EXPECT_EQ(setup.bindings[0].scriptProperties, R"({"speed":3.0})");  // resolved against the values
    EXPECT_EQ(setup.bindings[1].scriptProperties, std::nullopt);
    EXPECT_TRUE(setup.destroyed.empty());

    EXPECT_EQ(r.scripts, scene.host);
    EXPECT_TRUE(r.scriptSetup);
    EXPECT_EQ(r.scriptBaseClasses, "class Base {}");
    EXPECT_EQ(r.textBinding, (std::map<std::int64_t, std::int64_t>{{0, 1}}));
    // One zero for each of the three objects.
    EXPECT_EQ(r.visibilityAt, std::vector<std::int64_t>(3, 0));
    EXPECT_EQ(r.effectsAt, std::vector<std::int64_t>(1, 0));
    EXPECT_EQ(r.drawsOfObject, (std::map<std::int64_t, std::vector<std::int64_t>>{{1, {0}}}));
    // The change made at start reached the own values, and the states come from them.
    ASSERT_EQ(r.own.size(), 3u);
    // The slot was added with 0.5; 0.25 can only come from the change queued for the start.
    EXPECT_EQ(r.own[1].alpha, 0.25);
    EXPECT_EQ(r.own[1].origin, (std::array<double, 3>{1, 2, 3}));
    // Recomputing from the own values must give the same states, which would fail if the states
    // had been worked out before the change was applied.
    EXPECT_EQ(r.states, r.graph->states(r.own));
    EXPECT_EQ(r.base, r.states);
    EXPECT_TRUE(r.ownChanged.empty());
    EXPECT_FALSE(r.mediaFeed.told);
    EXPECT_TRUE(r.usesAudio);
    EXPECT_THAT(r.diagnostics, ElementsAre("2 media hooks in the scripts never called (the media information is off)"));
}

// Separates two ways a start can go wrong. An unavailable host costs the scene its scripts and
// leaves a diagnostic, while a failure is thrown to the caller and leaves none. In neither case
// may the record keep the host or its setup.
TEST(WESceneStartScripts, AHostThatCannotRunLeavesTheSceneWithoutScripts) {
    struct Case {
        const char* name;
        bool releasedBefore;
        // The calls the host should have seen, in order. A host already marked as released must
        // not be released a second time, so its list ends at the start.
        std::vector<std::string> calls;
    } cases[] = {
        {"released here", false, {"start", "release"}},
        {"released already", true, {"start"}},
    };
    for (const Case& c : cases) {
        ScriptScene scene;
        scene.host->unavailable = "no context";
        scene.host->released = c.releasedBefore;
        scene.start();
        const auto& r = scene.engine->record();
        EXPECT_FALSE(r.scripts) << c.name;
        EXPECT_FALSE(r.scriptSetup) << c.name;
        EXPECT_TRUE(scene.host->released) << c.name;
        EXPECT_EQ(scene.host->calls, c.calls) << c.name;
        EXPECT_THAT(r.diagnostics, ElementsAre("scripts unavailable: no context")) << c.name;
        EXPECT_EQ(r.visibilityAt.size(), 3u) << c.name;  // what came before the start stays
    }

    ScriptScene failing;
    failing.host->failure = "the prelude broke";
    EXPECT_THROW(failing.start(), Error);
    EXPECT_FALSE(failing.engine->record().scripts);
    EXPECT_FALSE(failing.engine->record().scriptSetup);
    EXPECT_TRUE(failing.engine->record().diagnostics.empty());
}

// Starts a second host on an engine that has already run scripts. Values that a first start would
// reset are changed in between, so any repeated work would show up as a lost change.
TEST(WESceneStartScripts, ARestartSkipsTheFirstStartWorkAndLeavesDestroyedObjectsOut) {
    ScriptScene scene;
    scene.start();
    auto& r = scene.engine->record();
    // Object 2 owns binding 0, so only the binding on object 1 is left for the second host. The
    // positions are given as 2, 0 and expected in ascending order.
    r.interaction.destroyed = {2, 0};
    r.states[0].alpha = 0.125;  // a frame moved things since
    // A copy, not a reference, so it still holds the states from before the restart when they are
    // compared.
    const auto states = r.states;
    r.visibilityAt[0] = 7;

    auto second = std::make_shared<FakeWESceneScripts>();
    second->registersAudio = true;
    second->mediaHooks = 1;
    // The second host registers audio and has a media hook, yet the flag must stay false and the
    // diagnostics empty: both belong to the first start only.
    r.usesAudio = false;
    // Reuses the base classes, outputs and modules that the first start left in the record.
    scene.engine->startScripts(second, r.scriptBaseClasses, r.scriptOutputs, r.scriptModules, [] { return true; });
    ASSERT_TRUE(second->setup);
    EXPECT_THAT(second->setup->destroyed, ElementsAre(0, 2));
    ASSERT_EQ(second->setup->bindings.size(), 1u);
    EXPECT_EQ(second->setup->bindings[0].object, 1);
    EXPECT_EQ(r.scripts, second);
    EXPECT_EQ(r.states, states);
    EXPECT_EQ(r.visibilityAt[0], 7);
    EXPECT_FALSE(r.usesAudio);
    EXPECT_TRUE(r.diagnostics.empty());
}

TEST(WESceneStartScripts, TheHostsQuestionsGoToTheEngineWhileItLives) {
    // Declared before the scene because the createLayer service refers to it for as long as the
    // engine lives.
    std::vector<std::string> asked;
    ScriptScene scene([&](WESceneEngineCore::Services& services) {
        services.createLayer = [&](WESceneEngineCore&, const std::string& request) {
            asked.push_back(request);
            return std::string(R"({"made":true})");
        };
        services.layerConfig = [](WESceneEngineCore&, std::int64_t layer) { return "layer " + std::to_string(layer); };
        services.scriptTextSize = [](WESceneEngineCore&, std::int64_t, const std::string& text, const std::string&) {
            // Width is the number of characters, so "abc" measures 3 by 10 and the result shows
            // that the text got through.
            return std::array<double, 2>{static_cast<double>(text.size()), 10};
        };
    });
    scene.start();
    const auto host = scene.host;
    EXPECT_EQ(host->createLayer("{}"), R"({"made":true})");
    EXPECT_EQ(host->layerConfig(4), "layer 4");
    EXPECT_EQ(host->textSize(0, "abc", "Sans"), (std::array<double, 2>{3, 10}));
    // Drops the test's hold on the engine. From here the host's questions get fallback answers, an
    // empty object and a zero size, and the single entry in asked shows that the second
    // createLayer never reached the service.
    scene.engine.reset();  // the host does not keep the engine alive
    EXPECT_EQ(host->createLayer("{}"), "{}");
    EXPECT_EQ(host->textSize(0, "abc", "Sans"), (std::array<double, 2>{0, 0}));
    EXPECT_THAT(asked, ElementsAre("{}"));
}

// Repeats the difference between unavailable and failed through a whole load: the first still
// yields an engine with a diagnostic, the second makes the load itself fail with the host's
// message.
TEST(WESceneStartScripts, TheLoadGoesOnWithoutScriptsOnlyWhenTheyAreUnavailable) {
    const Json scripted = sceneJSON({{{"id", 1}, {"alpha", {{"value", 1}, {"script", "s"}}}}});
    for (const bool unavailable : {true, false}) {
        SceneItem item;
        item.scene(scripted);
        item.scriptAssets();
        item.fake->transforms["s"] = WEScriptTransform::Output();
        // The conditional below picks which of the two fields receives the message, so both runs
        // differ in nothing else.
        auto host = std::make_shared<FakeWESceneScripts>();
        (unavailable ? host->unavailable : host->failure) = "it broke";
        item.adjust = [host](WESceneEngineCore::Arguments& arguments) {
            arguments.services->makeScripts = [host](const std::string&, std::int64_t, bool) { return host; };
            // Takes the standard start so that the load runs the engine's own handling of the
            // host's answer.
            arguments.services->startScripts = WESceneServices::standard().startScripts;
        };
        if (unavailable) {
            const auto engine = item.load();
            EXPECT_FALSE(engine->record().scripts);
            EXPECT_THAT(engine->diagnostics(), ElementsAre("scripts unavailable: it broke"));
        } else {
            EXPECT_THAT(item.failure(), HasSubstr("it broke"));
        }
    }
}

// A shown text, a hidden text and an image, with a host that queues what a test gives it
// as a change stream.
struct ChangedScene {
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
    std::shared_ptr<FakeWESceneScripts> host = std::make_shared<FakeWESceneScripts>();

    ChangedScene() {
        item.scene(sceneJSON({{{"id", 1}, {"text", "hi"}},
                              {{"id", 2}, {"text", "quiet"}, {"visible", false}},
                              {{"id", 3}, {"image", "a.json"}}}));
        // Objects 0 and 1 get a text object in the plan, the image at 2 does not. This has to
        // happen before load, which reads the plan.
        for (std::int64_t object = 0; object < 2; ++object) {
            auto text = std::make_shared<WESceneTextObject>();
            text->object = object;
            item.fake->plan.texts.push_back(text);
        }
        engine = item.load();
        // Sets the host directly instead of calling startScripts, so no start work touches the
        // values under test.
        engine->record().scripts = host;
    }
    // Gives nothing when the object has no live text or the value is not a string, so a wrong
    // state fails the comparison instead of throwing.
    std::optional<std::string> shown(std::int64_t object) const {
        const auto& values = engine->record().live.values;
        const auto found = values.find({object, "text"});
        if (found == values.end()) return std::nullopt;
        const auto* text = std::get_if<std::string>(&found->second);
        return text ? std::optional<std::string>(*text) : std::nullopt;
    }
};

// Each case queues changes in order on a fresh scene and compares every place they may land: live
// texts, style strings, the set of changed texts and the two flags.
TEST(WESceneTakeScriptChanges, EachChangeLandsWhereTheFrameReadsIt) {
    using Change = WESceneScripts::Change;
    using Strings = std::map<std::int64_t, std::map<std::string, std::string>>;
    const auto text = [](std::int64_t object, const std::string& value) {
        Change change;
        change.kind = Change::Kind::text;
        change.object = object;
        change.text = value;
        return change;
    };
    const auto style = [](std::int64_t object, const std::string& key, const std::string& value) {
        Change change;
        change.kind = Change::Kind::string;
        change.object = object;
        change.key = key;
        change.text = value;
        return change;
    };
    const auto failed = [](std::int64_t binding) {
        Change change;
        change.kind = Change::Kind::failed;
        change.binding = binding;
        change.text = "boom";
        return change;
    };
    const auto destroyed = [](std::int64_t object) {
        Change change;
        change.kind = Change::Kind::destroyed;
        change.object = object;
        return change;
    };
    const struct {
        const char* name;
        // Order counts: in the destruction case "before" lands, and the text and style queued
        // after the destruction are dropped. The first case passes a length of 8 because a plain
        // literal would end at the embedded zero and leave nothing to clean.
        std::vector<Change> changes;
        std::array<std::string, 2> texts;  // what objects 0 and 1 show afterwards
        Strings strings;
        // Filled by style strings only; a plain text change goes to the live value and leaves this
        // set empty.
        std::set<std::int64_t> textsChanged;
        // True only if something visible changed, so hidden texts and a repeated "hi" leave it
        // false.
        bool shown;
        bool recomputed;  // time and pointer dependence worked out again
    } cases[] = {
        {"a text is cleaned into the live value",
         {text(0, std::string("new\0rest", 8))},
         {"new", "quiet"},
         {},
         {},
         true,
         false},
        {"the same text again changes nothing", {text(0, "hi")}, {"hi", "quiet"}, {}, {}, false, false},
        {"a hidden text changes unseen", {text(1, "still")}, {"hi", "still"}, {}, {}, false, false},
        {"the last of two texts stays", {text(0, "one"), text(0, "two")}, {"two", "quiet"}, {}, {}, true, false},
        {"a style string marks its text",
         {style(0, "horizontalalign", "left")},
         {"hi", "quiet"},
         {{0, {{"horizontalalign", "left"}}}},
         {0},
         true,
         false},
        {"a hidden text's style is marked but shows nothing",
         {style(1, "font", "Serif")},
         {"hi", "quiet"},
         {{1, {{"font", "Serif"}}}},
         {1},
         false,
         false},
        {"a destroyed layer takes nothing after its destruction",
         {text(0, "before"), destroyed(0), text(0, "after"), style(0, "font", "Serif")},
         {"before", "quiet"},
         {},
         {},
         true,
         false},
        {"objects outside the scene take nothing",
         {text(99, "x"), text(-1, "x"), style(99, "font", "x"), destroyed(99)},
         {"hi", "quiet"},
         {},
         {},
         false,
         false},
        {"a failed binding recomputes the dependence", {failed(0)}, {"hi", "quiet"}, {}, {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangedScene scene;
        auto& r = scene.engine->record();
        const bool depends = scene.engine->dependencies().time;
        // Set to the opposite of the right answer on purpose: it only flips back if the dependence
        // is really worked out again.
        r.timeOtherwise = !depends;
        // Cleared so that a true afterwards can only come from the changes taken below.
        r.shownChanged = false;
        // Through the stream, as the host hands changes over.
        scene.host->apply(FakeWESceneScripts::stream(c.changes));
        // Confirms that the stream kept each change intact, including the embedded zero and the
        // object -1, before the engine sees them.
        ASSERT_EQ(scene.host->queued, c.changes);
        scene.engine->takeScriptChanges();
        EXPECT_TRUE(scene.host->queued.empty());
        EXPECT_EQ(scene.shown(0), c.texts[0]);
        EXPECT_EQ(scene.shown(1), c.texts[1]);
        // A change for an unknown object must not create an entry for it.
        EXPECT_FALSE(r.live.values.contains({99, "text"}));
        EXPECT_EQ(r.textStrings, c.strings);
        EXPECT_EQ(r.textsChanged, c.textsChanged);
        EXPECT_EQ(r.shownChanged, c.shown);
        EXPECT_EQ(r.timeOtherwise, c.recomputed ? depends : !depends);
    }
}

// What one call into the scripts sees: the script clock's instant, the zone's offset and
// the time of day, and the pointer in scene and output terms, with the centres standing in
// while there is no pointer or no output.
TEST(WESceneScriptInputs, ClockZoneAndPointerAsTheScriptsSeeThem) {
    // 2026-01-01 06:30 UTC: noon in India, five and a half hours east.
    constexpr double start = 1767249000;
    const struct {
        const char* name;
        std::string zone;
        double utcOffset;  // seconds
        double timeOfDay;
    } zones[] = {
        {"India", "Asia/Kolkata", 19800, 0.5},
        {"UTC", "UTC", 0, 6.5 / 24},
        {"an unknown zone counts as UTC", "Nowhere/Else", 0, 6.5 / 24},
        {"none: the system's zone", "", 19800, 0.5},
    };
    // The system's zone for this test; the one it had comes back afterwards.
    const char* const hadZone = std::getenv("TZ");
    // Copies the text, since the pointer from getenv may no longer be valid once setenv has run.
    // An unset variable stays distinct from an empty one.
    const std::optional<std::string> restore = hadZone ? std::optional<std::string>(hadZone) : std::nullopt;
    setenv("TZ", "Asia/Kolkata", 1);
    // Restoring in a destructor also covers an early exit from the test, so later tests in the
    // process do not inherit the zone.
    struct Restore {
        std::optional<std::string> zone;
        ~Restore() {
            if (zone)
                setenv("TZ", zone->c_str(), 1);
            else
                unsetenv("TZ");
            // Makes the C library read the variable again; changing the environment alone does not
            // update its zone data.
            tzset();
        }
    } restored{restore};
    for (const auto& z : zones) {
        SCOPED_TRACE(z.name);
        SceneItem item;
        item.scene(sceneJSON({{{"id", 1}}}, 200, 100));
        item.adjust = [&](WESceneEngineCore::Arguments& a) {
            // The clock always returns the same second, so any difference between two inputs must
            // come from the scene time passed in.
            a.scripts.clock = [] { return start; };
            a.scripts.timeZone = z.zone;
        };
        const auto engine = item.load();
        const auto first = engine->scriptInputs(0, 1.0 / 60, std::nullopt);
        const auto later = engine->scriptInputs(1, 1.0 / 60, std::nullopt);
        // The clock counts seconds and the instant milliseconds, so one second of scene time adds
        // 1000.
        EXPECT_EQ(first.instant, start * 1000);
        EXPECT_EQ(later.instant - first.instant, 1000) << "the fixed clock moves with the scene";
        EXPECT_EQ(first.utcOffset, z.utcOffset);
        EXPECT_DOUBLE_EQ(first.timeOfDay, z.timeOfDay);
        // The scripts count the offset in minutes.
        EXPECT_EQ(WESceneScriptHostSeam::hostInputs(first, {200, 100}).utcOffset, z.utcOffset / 60);
    }

    SceneItem item;
    item.scene(sceneJSON({{{"id", 1}}}, 200, 100));
    const auto engine = item.load();
    using Point = std::optional<std::array<double, 2>>;
    using Output = std::optional<std::array<std::int64_t, 2>>;
    // Scene y grows upwards and output y downwards. On a 400 by 200 output over a 200 by 100
    // canvas, pixel (0, 0) becomes scene (0, 100) and pixel (400, 200) becomes (200, 0).
    const struct {
        const char* name;
        Point pointer;  // output pixels
        Output output;
        std::array<double, 2> scene;
        std::array<double, 2> pixels;  // the pointer on the output, as the scripts get it
    } pointers[] = {
        {"no pointer, no output: the centres of the canvas", std::nullopt, std::nullopt, {100, 50}, {100, 50}},
        {"no pointer: the output's centre", std::nullopt, Output({{400, 200}}), {100, 50}, {200, 100}},
        {"the top left corner", Point({{0, 0}}), Output({{400, 200}}), {0, 100}, {0, 0}},
        {"the bottom right corner", Point({{400, 200}}), Output({{400, 200}}), {200, 0}, {400, 200}},
    };
    for (const auto& p : pointers) {
        SCOPED_TRACE(p.name);
        // All rows share one engine, which keeps its pointer, so each row sets it, even to
        // nothing.
        engine->setPointer(p.pointer);
        const auto inputs = engine->scriptInputs(0, 1.0 / 60, p.output);
        // There is a scene position even without a pointer: the canvas centre, (100, 50).
        ASSERT_TRUE(inputs.pointer);
        EXPECT_NEAR((*inputs.pointer)[0], p.scene[0], 1e-9);
        EXPECT_NEAR((*inputs.pointer)[1], p.scene[1], 1e-9);
        // The size passed here is the canvas; its centre is what the scripts get as pixels when
        // there is no output.
        const auto given = WESceneScriptHostSeam::hostInputs(inputs, {200, 100});
        EXPECT_EQ(given.pointerPixels, p.pixels);
    }
}

}  // namespace
}  // namespace vorlith
