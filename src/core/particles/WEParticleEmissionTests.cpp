/*
 * Pins down how particles are born: the random generator and hashes underneath, then emission
 * timing, placement, overrides and control points. Most emission tests build a small system from
 * JSON, drive it with emit or step, and read the planes back. Expected values often come from
 * replaying the same seed through a second generator, so the order of draws is part of what is
 * tested. A draw added, dropped or moved in the simulation shifts the values after it and fails
 * these tests, even if the particles still look plausible.
 */
#include "core/particles/WEParticleSimulation.h"

#include "core/particles/WEParticleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorlith {
namespace {

using particles::Float3;
using particletest::inputsWith;
using particletest::positionOf;
using particletest::ParticleRun;
using particletest::velocityOf;
using P = WEParticleSimulation;

// With seed 0 the state after one draw equals the increment, because the state advances by
// addition and the mixing touches only the output. unit keeps the top 24 bits, which a float holds
// exactly, so its result lies in [0, 1). upperWord keeps the top 32 bits of the same output.
TEST(WEParticleRandomTest, FollowsSplitMix64) {
    WEParticleRandom random{0};
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(random.state, WEParticleRandom::increment);
    WEParticleRandom again{0};
    EXPECT_EQ(again.unit(), static_cast<float>(0xE220A8397B1DCDAFull >> 40) * 0x1p-24f);
    WEParticleRandom word{0};
    EXPECT_EQ(word.upperWord(), 0xE220A839u);
}

TEST(WEParticleRandomTest, TheWordHashGivesItsKnownValues) {
    // Worked out apart from this code (the same xorshift-multiply steps in 32-bit arithmetic):
    // a change here changes every scene's particles.
    EXPECT_EQ(particlehash::mix(0), 0u);
    EXPECT_EQ(particlehash::mix(1), 0x688990C0u);
    EXPECT_EQ(particlehash::mix(0xDEADBEEF), 0xE628C683u);
    // unit drops the low 8 bits of the 32-bit hash, leaving 24 that convert to float without
    // rounding up to 1.
    EXPECT_EQ(particlehash::unit(1), static_cast<float>(0x688990C0u >> 8) * 0x1p-24f);
}

TEST(WEParticleRandomTest, ValueNoiseInterpolatesItsLattice) {
    // The lattice values at 3, 4, -2 and 1e9, worked out apart from this code: the top 24
    // bits of the word hash of n · 0x27D4EB2D (mod 2^32), over 2^24.
    const float at3 = 7542547 * 0x1p-24f, at4 = 10443502 * 0x1p-24f, atMinus2 = 12289706 * 0x1p-24f,
                atBillion = 8027689 * 0x1p-24f;
    EXPECT_EQ(Noise::value1(3), at3);
    EXPECT_EQ(Noise::value1(-2), atMinus2);
    // Halfway between two lattice points a linear and a symmetric smooth weight both give the
    // plain mean, so this holds for either kind of interpolation.
    EXPECT_FLOAT_EQ(Noise::value1(3.5f), (at3 + at4) / 2);
    // Far coordinates are held to the lattice's bound.
    EXPECT_EQ(Noise::value1(5e12f), atBillion);
    // Not-a-number and infinite coordinates must still give an ordinary value; a NaN result would
    // fail either comparison.
    EXPECT_GE(Noise::value1(NAN), 0);
    EXPECT_LT(Noise::value1(INFINITY), 1);
}

TEST(WEParticleRandomTest, AudioLevelFollowsTheChosenBands) {
    // Bands 2 and 3 hold 0 and 0.5 in the first half of the spectrum. Their mean, 0.25, would give
    // 0.15625 after smoothing, so the expected 0.5 rules out averaging across bands.
    WEParticleSystem::Audio audio{1, {2, 3}, {0, 1}, 1};
    std::vector<float> spectrum(32, 0);
    spectrum[3] = 0.5f;
    spectrum[19] = 1;
    EXPECT_EQ(P::level(audio, std::span(spectrum).first(31)), 0) << "fewer than 32 values";
    EXPECT_FLOAT_EQ(P::level(audio, spectrum), 0.5f);  // 0.5²(3 − 1) = 0.5
    // Channel 2 reads the second half of the spectrum, where band 3 sits at index 16 + 3 = 19.
    audio.channel = 2;
    EXPECT_FLOAT_EQ(P::level(audio, spectrum), 1);
    audio.channel = 3;
    // The exponent applies after the smoothing: 0.75 becomes 0.84375 and is then squared.
    audio.exponent = 2;
    EXPECT_FLOAT_EQ(P::level(audio, spectrum), 0.84375f * 0.84375f);  // mean 0.75 → 0.84375
    // Equal bounds leave no width to divide by, so the level acts as a step, and 0.75 falls short
    // of 0.8.
    audio.bounds = {0.8f, 0.8f};
    EXPECT_EQ(P::level(audio, spectrum), 0) << "a level below a zero-width bound";
}

TEST(WEParticleEmissionTest, ASphereParticleTakesItsDrawsInOrder) {
    ParticleRun run(R"({"emitter": [{"name": "sphererandom", "distancemin": 2, "distancemax": 6, "rate": 0,
                              "instantaneous": 1, "directions": "1 1 1", "origin": "10 0 0",
                              "speedmin": 3, "speedmax": 5}],
                "initializer": [{"name": "lifetimerandom", "min": 2, "max": 4},
                                {"name": "colorrandom", "min": "0 0 0", "max": "255 255 255"}]})",
                    42);
    run->emit(inputsWith(0.1f), 0.1f);
    ASSERT_EQ(run->count(), 1);

    // Replays the seed by hand: three draws for the place, one for the speed, one for the random
    // word, then one for each initializer in file order.
    WEParticleRandom random{42};
    const float u1 = random.unit(), u2 = random.unit(), u3 = random.unit();
    // Height z is uniform in -1 to 1 and r is the circle's radius at that height, which spreads
    // points evenly over the sphere instead of crowding the poles.
    const float z = 2 * u1 - 1, phi = 2 * 3.1415925f * u2, r = std::sqrt(1 - z * z);
    const Float3 d{r * std::cos(phi), r * std::sin(phi), z};
    const Float3 direction = d / particles::length(d);
    // The third draw picks a distance between 2 and 6, so 0.5 gives 4.
    const Float3 offset = direction * (2 + 4 * u3);
    const float speed = 3 + 2 * random.unit();
    const std::uint32_t word = random.upperWord();
    const float lifetime = 2 + 2 * random.unit();
    // One draw serves all three colour channels, so black to white yields greys. Both the live and
    // the spawn colour must hold it.
    const float grey = random.unit();

    const Float3 position = positionOf(*run, 0);
    EXPECT_NEAR(position.x, 10 + offset.x, 1e-5);
    EXPECT_NEAR(position.y, offset.y, 1e-5);
    EXPECT_NEAR(position.z, offset.z, 1e-5);
    const Float3 velocity = velocityOf(*run, 0);
    EXPECT_NEAR(velocity.x, direction.x * speed, 1e-5);
    EXPECT_NEAR(velocity.z, direction.z * speed, 1e-5);
    EXPECT_EQ(particletest::wordOf(*run, P::randomWord, 0), word);
    EXPECT_EQ(particletest::wordOf(*run, P::serialNumber, 0), 0u);
    EXPECT_FLOAT_EQ(particletest::planeValue(*run, P::lifetime, 0), lifetime);
    EXPECT_FLOAT_EQ(particletest::planeValue(*run, P::colorG, 0), grey);
    EXPECT_FLOAT_EQ(particletest::planeValue(*run, P::spawnColorB, 0), grey);
    // With no initializer for them, size and alpha keep their defaults.
    EXPECT_EQ(particletest::planeValue(*run, P::size, 0), 20);
    EXPECT_EQ(particletest::planeValue(*run, P::alpha, 0), 1);
    // Equal states prove that emission made no extra draw and skipped none, which comparing values
    // alone could miss at the end of the sequence.
    EXPECT_EQ(run->random().state, random.state);
    EXPECT_EQ(run->nextSerial(), 1u);
}

