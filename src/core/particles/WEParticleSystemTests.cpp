/*
 * Checks how the JSON description of a particle system becomes a WEParticleSystem value: which
 * defaults fill gaps, how numbers are held to limits, which blocks are dropped and which of those
 * are reported. Most tests send JSON text, and in one case user property values, through
 * systemFrom and compare the resulting fields; tests that build long lists in a loop construct the
 * System directly from a json value. The last three tests go past reading to computed results:
 * window weight, orientation basis and steady emission. The tests share no state, so they can run
 * in any order.
 */
#include "core/particles/WEParticleSystem.h"

#include "core/particles/WEParticleTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vorlith {
namespace {

using particles::Float3;
using particletest::systemFrom;
using System = WEParticleSystem;

TEST(WEParticleSystemTest, AnEmptyObjectReadsAsEveryDefault) {
    const System system = systemFrom("{}");
    EXPECT_FALSE(system.material);
    EXPECT_EQ(system.maxCount, 100);
    EXPECT_EQ(system.startTime, 0);
    EXPECT_EQ(system.flags, 0);
    EXPECT_EQ(system.animationMode, System::AnimationMode::sequence);
    EXPECT_EQ(system.sequenceMultiplier, 1);
    EXPECT_TRUE(system.emitters.empty());
    EXPECT_TRUE(system.initializers.empty());
    EXPECT_TRUE(system.operators.empty());
    EXPECT_TRUE(system.children.empty());
    // Without a renderer list there is one sprite, and orientations runs parallel to renderers, so
    // it has one entry too. ASSERT stops the test here, before the index below could read past the
    // end.
    ASSERT_EQ(system.renderers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<System::Sprite>(system.renderers[0]));
    ASSERT_EQ(system.orientations.size(), 1u);
    EXPECT_EQ(system.orientations[0], System::Orientation{});
    for (const auto& point : system.controlPoints) EXPECT_EQ(point, System::ControlPoint{});
    EXPECT_TRUE(system.unsupported.empty());
    // The default-constructed value is the same.
    EXPECT_EQ(system, System());
}

TEST(WEParticleSystemTest, ATopLevelThatIsNoObjectReadsAsEmpty) {
    // A root of the wrong type does not raise an error; an array, a number, null and a text all
    // give the default system.
    for (const char* json : {"[]", "3", "null", "\"text\""}) EXPECT_EQ(systemFrom(json), System()) << json;
}

TEST(WEParticleSystemTest, TopLevelValuesAreHeldToTheirLimits) {
    struct Case {
        const char* json;
        std::int64_t maxCount;
    };
    // The range is 0 to 100000 and fractions round, with 2.5 going up to 3. Numeric text and
    // booleans convert, so "12.4" gives 12 and true gives 1. Unreadable values give the default of
    // 100 instead of a limit; 1e39 belongs to these, being larger than a float can hold, and so
    // does not end at 100000.
    for (const Case& c :
         {Case{R"({"maxcount": 250000})", 100000}, Case{R"({"maxcount": -5})", 0}, Case{R"({"maxcount": 2.5})", 3},
          Case{R"({"maxcount": -2.5})", 0}, Case{R"({"maxcount": "12.4"})", 12}, Case{R"({"maxcount": true})", 1},
          Case{R"({"maxcount": [5]})", 100}, Case{R"({"maxcount": "x"})", 100}, Case{R"({"maxcount": 1e39})", 100}}) {
        EXPECT_EQ(systemFrom(c.json).maxCount, c.maxCount) << c.json;
    }
    // Negative start times and flags are raised to 0, but a negative sequence multiplier is kept.
    // The animation mode name matches whatever its case.
    const System system = systemFrom(
        R"({"starttime": -4, "flags": -3, "material": "m/p.json", "animationmode": "RandomFrame",
            "sequencemultiplier": -2})");
    EXPECT_EQ(system.startTime, 0);
    EXPECT_EQ(system.flags, 0);
    EXPECT_EQ(system.material, "m/p.json");
    EXPECT_EQ(system.animationMode, System::AnimationMode::randomFrame);
    EXPECT_EQ(system.sequenceMultiplier, -2);
    // Flags stop at 2147483648, which is 2 to the power of 31. Their fractions are cut off, so 5.9
    // gives 5, whereas maxcount rounds.
    EXPECT_EQ(systemFrom(R"({"flags": 1e12})").flags, 2147483648);
    EXPECT_EQ(systemFrom(R"({"flags": 5.9})").flags, 5);
    EXPECT_EQ(systemFrom(R"({"material": 3})").material, std::nullopt);
}

