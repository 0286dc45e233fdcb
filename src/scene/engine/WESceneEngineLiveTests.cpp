/*
 * These tests drive the engine through its live slots. A slot is added, its number is written
 * straight into the record, slotChanged marks what depends on it, and applyLive then acts on the
 * marks. Writing a number marks nothing by itself, so slotChanged has to come between the write
 * and applyLive. The first test stops at the marks, the others go on to the results in bloom,
 * particle overrides and text. Calls to liveOverride, liveStyle and refreshText read the slots
 * directly and need no mark.
 */
#include "scene/engine/WESceneEngineCore.h"

#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/engine/WESceneLiveTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace vorlith {
namespace {

using Json = nlohmann::json;
using Kind = WESceneLive::Slot::Kind;
using Role = WESceneScriptLayout::Role::Kind;
using testing::scene::addLiveSlot;
using testing::scene::SceneItem;
using testing::scene::sceneJSON;
using ::testing::ElementsAre;

const double liveNaN = std::numeric_limits<double>::quiet_NaN();

// Drops the marks that earlier steps left, so a case sees only what its own slotChanged call adds.
// Slot numbers, bloomOn and glowDrawnAt are left alone.
void clearMarks(WESceneEngineCore::Record& r) {
    r.textsChanged.clear();
    r.overridesChanged.clear();
    r.ownChanged.clear();
    r.bloomChanged = r.effectsChanged = r.playingFlipped = r.shownChanged = false;
    r.interaction.controlsChanged.clear();
    r.interaction.touchedOverrides.clear();
}

TEST(WESceneLiveSlots, EachRoleMarksWhatTheNextFrameRedoes) {
    SceneItem item;
    // Object 0 shows, object 1 is hidden.
    item.scene(sceneJSON({{{"id", 1}, {"image", "a.json"}}, {{"id", 2}, {"image", "b.json"}, {"visible", false}}}));
    item.fake->plan.draws = {item.draw(0, 0)};
    const auto engine = item.load();
    auto& r = engine->record();
    // One entry per object, so that the object cases below can look at own[1] for the hidden
    // object as well as own[0].
    r.own.assign(2, WESceneGraph::Own());
    r.videoDraws = {{}, {0}};  // video 0 shows nowhere, video 1 in object 0's draw

    // What first means depends on the role: an index into objectFields for an object slot,
    // otherwise the number expected in the matching mark, such as text 4 or control 7. The shown
    // member is the expected shownChanged, which says whether a new frame is wanted.
    struct Case {
        const char* name;
        std::int64_t object;
        Kind kind;
        Role role;
        std::int64_t first;
        bool shown;
        std::function<void(const WESceneEngineCore::Record&, std::int64_t slot)> check;
    };
    // Used by roles that leave no mark for applyLive. It leaves shownChanged out because the loop
    // compares that for each case: a constant of a shown object marks nothing here and still asks
    // for a frame.
    const auto nothing = [](const WESceneEngineCore::Record& seen, std::int64_t) {
        EXPECT_TRUE(seen.ownChanged.empty() && seen.textsChanged.empty() && seen.overridesChanged.empty());
        EXPECT_FALSE(seen.bloomChanged || seen.effectsChanged || seen.playingFlipped);
        EXPECT_TRUE(seen.interaction.controlsChanged.empty());
    };
    // The pairs of hidden and shown objects matter. Alpha of hidden object 1 is recorded but asks
    // for no frame, while alpha of shown object 0 does. The visible field asks for one even on the
    // hidden object, since it decides whether the object appears.
    const Case cases[] = {
        {"alpha of a hidden object", 1, Kind::number, Role::object, 3, false,
         [](const auto& seen, std::int64_t) {
             EXPECT_THAT(seen.ownChanged, ElementsAre(1));
             // No applyLive runs in this test, so finding 0.25 here shows that slotChanged itself
             // copies the slot's number into own.
             EXPECT_EQ(seen.own[1].alpha, 0.25);
         }},
        {"visible of a hidden object", 1, Kind::boolean, Role::object, 6, true,
         [](const auto& seen, std::int64_t) { EXPECT_THAT(seen.ownChanged, ElementsAre(1)); }},
        {"alpha of a shown object", 0, Kind::number, Role::object, 3, true,
         [](const auto& seen, std::int64_t) { EXPECT_THAT(seen.ownChanged, ElementsAre(0)); }},
        {"text", 0, Kind::number, Role::text, 4, true,
         [](const auto& seen, std::int64_t) { EXPECT_THAT(seen.textsChanged, ElementsAre(4)); }},
        {"effect of a hidden object", 1, Kind::boolean, Role::effect, 0, false,
         [](const auto& seen, std::int64_t) { EXPECT_TRUE(seen.effectsChanged); }},
        {"override", 0, Kind::number, Role::override, 2, true,
         [](const auto& seen, std::int64_t slot) {
             // The two sets hold different things: overridesChanged takes the slot's first value,
             // here 2, while touchedOverrides takes the index of the slot itself.
             EXPECT_THAT(seen.overridesChanged, ElementsAre(2));
             EXPECT_THAT(seen.interaction.touchedOverrides, ElementsAre(slot));
         }},
        {"video not shown", -1, Kind::number, Role::video, 0, false,
         [](const auto& seen, std::int64_t) { EXPECT_TRUE(seen.playingFlipped); }},
        {"video shown", -1, Kind::number, Role::video, 1, true,
         [](const auto& seen, std::int64_t) { EXPECT_TRUE(seen.playingFlipped); }},
        {"sound", 0, Kind::vec2, Role::sound, 0, false, nothing},
        {"particle control of a hidden object", 1, Kind::vec4, Role::particle, 7, false,
         [](const auto& seen, std::int64_t) { EXPECT_THAT(seen.interaction.controlsChanged, ElementsAre(7)); }},
        {"constant of a shown object", 0, Kind::number, Role::constant, 0, true, nothing},
        {"light of a hidden object", 1, Kind::vec3, Role::light, 0, false, nothing},
        {"other", -1, Kind::number, Role::other, 0, false, nothing},
    };
    for (const Case& c : cases) {
        const auto slot = addLiveSlot(*engine, c.object, "case", c.kind, c.role, c.first, {0.25, 0, 0, 0});
        // The cases all reuse the name "case", so the index entry is dropped before it can stand
        // for an earlier case's slot.
        r.live.slotIndex.erase({c.object, "case"});
        // An object slot is indexed under its real field name instead, taken from objectFields.
        // The entry goes again after the checks, so that the next case does not find this slot.
        if (c.role == Role::object) r.live.slotIndex[{c.object, WESceneLive::objectFields[c.first].name}] = slot;
        // Has to come after the slot is added and before slotChanged, so that the checks see the
        // marks of that one call.
        clearMarks(r);
        engine->slotChanged(slot);
        EXPECT_EQ(r.shownChanged, c.shown) << c.name;
        c.check(r, slot);
        if (c.role == Role::object) r.live.slotIndex.erase({c.object, WESceneLive::objectFields[c.first].name});
    }

    // A bloom slot redraws even when nothing at all is visible.
    r.states[0].visible = false;
    clearMarks(r);
    engine->slotChanged(addLiveSlot(*engine, -1, "bloom", Kind::boolean, Role::bloom));
    EXPECT_TRUE(r.bloomChanged);
    EXPECT_TRUE(r.shownChanged);
}

TEST(WESceneLiveApply, BloomFlipsOnlyWhenTheSlotsSaySoAndControlsAreHandedOn) {
    SceneItem item;
    std::vector<std::set<std::int64_t>> handed;
    // The hook runs while the load arguments are built, so it has to be set before load. The
    // replacement only copies the pending controls and does not clear them, which the end of the
    // test relies on.
    item.adjust = [&](WESceneEngineCore::Arguments& arguments) {
        arguments.services->applyParticleControls = [&](WESceneEngineCore& e) {
            handed.push_back(e.record().interaction.controlsChanged);
        };
    };
    const auto engine = item.load();
    auto& r = engine->record();
    const auto bloom = addLiveSlot(*engine, -1, "bloom", Kind::boolean, Role::bloom, 0, {1, 0, 0, 0});
    const auto strength = addLiveSlot(*engine, -1, "bloomstrength", Kind::number, Role::bloom, 0, {2, 0, 0, 0});
    // Set by hand to agree with the two slots, 1 and 2, because adding slots does not run
    // applyLive.
    r.bloomOn = true;
    r.glowDrawnAt = 5;
    // The steps build on each other, as no number is put back. Bloom is on only while the switch
    // and the strength are both nonzero: strength 3 keeps it on, 0 turns it off, 1 turns it on
    // again, and then switch 0 turns it off although the strength is still 1.
    struct Step {
        std::int64_t slot;
        double value;
        bool on;
        bool glowKept;
    } steps[] = {
        {strength, 3, true, true},  // still on: the glow stays
        {strength, 0, false, false},
        {strength, 1, true, false},
        {bloom, 0, false, false},
    };
    for (const Step& step : steps) {
        // A flip in either direction drops the drawn glow, so each step needs a fresh value to
        // tell kept from dropped.
        r.glowDrawnAt = 5;
        r.live.numbers[static_cast<std::size_t>(step.slot)][0] = step.value;
        engine->slotChanged(step.slot);
        engine->applyLive();
        EXPECT_EQ(r.bloomOn, step.on) << step.value;
        EXPECT_FALSE(r.bloomChanged);
        EXPECT_EQ(r.glowDrawnAt.has_value(), step.glowKept) << step.value;
    }
    // Nothing marked: nothing done.
    r.glowDrawnAt = 9;
    engine->applyLive();
    EXPECT_EQ(r.glowDrawnAt, 9);

    engine->slotChanged(addLiveSlot(*engine, -1, "control", Kind::vec4, Role::particle, 3));
    engine->applyLive();
    engine->applyLive();  // still pending: handed on again
    // Exactly two entries also means that the five earlier applyLive calls, which had no control
    // marked, never called the service. The mark for control 3 outlives applyLive, hence the same
    // set twice.
    EXPECT_EQ(handed, (std::vector<std::set<std::int64_t>>{{3}, {3}}));
}

TEST(WESceneLiveOverrides, TheReaderSeesLiveSlotsGivenOrTouched) {
    SceneItem item;
    // The scene gives count and rate but not speed or colorn, so the test covers both ways a live
    // slot can become visible to the reader: given by the scene, or touched by slotChanged.
    item.scene(sceneJSON({{{"id", 1}, {"particle", "p.json"}, {"instanceoverride", {{"count", 2}, {"rate", 5}}}}}));
    auto system = std::make_shared<WESceneParticleSystem>();
    system->object = 0;
    item.fake->plan.particles = {system};
    item.fake->simulationsLive = true;
    const auto engine = item.load();
    auto& r = engine->record();
    const auto count = addLiveSlot(*engine, 0, "instanceoverride.count", Kind::number, Role::override, 0, {4, 0, 0, 0});
    const auto speed = addLiveSlot(*engine, 0, "instanceoverride.speed", Kind::number, Role::override, 0, {3, 0, 0, 0});
    const auto colour =
        addLiveSlot(*engine, 0, "instanceoverride.colorn", Kind::vec3, Role::override, 0, {1, 0.5, 0, 0});

    // The reader looks fields up by name. For count it answers with the live 4, not the 2 written
    // in the scene.
    const auto before = engine->liveOverride(0);
    EXPECT_EQ(before("count"), (std::optional<std::variant<double, std::string>>(4.0)));  // the scene gives it
    EXPECT_EQ(before("speed"), std::nullopt);  // neither given nor ever changed
    EXPECT_EQ(before("size"), std::nullopt);   // no slot

    r.live.numbers[static_cast<std::size_t>(speed)][0] = 6;
    engine->slotChanged(speed);
    engine->slotChanged(colour);
    // Written without slotChanged. The earlier reader must still answer 4 further down, which
    // shows that it does not look at the live numbers again.
    r.live.numbers[static_cast<std::size_t>(count)][0] = 8;
    const auto after = engine->liveOverride(0);
    EXPECT_EQ(after("speed"), (std::optional<std::variant<double, std::string>>(6.0)));
    // A vec3 slot comes back as text with its three components separated by spaces, where a number
    // slot comes back as a double.
    EXPECT_EQ(after("colorn"), (std::optional<std::variant<double, std::string>>(std::string("1.0 0.5 0.0"))));
    EXPECT_EQ(before("count"), (std::optional<std::variant<double, std::string>>(4.0)));  // a copy of its moment

    // applyLive hands the live values to the system and its running simulation.
    engine->slotChanged(count);
    engine->applyLive();
    EXPECT_EQ(system->overrides.count, 8);
    EXPECT_EQ(system->overrides.speed, 6);
    // There is no live slot for rate, so the scene's 5 has to survive when the live values are
    // merged in.
    EXPECT_EQ(system->overrides.rate, 5);
    EXPECT_EQ(system->overrides.color, (particles::Float3{1, 0.25, 0}));  // squared: linear light
    // Stops the test here if there is no simulation, because the next line dereferences it.
    ASSERT_TRUE(system->simulation);
    EXPECT_EQ(system->simulation->overrides, system->overrides);
    EXPECT_TRUE(r.overridesChanged.empty());
}

// Two text objects with different fonts, of which only the first has text slots. The second serves
// as the source of another loaded font and as the text that live slots must not affect.
class WESceneLiveText : public ::testing::Test {
protected:
    void SetUp() override {
        item.scene(sceneJSON({{{"id", 1}, {"name", "clock"}, {"text", "12:00"}}, {{"id", 2}, {"text", "b"}}}));
        for (std::int64_t object = 0; object < 2; ++object) {
            auto text = std::make_shared<WESceneTextObject>();
            text->object = object;
            text->fontName = object == 0 ? "Sans" : "Serif";
            text->face = face(object);
            text->layer = 0;
            text->style.align = WESceneTextStyle::Align::center;
            item.fake->plan.texts.push_back(text);
        }
        engine = item.load();
        auto& r = engine->record();
        // The block of text slots for object 0 starts at slot 0. Layout constants such as maxrows
        // can therefore be used directly as slot indices, as long as these twelve slots are the
        // first ones added.
        r.scriptLayout.textSlots[0] = 0;
        for (std::int64_t k = 0; k < 12; ++k) addLiveSlot(*engine, 0, "t" + std::to_string(k), Kind::vec3, Role::text);
        set(WESceneScriptLayout::maxwidth, {300, 0, 0});
        set(WESceneScriptLayout::maxrows, {3, 0, 0});
    }
    // A distinct face for each object, kept for the fixture's life so that the copies can be
    // told apart by address.
    std::shared_ptr<WESceneFonts::Face> face(std::int64_t which) {
        while (faces.size() <= static_cast<std::size_t>(which)) faces.push_back(std::make_shared<WESceneFonts::Face>());
        return faces[static_cast<std::size_t>(which)];
    }
    std::vector<std::shared_ptr<WESceneFonts::Face>> faces;
    // Changes the number alone and marks nothing. A test that goes through applyLive has to call
    // slotChanged itself.
    void set(std::int64_t slot, const std::array<double, 3>& value) {
        engine->record().live.numbers[static_cast<std::size_t>(slot)] = {value[0], value[1], value[2], 0};
    }
    // Reads the numbers at the moment of the call, so a value just set shows up without applyLive.
    WESceneTextStyle style() {
        return engine->liveStyle(*engine->record().texts[0], [&](std::int64_t s) {
            return engine->record().live.numbers[static_cast<std::size_t>(s)];
        });
    }