TEST(WEParticleEmissionTest, ASphereOfNoSizePlacesParticlesOnTheControlPointWithRandomDirections) {
    ParticleRun run(R"({"emitter": [{"name": "sphererandom", "rate": 0, "instantaneous": 20, "origin": "1 2 3",
                              "speedmin": 2, "speedmax": 2}]})");
    run->emit(inputsWith(0.1f), 0.1f);
    ASSERT_EQ(run->count(), 20);
    for (std::int64_t i = 0; i < run->count(); ++i) {
        // Without a distance range the offset is zero, so the position is exactly the origin and
        // cannot supply a direction. The velocity therefore needs a random one, of length 2.
        EXPECT_EQ(positionOf(*run, i), (Float3{1, 2, 3}));
        EXPECT_NEAR(particles::length(velocityOf(*run, i)), 2, 1e-5);
    }
    EXPECT_NE(velocityOf(*run, 0), velocityOf(*run, 1));
}

TEST(WEParticleEmissionTest, HollowBoxesPushPointsOutOnlyWithAPositiveInnerX) {
    // The inner y and z of 5 have no effect while the inner x is 0: the point stays where its
    // three draws put it.
    ParticleRun solid(R"({"emitter": [{"name": "boxrandom", "rate": 0, "instantaneous": 1, "directions": "1 1 1",
                                "distancemin": "0 5 5", "distancemax": 10}]})");
    solid->emit(inputsWith(0.1f), 0.1f);
    WEParticleRandom random{7};
    const float u1 = random.unit(), u2 = random.unit(), u3 = random.unit();
    EXPECT_EQ(positionOf(*solid, 0), (Float3{(2 * u1 - 1) * 10, (2 * u2 - 1) * 10, (2 * u3 - 1) * 10}));

    ParticleRun hollow(R"({"emitter": [{"name": "boxrandom", "rate": 0, "instantaneous": 200, "directions": "1 1 1",
                                 "distancemin": "5 0 0", "distancemax": 10}]})");
    hollow->emit(inputsWith(0.1f), 0.1f);
    ASSERT_EQ(hollow->count(), 100) << "maxcount";
    // Only x is checked, since the inner y and z are 0 here.
    for (std::int64_t i = 0; i < hollow->count(); ++i) EXPECT_GE(std::fabs(positionOf(*hollow, i).x), 5);
    // The first point, pushed out by hand.
    WEParticleRandom first{7};
    const float x = (2 * first.unit() - 1) * 10;
    // The draws for y and z come before the push, so they are consumed first to reach the right
    // value.
    first.unit();
    first.unit();
    // A point inside the hollow takes a fourth draw and keeps its sign: x = -2 with a draw of 0.5
    // moves to -7.5. A point already outside takes no extra draw.
    const float pushed = std::fabs(x) < 5 ? std::copysign(5 + 5 * first.unit(), x) : x;
    EXPECT_EQ(positionOf(*hollow, 0).x, pushed);
}