TEST(WEParticleSystemTest, BlockListsKeepTheirFirstElementsAndDropNonObjects) {
    nlohmann::json emitters = nlohmann::json::array();
    // The rate carries the element's index, so the check on emitters[15] shows that the first
    // sixteen were kept and not the last.
    for (int i = 0; i < 20; ++i) emitters.push_back({{"name", "sphererandom"}, {"rate", i}});
    nlohmann::json json = {{"emitter", emitters}};
    const System system(json, WEParticlePropertyValues());
    ASSERT_EQ(system.emitters.size(), 16u);
    EXPECT_EQ(system.emitters[15].rate, 15);

    // The limit of 16 applies before non-objects are dropped. Of 17 entries the first 16 are
    // looked at, the leading 3 is thrown away, and 15 operators remain; dropping first would have
    // left 16.
    nlohmann::json operators = nlohmann::json::array({3});
    for (int i = 0; i < 16; ++i) operators.push_back({{"name", "movement"}});
    EXPECT_EQ(System({{"operator", operators}}, WEParticlePropertyValues()).operators.size(), 15u);
    // A lone object is not treated as a list of one.
    EXPECT_TRUE(systemFrom(R"({"emitter": {"name": "sphererandom"}})").emitters.empty());
}

TEST(WEParticleSystemTest, RenderersDefaultToOneSpriteOnlyWithoutAList) {
    // An empty list is a deliberate "no renderers" and differs from a missing one. A value that is
    // not a list, such as an object or null, counts as missing and brings back the default sprite,
    // even where the object names a rope.
    const System none = systemFrom(R"({"renderer": []})");
    EXPECT_TRUE(none.renderers.empty());
    EXPECT_TRUE(none.orientations.empty());
    const System notAList = systemFrom(R"({"renderer": {"name": "rope"}})");
    ASSERT_EQ(notAList.renderers.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<System::Sprite>(notAList.renderers[0]));
    EXPECT_EQ(systemFrom(R"({"renderer": null})").renderers, System().renderers);
}

TEST(WEParticleSystemTest, EmitterDefaultsDependOnTheShape) {
    const System system =
        systemFrom(R"({"emitter": [{"name": "SphereRandom", "distancemin": "3 4"}, {"name": "boxrandom"}]})");
    ASSERT_EQ(system.emitters.size(), 2u);
    const auto& sphere = system.emitters[0];
    EXPECT_EQ(sphere.shape, System::Emitter::Shape::sphere);
    EXPECT_EQ(sphere.rate, 10);
    EXPECT_EQ(sphere.directions, (Float3{1, 1, 0}));
    // The component missing from "3 4" reads as 0. With no distancemax given, the sphere's maximum
    // takes the same (3, 4, 0), while the box, given neither distance, gets 256 on each axis.
    EXPECT_EQ(sphere.distanceMin, (Float3{3, 4, 0}));
    EXPECT_EQ(sphere.distanceMax, sphere.distanceMin);
    EXPECT_EQ(sphere.instantaneous, 0);
    EXPECT_EQ(sphere.duration, 0);
    EXPECT_EQ(sphere.delay, 0);
    EXPECT_EQ(sphere.controlPoint, 0);
    EXPECT_FALSE(sphere.onePerFrame);
    EXPECT_FALSE(sphere.periodic);
    EXPECT_FALSE(sphere.audio);
    EXPECT_EQ(system.emitters[1].shape, System::Emitter::Shape::box);
    EXPECT_EQ(system.emitters[1].distanceMax, (Float3{256, 256, 256}));
}