    // Declared before engine so that it is destroyed after it: the engine is let go while the
    // item's folder and device still exist.
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
};

TEST_F(WESceneLiveText, StyleFromTheTextSlotsWithinBounds) {
    using L = WESceneScriptLayout;
    struct Case {
        std::int64_t slot;
        std::array<double, 3> value;
        std::function<void(const WESceneTextStyle&)> check;
    };
    // Numbers are cut to a range, and NaN gets a fallback for each field. Rows are truncated and
    // kept within 1 to 256, so 2.9 gives 2, 300 gives 256 and NaN gives 1. Width stays within 1 to
    // 1000000, with 500 for NaN. Padding and spacing treat each component alone: {NaN, 4} becomes
    // {32, 4}. For flags NaN counts as true, and only the first component is read.
    const Case cases[] = {
        {L::maxrows, {0.5, 0, 0}, [](const auto& s) { EXPECT_EQ(s.maxRows, 1); }},
        {L::maxrows, {300, 0, 0}, [](const auto& s) { EXPECT_EQ(s.maxRows, 256); }},
        {L::maxrows, {2.9, 0, 0}, [](const auto& s) { EXPECT_EQ(s.maxRows, 2); }},
        {L::maxrows, {liveNaN, 0, 0}, [](const auto& s) { EXPECT_EQ(s.maxRows, 1); }},
        {L::maxwidth, {liveNaN, 0, 0}, [](const auto& s) { EXPECT_EQ(s.maxWidth, 500); }},
        {L::maxwidth, {0, 0, 0}, [](const auto& s) { EXPECT_EQ(s.maxWidth, 1); }},
        {L::maxwidth, {5000000, 0, 0}, [](const auto& s) { EXPECT_EQ(s.maxWidth, 1000000); }},
        {L::padding,
         {liveNaN, 4, 0},
         [](const auto& s) {
             EXPECT_EQ(s.padding, (std::array<double, 2>{32, 4}));
         }},
        {L::spacing,
         {9000, -9000, 0},
         [](const auto& s) {
             EXPECT_EQ(s.spacing, (std::array<double, 2>{4096, -4096}));
         }},
        {L::spacing,
         {liveNaN, 2, 0},
         [](const auto& s) {
             EXPECT_EQ(s.spacing, (std::array<double, 2>{0, 2}));
         }},
        {L::limitrows, {liveNaN, 0, 0}, [](const auto& s) { EXPECT_TRUE(s.limitRows); }},
        {L::limituseellipsis, {0, 1, 1}, [](const auto& s) { EXPECT_FALSE(s.ellipsis); }},
        {L::blockalign, {2, 0, 0}, [](const auto& s) { EXPECT_TRUE(s.blockAlign); }},
        {L::pointsize, {-7, 0, 0}, [](const auto& s) { EXPECT_EQ(s.pointsize, -7); }},
    };
    for (const Case& c : cases) {
        // Put back after the check, so that one case's extreme value does not leak into the style
        // of the next.
        const auto saved = engine->record().live.numbers[static_cast<std::size_t>(c.slot)];
        set(c.slot, c.value);
        c.check(style());
        engine->record().live.numbers[static_cast<std::size_t>(c.slot)] = saved;
    }
    auto& strings = engine->record().textStrings[0];
    strings["horizontalalign"] = "Right";
    strings["verticalalign"] = "Bottom";
    EXPECT_EQ(style().align, WESceneTextStyle::Align::right);
    EXPECT_EQ(style().verticalAlign, WESceneTextStyle::VerticalAlign::bottom);
    // An unknown word does not keep the earlier right alignment; the result is center again.
    strings["horizontalalign"] = "justify";
    EXPECT_EQ(style().align, WESceneTextStyle::Align::center);
    // A text without slots keeps its style.
    engine->record().texts[1]->style.maxRows = 7;
    // The reader passed here yields zeros, which could not produce 7 rows. The 7 therefore shows
    // that the slots are not consulted for this text.
    EXPECT_EQ(
        engine->liveStyle(*engine->record().texts[1], [](std::int64_t) { return std::array<double, 4>{}; }).maxRows, 7);
}

TEST_F(WESceneLiveText, FontsAnchorAndBackground) {
    auto& r = engine->record();
    auto& text = *r.texts[0];
    // Set by hand so that the flag turning false proves that the font change asked for a new
    // layout.
    text.laidOut = true;
    r.textStrings[0] = {{"font", "Serif"}, {"anchor", "TopLeft"}};
    engine->refreshText(text);
    EXPECT_EQ(text.fontName, "Serif");
    // The face is the very one the second text already holds, compared by address: a new font name
    // is resolved among the loaded faces.
    EXPECT_EQ(text.face, face(1));
    EXPECT_FALSE(text.laidOut);
    EXPECT_EQ(text.anchor, "topleft");

    text.laidOut = true;
    const auto notesBefore = r.diagnostics.size();
    r.textStrings[0]["font"] = "Comic";
    engine->refreshText(text);
    // The second call checks that the missing font is noted once and not at every refresh. The old
    // font and the finished layout both stay.
    engine->refreshText(text);
    EXPECT_EQ(text.fontName, "Serif");
    EXPECT_TRUE(text.laidOut);
    ASSERT_EQ(r.diagnostics.size(), notesBefore + 1);
    EXPECT_EQ(r.diagnostics.back(), "clock (id 1): font Comic not loaded, kept");

    using L = WESceneScriptLayout;
    set(L::opaquebackground, {1, 0, 0});
    set(L::backgroundcolor, {1, 0.5, 0});
    set(L::backgroundbrightness, {0.5, 0, 0});
    engine->refreshText(text);
    // The background is the colour times the brightness: 1 × 0.5 = 0.5, 0.5 × 0.5 = 0.25, and 0
    // stays 0.
    EXPECT_EQ(text.background, (std::array<double, 3>{0.5, 0.25, 0}));
    set(L::opaquebackground, {0, 0, 0});
    engine->refreshText(text);
    EXPECT_FALSE(text.background);
    // Without a layer the background stays as it is.
    set(L::opaquebackground, {1, 0, 0});
    text.layer.reset();
    // Nines cannot come from the slots as set, so finding them unchanged means that the background
    // was not computed at all.
    text.background = std::array<double, 3>{9, 9, 9};
    engine->refreshText(text);
    EXPECT_EQ(text.background, (std::array<double, 3>{9, 9, 9}));

    // A text slot change reaches the style through applyLive.
    text.layer = 0;
    set(L::maxrows, {5, 0, 0});
    // The mark is what makes applyLive look at this text; the number set above would otherwise go
    // unnoticed.
    engine->slotChanged(L::maxrows);
    engine->applyLive();
    EXPECT_EQ(text.style.maxRows, 5);
    EXPECT_TRUE(r.textsChanged.empty());
}

}  // namespace
}  // namespace vorlith