TEST(WEParticleEmissionTest, RatesCarryTheirFractionToTheNextStep) {
    ParticleRun run(
        R"({"emitter": [{"name": "boxrandom", "rate": 2}], "initializer": [{"name": "lifetimerandom", "min": 9, "max": 9}]})");
    std::vector<std::int64_t> counts;
    for (int i = 0; i < 5; ++i) {
        run->step(inputsWith(0.3f));
        counts.push_back(run->count());
    }
    // 0.6, 1.2 → 1 (0.2 left), 0.8, 1.4 → 1, 1.0 → 1.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 1, 1, 2, 3}));
}

TEST(WEParticleEmissionTest, DelayAndDurationBoundTheEmittingTime) {
    ParticleRun run(R"({"emitter": [{"name": "boxrandom", "rate": 10, "delay": 2, "duration": 1}],
                "initializer": [{"name": "lifetimerandom", "min": 99, "max": 99}]})");
    // The next serial counts births, so the result does not depend on how many particles are still
    // alive.
    std::vector<std::uint32_t> made;
    for (const float dt : {1.5f, 0.75f, 0.25f, 0.5f, 0.5f, 1.0f}) {
        run->step(inputsWith(dt));
        made.push_back(run->nextSerial());
    }
    // Clock 1.5: waiting; 2.25: 0.25 s after the delay → 2 (0.5 left); 2.5: 2.5 + 0.5 → 3;
    // 3.0: 5; 3.5 and 4.5: past the end.
    EXPECT_EQ(made, (std::vector<std::uint32_t>{0, 2, 5, 10, 10, 10}));
    EXPECT_FALSE(run->canEmit(true));
}