TEST(WEParticleSystemTest, EmitterValuesAreHeldToTheirLimits) {
    // Wraps the given fields in a one-emitter system and returns that emitter by value, so it
    // outlives the local system. at(0) throws if the emitter was dropped, which fails the test
    // cleanly instead of reading out of range.
    const auto emitter = [](const char* fields) {
        const System system = systemFrom(std::string(R"({"emitter": [{"name": "sphererandom", )") + fields + "}]}");
        return system.emitters.at(0);
    };
    EXPECT_EQ(emitter(R"("rate": 5e6)").rate, 1000000);
    EXPECT_EQ(emitter(R"("rate": -1)").rate, 0);
    EXPECT_EQ(emitter(R"("instantaneous": 1e9)").instantaneous, 100000);
    EXPECT_EQ(emitter(R"("duration": -1, "delay": -2)").duration, 0);
    EXPECT_EQ(emitter(R"("delay": -2)").delay, 0);
    // Control point indices are held to 0 through 7, matching the eight control points a system
    // has.
    EXPECT_EQ(emitter(R"("controlpoint": 9)").controlPoint, 7);
    EXPECT_EQ(emitter(R"("controlpoint": -1)").controlPoint, 0);
    // Vectors are read from text; a JSON array is not accepted and leaves the default of zero. In
    // text, components after the third are ignored.
    EXPECT_EQ(emitter(R"("origin": [1, 2, 3])").origin, Float3{});
    EXPECT_EQ(emitter(R"("origin": "1 2 3 4")").origin, (Float3{1, 2, 3}));
    // The missing third component becomes 1, although the sphere's default directions are (1, 1,
    // 0). The fill value is therefore separate from the default used when the whole key is absent.
    EXPECT_EQ(emitter(R"("directions": "2 3")").directions, (Float3{2, 3, 1}));
    // A single number in the text is spread over all three components.
    EXPECT_EQ(emitter(R"("sign": "-1")").sign, (Float3{-1, -1, -1}));
    // The minimum stays at 9 even though the maximum given is smaller.
    EXPECT_EQ(emitter(R"("speedmin": 9, "speedmax": 2)").speedMin, 9);
}

TEST(WEParticleSystemTest, PeriodicEmittersNeedTheirFlag) {
    const auto emitter = [](const char* fields) {
        return systemFrom(std::string(R"({"emitter": [{"name": "boxrandom", )") + fields + "}]}").emitters.at(0);
    };
    // Flag value 4 turns the periodic settings on. A minimum above the maximum is pulled down to
    // it, so 5 and 2 give {2, 2}; the negative delay is first raised to 0.
    const auto periodic = emitter(R"("flags": 4, "minperiodicduration": 5, "maxperiodicduration": 2,
                                      "minperiodicdelay": -1, "maxperiodicdelay": 3)");
    ASSERT_TRUE(periodic.periodic);
    EXPECT_EQ(periodic.periodic->duration, (System::ClosedRange{2, 2}));
    EXPECT_EQ(periodic.periodic->delay, (System::ClosedRange{0, 3}));
    EXPECT_FALSE(periodic.periodic->maxPerWindow);
    EXPECT_FALSE(periodic.onePerFrame);
    // Flag value 2 means one per frame. Without value 4 the periodic keys are ignored, even when
    // present.
    const auto onePerFrame = emitter(R"("flags": 2, "minperiodicduration": 5)");
    EXPECT_TRUE(onePerFrame.onePerFrame);
    EXPECT_FALSE(onePerFrame.periodic);
    // 6 is 2 plus 4, so both behaviours are on. The cap per window stops at 100000, drops
    // fractions and turns negative numbers into 0. A stored 0 is not the same as the absent cap
    // checked above, since an empty optional never equals 0.
    EXPECT_EQ(emitter(R"("flags": 6, "maxtoemitperperiod": 1e6)").periodic->maxPerWindow, 100000);
    EXPECT_EQ(emitter(R"("flags": 4, "maxtoemitperperiod": 2.7)").periodic->maxPerWindow, 2);
    EXPECT_EQ(emitter(R"("flags": 4, "maxtoemitperperiod": -3)").periodic->maxPerWindow, 0);
}

TEST(WEParticleSystemTest, AudioEmittersNeedAModeOfOneToThree) {
    const auto emitter = [](const char* fields) {
        return systemFrom(std::string(R"({"emitter": [{"name": "sphererandom", )") + fields + "}]}").emitters.at(0);
    };
    // A mode outside 1 to 3 leaves the audio settings out altogether; it is not moved to the
    // nearest valid mode.
    EXPECT_FALSE(emitter(R"("audioprocessingmode": 0)").audio);
    EXPECT_FALSE(emitter(R"("audioprocessingmode": 4)").audio);
    // A start band above the end band is swapped, so 12 and 3 become {3, 12}. The periodic ranges
    // behave differently: there the minimum is lowered.
    const auto swapped =
        emitter(R"("audioprocessingmode": 2, "audioprocessingfrequencystart": 12, "audioprocessingfrequencyend": 3)");
    ASSERT_TRUE(swapped.audio);
    EXPECT_EQ(swapped.audio->channel, 2);
    EXPECT_EQ(swapped.audio->bands, (System::IndexRange{3, 12}));
    EXPECT_EQ(swapped.audio->bounds, (std::pair<float, float>{0, 1}));
    EXPECT_EQ(swapped.audio->exponent, 1);
    // The highest band index is 15, so 40 is cut to it.
    EXPECT_EQ(emitter(R"("audioprocessingmode": 1, "audioprocessingfrequencyend": 40)").audio->bands.upper, 15);
    // One number for the bounds sets both ends.
    EXPECT_EQ(emitter(R"("audioprocessingmode": 3, "audioprocessingbounds": 0.5)").audio->bounds,
              (std::pair<float, float>{0.5f, 0.5f}));
}

TEST(WEParticleSystemTest, InitializersReadTheirRangesAndVectors) {
    const System system = systemFrom(R"({"initializer": [
        {"name": "lifetimerandom", "min": 2},
        {"name": "SizeRandom", "max": 5, "exponent": 2},
        {"name": "alpharandom"},
        {"name": "colorrandom", "min": "255 128 0"},
        {"name": "colorrandom", "min": 128},
        {"name": "colorrandom", "min": "255 0", "max": "0 0 0", "exponent": 3},
        {"name": "velocityrandom", "min": "1 2 3"},
        {"name": "rotationrandom", "max": 3.14},
        {"name": "angularvelocityrandom", "min": "1 2"},
        {"name": "turbulentvelocityrandom"},
        {"name": "mapsequencearoundcontrolpoint", "count": 0, "controlpoint": 12}
    ]})");
    ASSERT_EQ(system.initializers.size(), 11u);
    // Results keep the order of the JSON list, so i[n] belongs to entry n. std::get throws when
    // the variant holds another type, so the lines below also check which initializer each name
    // produced.
    const auto& i = system.initializers;
    // Only min is given, so max keeps its default of 1 and the range stays {2, 1}, with the
    // exponent last. The ends are not put in order.
    EXPECT_EQ(std::get<System::LifetimeRandom>(i[0]).range, (System::Range{2, 1, 1}));
    EXPECT_EQ(std::get<System::SizeRandom>(i[1]).range, (System::Range{20, 5, 2}));
    EXPECT_EQ(std::get<System::AlphaRandom>(i[2]).range, (System::Range{1, 1, 1}));
    const auto& orange = std::get<System::ColorRandom>(i[3]);
    // Colours are written from 0 to 255 and stored divided by 255, so 128 becomes 128/255. A
    // missing maximum copies the minimum, which gives a fixed colour.
    EXPECT_EQ(orange.min, (Float3{1, 128 / 255.0f, 0}));
    EXPECT_EQ(orange.max, orange.min);
    EXPECT_EQ(std::get<System::ColorRandom>(i[4]).min, (Float3{128 / 255.0f, 128 / 255.0f, 128 / 255.0f}));
    // The missing blue component ends up as 1 after scaling, not as 1/255.
    EXPECT_EQ(std::get<System::ColorRandom>(i[5]).min, (Float3{1, 0, 1}));
    EXPECT_EQ(std::get<System::ColorRandom>(i[5]).max, Float3{});
    EXPECT_EQ(std::get<System::ColorRandom>(i[5]).exponent, 3);
    EXPECT_EQ(std::get<System::VelocityRandom>(i[6]).min, (Float3{1, 2, 3}));
    // Unlike a colour, a velocity without a maximum gets zero and not a copy of its minimum.
    EXPECT_EQ(std::get<System::VelocityRandom>(i[6]).max, Float3{});
    // A single number for a rotation sets z alone, giving (0, 0, 3.14), where a colour would
    // spread it over all three components.
    EXPECT_EQ(std::get<System::RotationRandom>(i[7]).max, (Float3{0, 0, 3.14f}));
    EXPECT_EQ(std::get<System::AngularVelocityRandom>(i[8]).min, (Float3{1, 2, 0}));
    EXPECT_EQ(std::get<System::TurbulentVelocityRandom>(i[9]), System::TurbulentVelocityRandom{});
    EXPECT_EQ(std::get<System::TurbulentVelocityRandom>(i[9]).speed, (System::Range{100, 250, 1}));
    const auto& map = std::get<System::MapSequenceAroundControlPoint>(i[10]);
    // A count of 0 is raised to 1, and control point 12 is lowered to 7.
    EXPECT_EQ(map.count, 1);
    EXPECT_EQ(map.controlPoint, 7);
    EXPECT_EQ(map.axis, (Float3{0, 0, 1}));
}