TEST(WEParticleEmissionTest, OnePerFrameCutsABurstAndDropsItsFraction) {
    ParticleRun run(R"({"emitter": [{"name": "boxrandom", "rate": 0, "instantaneous": 50, "flags": 2}]})");
    // The burst of 50 yields one particle and the other 49 are forgotten, not spread over later
    // frames.
    run->step(inputsWith(0.1f));
    EXPECT_EQ(run->count(), 1);
    run->step(inputsWith(0.1f));
    EXPECT_EQ(run->count(), 1) << "the burst is done";
}

TEST(WEParticleEmissionTest, PeriodicWindowsCapTheirParticles) {
    ParticleRun run(R"({"emitter": [{"name": "boxrandom", "rate": 100, "flags": 4, "maxtoemitperperiod": 3,
                              "minperiodicduration": 1, "maxperiodicduration": 1,
                              "minperiodicdelay": 1, "maxperiodicdelay": 1}],
                "initializer": [{"name": "lifetimerandom", "min": 99, "max": 99}]})");
    std::vector<std::uint32_t> made;
    // Each step has 25 particles due, so the cap of 3 is met in the first step of a window. Four
    // steps fill a window and four a pause, which puts the next births in the ninth step.
    for (int i = 0; i < 12; ++i) {
        run->step(inputsWith(0.25f));
        made.push_back(run->nextSerial());
    }
    // A window of 1 s (3 particles), a pause of 1 s, then a new window with a fresh count.
    EXPECT_EQ(made, (std::vector<std::uint32_t>{3, 3, 3, 3, 3, 3, 3, 3, 6, 6, 6, 6}));
}

TEST(WEParticleEmissionTest, RequestedParticlesComeFromTheFirstEmitterWithinTheMaximum) {
    ParticleRun run(R"({"maxcount": 5, "emitter": [{"name": "boxrandom", "rate": 0}]})");
    run->request(10);
    run->step(inputsWith(0.01f));
    EXPECT_EQ(run->count(), 5);
    // The five requests that found no room are dropped instead of waiting for space.
    EXPECT_EQ(run->requested, 0);
    run->request(1'000'000'000);
    EXPECT_EQ(run->requested, P::maxDuePerStep);
}

TEST(WEParticleEmissionTest, OverridesScaleRatesSpeedsAndLifetimes) {
    WEParticleOverrides overrides;
    overrides.count = 3;
    overrides.speed = 2;
    overrides.lifetime = 0.5f;
    ParticleRun run(particletest::templateFrom(R"({"emitter": [{"name": "sphererandom", "rate": 10,
                                                         "speedmin": 1, "speedmax": 1}]})"),
                    7, overrides);
    // Rate 10 times count 3 over 0.1 s makes 3 particles; the speed doubles to 2 and the default
    // lifetime of 1 halves.
    run->emit(inputsWith(0.1f), 0.1f);
    ASSERT_EQ(run->count(), 3);
    EXPECT_NEAR(particles::length(velocityOf(*run, 0)), 2, 1e-5);
    EXPECT_EQ(particletest::planeValue(*run, P::lifetime, 0), 0.5f);

    overrides.count = NAN;
    ParticleRun broken(particletest::templateFrom(R"({"emitter": [{"name": "sphererandom", "rate": 10}]})"), 7,
                       overrides);
    broken->step(inputsWith(0.5f));
    EXPECT_EQ(broken->count(), 0) << "a rate that is not a number makes nothing due";
}