TEST(WEParticleSystemTest, OperatorsReadTheirSettingsAndWindows) {
    const System system = systemFrom(R"({"operator": [
        {"name": "movement", "gravity": "0 -10", "drag": 0.5, "flags": 1},
        {"name": "alphafade", "blendoutend": null},
        {"name": "sizechange", "startvalue": "2 3 4", "blendoutend": "x"},
        {"name": "colorchange", "startvalue": "0.5 0.25", "blendinend": 0.2},
        {"name": "alphachange"},
        {"name": "oscillatesize", "frequencymin": 2},
        {"name": "oscillateposition", "mask": "1 0"},
        {"name": "turbulence"},
        {"name": "controlpointattract", "origin": 5, "threshold": -1, "flags": 1},
        {"name": "controlpointattract", "origin": 5, "offset": null, "deletethreshold": 4},
        {"name": "vortex", "axis": "0 0 0"},
        {"name": "vortex", "axis": "2 0 0", "flags": 1, "distanceouter": 50},
        {"name": "capvelocity", "maxspeed": -5},
        {"name": "angularmovement", "force": 2}
    ]})");
    ASSERT_EQ(system.operators.size(), 14u);
    // Each entry pairs an operator with an optional blend window. The window exists only if the
    // JSON held a blend key that is not null; blend keys not given take their defaults, {0, 0, 1,
    // 1} in total.
    const auto& o = system.operators;
    EXPECT_EQ(std::get<System::Movement>(o[0].first), (System::Movement{{0, -10, 0}, 0.5f, true}));
    EXPECT_FALSE(o[0].second);
    EXPECT_EQ(std::get<System::AlphaFade>(o[1].first), (System::AlphaFade{0, 0.5f}));
    EXPECT_FALSE(o[1].second) << "null counts as absent";
    // A size is one number held in a vector: the first component, 2, is copied to all three, and
    // the 3 and 4 are ignored.
    EXPECT_EQ(std::get<System::SizeChange>(o[2].first).change.startValue, (Float3{2, 2, 2}));
    EXPECT_EQ(std::get<System::SizeChange>(o[2].first).change.endValue, Float3{});
    EXPECT_EQ(o[2].second, (System::Window{0, 0, 1, 1})) << "a present key makes a window, readable or not";
    // Here the components are separate, and the missing blue reads as 1.
    EXPECT_EQ(std::get<System::ColorChange>(o[3].first).change.startValue, (Float3{0.5f, 0.25f, 1}));
    EXPECT_EQ(std::get<System::ColorChange>(o[3].first).change.endValue, (Float3{1, 1, 1}));
    // The window's order is fade-in start, fade-in end, fade-out start, fade-out end, so
    // blendinend changes the second value.
    EXPECT_EQ(o[3].second, (System::Window{0, 0.2f, 1, 1}));
    EXPECT_EQ(std::get<System::AlphaChange>(o[4].first).change, (System::Change{0, 1, {1, 1, 1}, {0, 0, 0}}));
    const auto& oscillation = std::get<System::OscillateSize>(o[5].first).oscillation;
    // With only frequencymin given, the upper end comes out as 2 as well, so the frequency is
    // fixed. The default phase below runs up to two pi, a full turn.
    EXPECT_EQ(oscillation.frequency, (System::Range{2, 2, 1}));
    EXPECT_EQ(oscillation.phase, (System::Range{0, 6.2831855f, 1}));
    EXPECT_EQ(oscillation.scale, (System::Range{0, 1, 1}));
    EXPECT_EQ(std::get<System::OscillatePosition>(o[6].first).mask, (Float3{1, 0, 0}));
    EXPECT_EQ(std::get<System::Turbulence>(o[7].first), System::Turbulence{});
    const auto& attract = std::get<System::ControlPointAttract>(o[8].first);
    // "origin" is used for the offset when "offset" is absent, and its single number spreads over
    // the three axes.
    EXPECT_EQ(attract.offset, (Float3{5, 5, 5}));
    EXPECT_EQ(attract.threshold, 0);
    // Flag bit 0 is set here, so a delete threshold exists, with 0 as its default. The next entry
    // gives a value of 4 but lacks the bit, so it has none.
    EXPECT_EQ(attract.deleteThreshold, 0.0f);
    const auto& nullOffset = std::get<System::ControlPointAttract>(o[9].first);
    EXPECT_EQ(nullOffset.offset, Float3{}) << "\"offset\" wins when present, even null";
    EXPECT_FALSE(nullOffset.deleteThreshold) << "without flag bit 0";
    // A zero axis has no direction and is replaced by z. A usable one is scaled to unit length, as
    // (2, 0, 0) becoming (1, 0, 0) shows below.
    EXPECT_EQ(std::get<System::Vortex>(o[10].first).axis, (Float3{0, 0, 1}));
    const auto& vortex = std::get<System::Vortex>(o[11].first);
    EXPECT_EQ(vortex.axis, (Float3{1, 0, 0}));
    EXPECT_TRUE(vortex.flatten);
    EXPECT_EQ(vortex.distance, (std::pair<float, float>{0, 50}));
    EXPECT_EQ(std::get<System::CapVelocity>(o[12].first).maxSpeed, 0);
    EXPECT_EQ(std::get<System::AngularMovement>(o[13].first).force, (Float3{2, 2, 2}));
}

TEST(WEParticleSystemTest, RenderersReadTheirSettingsAndOrientation) {
    const System system = systemFrom(R"({"renderer": [
        {"name": "ropetrail", "segments": 1, "fadealpha": "TRUE", "subdivision": 40},
        {"name": "ropetrail", "segments": 3, "orientation": "Fixed", "axis": "1 0", "flags": 1},
        {"name": "ropetrail", "segments": 100, "length": -1},
        {"name": "spritetrail", "length": -1, "maxlength": 5},
        {"name": "rope"}
    ]})");
    // Five renderers are listed but only the first four are kept; the final rope has a recognised
    // name and is left out by the limit alone.
    ASSERT_EQ(system.renderers.size(), 4u);
    const auto& first = std::get<System::RopeTrail>(system.renderers[0]);
    // Segments are held to 2 through 64, so the three trails give 2, 3 and 64. Subdivision stops
    // at 16.
    EXPECT_EQ(first.segments, 2);
    EXPECT_TRUE(first.fadeAlpha);
    EXPECT_EQ(first.subdivision, 16);
    EXPECT_EQ(std::get<System::RopeTrail>(system.renderers[1]).segments, 3);
    // orientations[n] describes renderers[n]. Only the second trail asks for a fixed orientation,
    // so its neighbour at index 0 keeps the default.
    EXPECT_EQ(system.orientations[1], (System::Orientation{Float3{1, 0, 0}, true}));
    EXPECT_EQ(system.orientations[0], System::Orientation{});
    EXPECT_EQ(std::get<System::RopeTrail>(system.renderers[2]).segments, 64);
    EXPECT_EQ(std::get<System::RopeTrail>(system.renderers[2]).length, 0);
    EXPECT_EQ(std::get<System::SpriteTrail>(system.renderers[3]), (System::SpriteTrail{0, 1, 5}));
    const System rope = systemFrom(R"({"renderer": [{"name": "rope", "subdivision": 3, "orientation": "fixed"}]})");
    EXPECT_EQ(std::get<System::Rope>(rope.renderers[0]), (System::Rope{3, 1}));
    // A fixed orientation without an axis uses z.
    EXPECT_EQ(rope.orientations[0].axis, (Float3{0, 0, 1}));
}

TEST(WEParticleSystemTest, ChildrenNeedATextName) {
    const System system = systemFrom(R"({"children": [
        {"type": "eventdeath"},
        {"name": "particles/Spark.json", "type": "EventFollow", "angles": 3.14, "maxcount": 0,
         "probability": 0.25, "flags": 1, "controlpointstartindex": 6},
        {"name": "a.json", "type": "other", "maxcount": 1e9, "controlpointstartindex": 2},
        {"name": "b.json", "type": "eventspawn", "flags": 1},
        {"name": "c.json", "type": "eventdeath", "scale": "2 3"}
    ]})");
    // The entry without a name is dropped, so the indices below are one less than the positions in
    // the JSON. The final check shows that this drop is not reported in unsupported.
    ASSERT_EQ(system.children.size(), 4u);
    const auto& spark = system.children[0];
    // The path keeps its upper-case letter, while the type "EventFollow" is matched without regard
    // to case.
    EXPECT_EQ(spark.path, "particles/Spark.json");
    EXPECT_EQ(spark.kind, System::Child::Kind::eventFollow);
    EXPECT_EQ(spark.angles, (Float3{3.14f, 3.14f, 3.14f}));
    // A child's maximum is at least 1, unlike the system's own maxcount, which may be 0.
    EXPECT_EQ(spark.maxCount, 1);
    EXPECT_EQ(spark.probability, 0.25f);
    EXPECT_EQ(spark.controlPointsFrom, 6);
    const auto& other = system.children[1];
    // An unknown type falls back to a static child instead of dropping the entry.
    EXPECT_EQ(other.kind, System::Child::Kind::staticChild);
    EXPECT_EQ(other.maxCount, 100000);
    // 8 is one past the last control point index, 7.
    EXPECT_EQ(other.controlPointsFrom, 8) << "the start index counts only with flag bit 0";
    EXPECT_EQ(other.scale, (Float3{1, 1, 1}));
    EXPECT_EQ(system.children[2].kind, System::Child::Kind::eventSpawn);
    // With the flag set and no index given, the start is 0.
    EXPECT_EQ(system.children[2].controlPointsFrom, 0);
    EXPECT_EQ(system.children[2].maxCount, 64);
    EXPECT_EQ(system.children[3].kind, System::Child::Kind::eventDeath);
    EXPECT_EQ(system.children[3].scale, (Float3{2, 3, 1}));
    EXPECT_TRUE(system.unsupported.empty());
}