TEST(WEParticleEmissionTest, ControlPointsFollowPointerParentOverridesAndFrame) {
    WEParticleOverrides overrides;
    overrides.controlPoints[1] = {5, 5, 5};
    overrides.controlPoints[2] = {6, 6, 6};
    ParticleRun run(particletest::templateFrom(R"({"controlpoint": [
        {"flags": 2, "offset": "1 0 0"}, {"offset": 1}, {"flags": 1, "offset": 2}, {"flags": 2, "offset": "1 0 0"}]})"),
                    7, overrides);
    auto inputs = inputsWith(0.1f);
    // The frame maps local x to 2x + 100 and leaves y and z alone, so going back to local space is
    // (x - 100) / 2.
    inputs.frame = particles::Float4x4::translation({100, 0, 0});
    inputs.frame(0, 0) = 2;  // x scaled by 2
    inputs.pointer = Float3{104, 1, 0};
    run->updateControlPoints(inputs);
    const auto& points = run->localControlPoints();
    EXPECT_EQ(points[0], (Float3{0.5f, 0, 0})) << "a direction: no translation";
    EXPECT_EQ(points[1], (Float3{5, 5, 5})) << "overridden";
    // The pointer wins over the override of 6, 6, 6 for the same point: (104 - 100) / 2 = 2.
    EXPECT_EQ(points[2], (Float3{2, 1, 0})) << "the pointer in local space";
    // The same flags and offset as the first point, but here the offset counts as a place in the
    // world, so the translation is undone too: (1 - 100) / 2 = -49.5.
    EXPECT_EQ(points[3], (Float3{-49.5f, 0, 0}));
    EXPECT_EQ(run->controlPoints()[3], points[3]) << "local space is the simulation space";

    ParticleRun world(R"({"flags": 1, "controlpoint": [{"offset": "1 2 3"}]})");
    world->updateControlPoints(inputs);
    EXPECT_EQ(world->localControlPoints()[0], (Float3{1, 2, 3}));
    // In a world-space system the two lists differ: the local point goes through the frame, 2 · 1
    // + 100 = 102.
    EXPECT_EQ(world->controlPoints()[0], (Float3{102, 2, 3}));
}

TEST(WEParticleEmissionTest, WorldSpaceParticlesAreBornInTheWorld) {
    ParticleRun run(
        R"({"flags": 1, "emitter": [{"name": "sphererandom", "rate": 0, "instantaneous": 1, "origin": "1 0 0",
                                          "speedmin": 1, "speedmax": 1}]})");
    auto inputs = inputsWith(0.1f);
    inputs.frame = particles::Float4x4::translation({0, 50, 0});
    inputs.frame(0, 0) = 3;
    run->emit(inputs, 0.1f);
    // The birth position takes the whole frame, scale and translation: 3 · 1 and 0 + 50.
    EXPECT_EQ(positionOf(*run, 0), (Float3{3, 50, 0}));
    // No offset, so a random direction follows the three sphere draws; then the frame's 3×3.
    WEParticleRandom random{7};
    for (int i = 0; i < 3; ++i) random.unit();
    const Float3 direction = P::direction(random);
    const Float3 velocity = velocityOf(*run, 0);
    // The scale also stretches the velocity, so its length need not stay at the authored speed of
    // 1.
    EXPECT_FLOAT_EQ(velocity.x, 3 * direction.x);
    EXPECT_FLOAT_EQ(velocity.y, direction.y);
    EXPECT_FLOAT_EQ(velocity.z, direction.z);
}

}  // namespace
}  // namespace vorlith