TEST(WEParticleSystemTest, ControlPointsAreAlwaysEight) {
    nlohmann::json points = nlohmann::json::array();
    // Two points too many, each holding its own index as offset, show that slot 7 is filled by the
    // eighth entry and the rest are ignored. Parent index 9 is lowered to 7.
    for (int i = 0; i < 10; ++i) points.push_back({{"offset", i}, {"flags", 2}, {"parentcontrolpoint", 9}});
    const System many({{"controlpoint", points}}, WEParticlePropertyValues());
    EXPECT_EQ(many.controlPoints[7], (System::ControlPoint{{7, 7, 7}, 2, 7}));
    const System few = systemFrom(R"({"controlpoint": [{"offset": "1 2 3", "flags": 65537}, 4, {}]})");
    EXPECT_EQ(few.controlPoints[0], (System::ControlPoint{{1, 2, 3}, 65537, 0}));
    // Slot 1 has an entry that is not an object and slot 7 has no entry at all; both hold the
    // default point.
    EXPECT_EQ(few.controlPoints[1], System::ControlPoint{});
    EXPECT_EQ(few.controlPoints[7], System::ControlPoint{});
}

TEST(WEParticleSystemTest, UnrecognisedBlocksAreNamedInReadingOrder) {
    // The lists stand here in the opposite order to the expected names, because reading always
    // goes emitters, initializers, operators, renderers. Names are reported in lower case; a
    // missing or non-text name leaves only the kind and a trailing space.
    const System system = systemFrom(R"({
        "renderer": [{"name": "Beam"}, {"name": "sprite"}],
        "operator": [{"name": "remapvalue", "blendinstart": 0.5}],
        "initializer": [{"name": "colorlist"}],
        "emitter": [{"name": "BoxRandom2"}, {"rate": 3}, {"name": 7}]
    })");
    EXPECT_EQ(system.unsupported,
              (std::vector<std::string>{"emitter boxrandom2", "emitter ", "emitter ", "initializer colorlist",
                                        "operator remapvalue", "renderer beam"}));
    EXPECT_TRUE(system.emitters.empty());
    EXPECT_TRUE(system.operators.empty()) << "a left-out operator takes its window along";
    // The dropped beam takes its orientation along, which keeps the two lists the same length and
    // their indices matched.
    EXPECT_EQ(system.renderers.size(), 1u);
    EXPECT_EQ(system.orientations.size(), 1u);
}

TEST(WEParticleSystemTest, SettingsMayBeBoundToUserProperties) {
    // A setting can be an object that names a user property and a fallback value. The form with a
    // condition yields true when the property's value equals the condition.
    const char* json = R"({"maxcount": {"user": "count", "value": 7},
        "emitter": [{"name": "sphererandom", "rate": {"user": "rate", "value": 5},
                     "origin": {"user": "where", "value": "1 2 3"}}],
        "renderer": [{"name": "ropetrail", "fadealpha": {"user": {"name": "fade", "condition": "on"}}}]})";
    // Property values convert like plain JSON ones: the text "3" serves as a rate, and "4, 5"
    // shows that commas may separate vector components, the missing third reading as 0.
    const System bound = systemFrom(json, {{"count", WEValue::number(40)},
                                           {"rate", WEValue::string("3")},
                                           {"where", WEValue::string("4, 5")},
                                           {"fade", WEValue::string("on")}});
    EXPECT_EQ(bound.maxCount, 40);
    EXPECT_EQ(bound.emitters.at(0).rate, 3);
    EXPECT_EQ(bound.emitters.at(0).origin, (Float3{4, 5, 0}));
    EXPECT_TRUE(std::get<System::RopeTrail>(bound.renderers.at(0)).fadeAlpha);
    // With no properties supplied, the "value" entries apply. The fadealpha binding has none, so
    // it stays false.
    const System fallback = systemFrom(json);
    EXPECT_EQ(fallback.maxCount, 7);
    EXPECT_EQ(fallback.emitters.at(0).rate, 5);
    EXPECT_EQ(fallback.emitters.at(0).origin, (Float3{1, 2, 3}));
    EXPECT_FALSE(std::get<System::RopeTrail>(fallback.renderers.at(0)).fadeAlpha);
}

TEST(WEParticleSystemTest, WindowWeightFadesInAndOut) {
    struct Case {
        System::Window window;
        float t, weight;
    };
    // The weight rises over the first pair and falls over the second: at 0.3 it is (0.3 - 0.2) /
    // (0.4 - 0.2) = 0.5, and at 0.7 it is (0.8 - 0.7) / (0.8 - 0.6) = 0.5.
    const System::Window ramp{0.2f, 0.4f, 0.6f, 0.8f};
    // Equal ends make a ramp of zero width, where that division would be by zero. The weight must
    // jump instead: 0 at 0.49, full at 0.5, still full at exactly 1, and 0 beyond. The default
    // window has two such edges, at 0 and 1.
    const System::Window step{0.5f, 0.5f, 1, 1};
    for (const Case& c : {Case{ramp, 0.1f, 0}, Case{ramp, 0.3f, 0.5f}, Case{ramp, 0.5f, 1}, Case{ramp, 0.7f, 0.5f},
                          Case{ramp, 0.9f, 0}, Case{step, 0.49f, 0}, Case{step, 0.5f, 1}, Case{step, 1, 1},
                          Case{step, 1.01f, 0}, Case{System::Window{}, -0.01f, 0}, Case{System::Window{}, 0, 1},
                          Case{System::Window{}, 1, 1}, Case{System::Window{}, 1.5f, 0}}) {
        EXPECT_NEAR(c.window.weight(c.t), c.weight, 1e-6) << c.t;
    }
}

TEST(WEParticleSystemTest, OrientationBasisFollowsAFixedAxis) {
    using Basis = System::Orientation::Basis;
    // The third vector is forward, the direction the axis sets. An absent or zero axis, or one
    // whose squared length overflows a float, falls back to this basis.
    const Basis standard{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_EQ(System::Orientation{}.basis(), standard);
    EXPECT_EQ((System::Orientation{Float3{0, 0, 1}, false}.basis()), standard);
    EXPECT_EQ((System::Orientation{Float3{0, 0, 0}, false}.basis()), standard);
    EXPECT_EQ((System::Orientation{Float3{1e30f, 1e30f, 1e30f}, false}.basis()), standard) << "length not finite";
    EXPECT_EQ((System::Orientation{Float3{1, 0, 0}, false}.basis()), (Basis{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}));
    // The axis has length 5, so forward is (0, 3/5, 4/5). The other two vectors are only checked
    // for right angles, within a tolerance because of float rounding.
    const Basis tilted = System::Orientation{Float3{0, 3, 4}, false}.basis();
    EXPECT_NEAR(tilted.forward.y, 0.6f, 1e-6);
    EXPECT_NEAR(tilted.forward.z, 0.8f, 1e-6);
    EXPECT_NEAR(particles::dot(tilted.up, tilted.forward), 0, 1e-6);
    EXPECT_NEAR(particles::dot(tilted.right, tilted.up), 0, 1e-6);
}

TEST(WEParticleSystemTest, EmitsSteadilyOnlyWithAnEndlessSilentFlow) {
    struct Case {
        const char* emitter;
        bool steady;
    };
    // A duration of 0 means endless, so a plain rate of 5 is steady, while a burst alone, an
    // audio-driven rate or a 3 second duration is not. A periodic emitter, flag value 4, counts as
    // steady even at rate 0.
    for (const Case& c : {Case{R"("rate": 0, "instantaneous": 50)", false}, Case{R"("duration": 0, "rate": 5)", true},
                          Case{R"("rate": 5, "audioprocessingmode": 1)", false}, Case{R"("rate": 0, "flags": 4)", true},
                          Case{R"("rate": 5, "duration": 3)", false}}) {
        const System system = systemFrom(std::string(R"({"emitter": [{"name": "boxrandom", )") + c.emitter + "}]}");
        EXPECT_EQ(system.emitsSteadily(), c.steady) << c.emitter;
    }
    // With no emitters there is nothing to emit, so the default system is not steady.
    EXPECT_FALSE(systemFrom("{}").emitsSteadily());
}

}  // namespace
}  // namespace vorlith
