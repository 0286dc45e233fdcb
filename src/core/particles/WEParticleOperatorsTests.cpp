/*
 * Steps small particle systems, described in JSON, through `operate` and compares the resulting
 * planes with values worked out by hand. Many cases start from `oneParticle`; the removal and
 * serial cases spawn populations of their own, and curl noise is also checked directly. Operators
 * see the age a particle had when the step began, so a case that wants the value at age x calls
 * `operate` once to reach x and again with a zero dt to evaluate there. Expected numbers rely on
 * the default size of 20 and lifetime of 1 unless the JSON or an override changes them.
 */
#include "core/particles/WEParticleSimulation.h"

#include "core/particles/WEParticleCurlNoise.h"
#include "core/particles/WEParticleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorlith {
namespace {

using particles::Float3;
using particletest::inputsWith;
using particletest::planeValue;
using particletest::positionOf;
using particletest::ParticleRun;
using particletest::velocityOf;
using P = WEParticleSimulation;

// One particle at the origin, at rest unless `emitter` says otherwise, with the given
// operators; spawned without a step so the first `operate` sees age 0.
std::unique_ptr<ParticleRun> oneParticle(const std::string& operators, const std::string& emitter = "",
                                         const std::string& extra = "") {
    // Both `emitter` and `extra` are spliced in as raw JSON after an existing member, so a
    // non-empty one has to begin with a comma. The rate of 0 keeps the emitter from adding
    // particles of its own.
    auto run = std::make_unique<ParticleRun>(R"({"emitter": [{"name": "sphererandom", "rate": 0)" + emitter + R"(}],
                                         "operator": [)" +
                                             operators + "]" + extra + "}");
    (*run)->spawn(1, (*run)->system().emitters.at(0), inputsWith(0));
    return run;
}

// Four steps of 0.25 add up to exactly 1 in binary floating point, so the age meets the lifetime
// on the fourth step with no rounding to allow for. `operate` returns the positions of the
// particles that died in that step.
TEST(WEParticleOperatorsTest, AParticleDiesWhenItsAgeReachesItsLifetime) {
    auto run = oneParticle("", R"(, "origin": "3 4 5")");
    for (int step = 1; step <= 3; ++step) {
        EXPECT_TRUE((*run)->operate(inputsWith(0.25f), 0.25f).empty()) << step;
    }
    EXPECT_EQ((*run)->operate(inputsWith(0.25f), 0.25f), (std::vector<Float3>{{3, 4, 5}}));
    EXPECT_EQ((*run)->count(), 0);
    // The shared counters have to drop together with the particle, or a budget used by several
    // simulations would keep counting the dead.
    EXPECT_EQ((*run)->budget().alive, 0);
    EXPECT_EQ((*run)->budget().loaded, 0);
}

// Attraction, vortex and turbulence write velocity alone; turning velocity into position is the
// job of the movement operator, which is left out here.
TEST(WEParticleOperatorsTest, WithoutMovementParticlesStayWhereTheyWereBorn) {
    auto run = oneParticle(R"({"name": "controlpointattract", "scale": 100, "threshold": 50, "offset": "10 0 0"},
                              {"name": "vortex", "speedinner": 5, "speedouter": 5},
                              {"name": "turbulence"})",
                           R"(, "speedmin": 7, "speedmax": 7, "origin": "1 0 0")");
    (*run)->operate(inputsWith(0.1f), 0.1f);
    EXPECT_EQ(positionOf(**run, 0), (Float3{1, 0, 0}));
    // The speed has to differ from the initial 7, which proves that the operators ran and that the
    // unchanged position is not just the result of nothing happening.
    EXPECT_NE(particles::length(velocityOf(**run, 0)), 7);
}

// Position advances with the velocity from before the step. Drag then scales that velocity by 1 −
// 2 × 0.1 = 0.8, and gravity adds −10 × 0.1 = −1 undamped. Updating velocity first would move x by
// 0.08 v instead of 0.1 v.
TEST(WEParticleOperatorsTest, MovementIntegratesTheOldVelocityThenDragAndGravity) {
    auto run =
        oneParticle(R"({"name": "movement", "gravity": "0 -10 0", "drag": 2})", R"(, "speedmin": 4, "speedmax": 4)");
    // Has to be read before `operate`, since the start direction is random and the expectations
    // below are relative to it.
    const Float3 v = velocityOf(**run, 0);
    (*run)->operate(inputsWith(0.1f), 0.1f);
    const Float3 position = positionOf(**run, 0);
    EXPECT_FLOAT_EQ(position.x, v.x * 0.1f);
    EXPECT_FLOAT_EQ(position.y, v.y * 0.1f);
    const Float3 after = velocityOf(**run, 0);
    EXPECT_FLOAT_EQ(after.x, v.x * 0.8f);
    EXPECT_FLOAT_EQ(after.y, v.y * 0.8f - 1);
}

// With flag 1 the gravity is given in world space and goes through the inverse of the frame: −10 /
// 2 = −5 along y, which over 0.5 s gives −2.5.
TEST(WEParticleOperatorsTest, WorldGravityTurnsIntoTheObjectsSpace) {
    auto run = oneParticle(R"({"name": "movement", "gravity": "0 -10 0", "flags": 1})");
    auto inputs = inputsWith(0.5f);
    inputs.frame = particles::Float4x4{};
    inputs.frame(1, 1) = 2;  // the object is stretched twice along y
    (*run)->operate(inputs, 0.5f);
    EXPECT_FLOAT_EQ(velocityOf(**run, 0).y, -2.5f);
    // Without an inverse the gravity is used as given, so this step adds −10 × 0.5 = −5 to the
    // earlier −2.5.
    inputs.frame(1, 1) = 0;  // singular: gravity stays
    (*run)->operate(inputs, 0.5f);
    EXPECT_FLOAT_EQ(velocityOf(**run, 0).y, -7.5f);
}

TEST(WEParticleOperatorsTest, AlphaFadesInAndOut) {
    struct Case {
        float x, alpha;
    };
    for (const Case& c : {Case{0.05f, 0.5f}, Case{0.3f, 1}, Case{0.75f, 0.5f}}) {
        auto run = oneParticle(R"({"name": "alphafade", "fadeintime": 0.1, "fadeouttime": 0.5})");
        (*run)->operate(inputsWith(c.x), c.x);
        (*run)->operate(inputsWith(0), 0);
        EXPECT_NEAR(planeValue(**run, P::alpha, 0), c.alpha, 1e-6) << c.x;
    }
    // A fade-out that starts at 1 has no room left in the lifetime, so alpha must still be exactly
    // 1 at 0.99.
    auto noFadeOut = oneParticle(R"({"name": "alphafade", "fadeouttime": 1})");
    (*noFadeOut)->operate(inputsWith(0.99f), 0.99f);
    (*noFadeOut)->operate(inputsWith(0), 0);
    EXPECT_EQ(planeValue(**noFadeOut, P::alpha, 0), 1);
}

// A lifetime of 2 puts the particle at 0.5 of its life after one second. Each operator multiplies
// the value kept from spawning, not the result of the last step; compounding would turn the size
// into 10, 5, 2.5 over the repeated steps.
TEST(WEParticleOperatorsTest, ChangesScaleTheSpawnValuesWithoutCompounding) {
    auto run = oneParticle(R"({"name": "sizechange", "startvalue": 1, "endvalue": 0},
                              {"name": "alphachange", "startvalue": 1, "endvalue": 3, "starttime": 0.5, "endtime": 0.5},
                              {"name": "colorchange", "startvalue": "1 0 1", "endvalue": "0 1 1"})",
                           "", R"(, "initializer": [{"name": "lifetimerandom", "min": 2, "max": 2}])");
    (*run)->operate(inputsWith(1), 1);
    for (int step = 0; step < 3; ++step) {
        (*run)->operate(inputsWith(0), 0);
        EXPECT_EQ(planeValue(**run, P::size, 0), 10) << "half of 20 at mid-life, every step";
        EXPECT_EQ(planeValue(**run, P::alpha, 0), 3) << "a step at 0.5";
        EXPECT_EQ(planeValue(**run, P::colorR, 0), 0.5f);
        EXPECT_EQ(planeValue(**run, P::colorG, 0), 0.5f);
        EXPECT_EQ(planeValue(**run, P::colorB, 0), 1);
    }
    // The spawn plane is the base for every step's result, so operators must leave it alone.
    EXPECT_EQ(planeValue(**run, P::spawnSize, 0), 20);
}

// Two identical operators must not swing in unison: the index k of the operator is mixed into the
// particle's random word, so each gets its own hash. Nothing is drawn from the generator, which is
// why a repeated step gives the same size.
TEST(WEParticleOperatorsTest, OscillationsKeepAStableRandomPhasePerOperator) {
    auto run = oneParticle(R"({"name": "oscillatesize", "frequencymin": 1, "frequencymax": 3},
                              {"name": "oscillatesize", "frequencymin": 1, "frequencymax": 3})");
    (*run)->operate(inputsWith(0.3f), 0.3f);
    (*run)->operate(inputsWith(0), 0);
    const std::uint32_t word = particletest::wordOf(**run, P::randomWord, 0);
    const auto factor = [&](std::uint32_t k) {
        // One hash unit r sets all three parameters: the frequency 1 + 2r, the phase 2πr and the
        // amplitude r. For k = 0 the word goes in unchanged apart from the added constant.
        const float r = particlehash::unit((word ^ (k * 0x9E3779B9u)) + 0x632BE5ABu);
        const float f = 1 + 2 * r;
        const float phi = 6.2831855f * r;
        return r * (0.5f + 0.5f * std::sin(phi + f * 0.3f));
    };
    EXPECT_NE(factor(0), factor(1));
    // The factors of both operators multiply onto the spawn size of 20, with 0.3 as the time in
    // the sine.
    EXPECT_NEAR(planeValue(**run, P::size, 0), 20 * factor(0) * factor(1), 1e-4);
    (*run)->operate(inputsWith(0), 0);
    EXPECT_NEAR(planeValue(**run, P::size, 0), 20 * factor(0) * factor(1), 1e-4) << "the same next step";
}

TEST(WEParticleOperatorsTest, OscillatingPositionFollowsTheSineWithoutDrift) {
    auto run = oneParticle(R"({"name": "oscillateposition", "frequencymin": 2, "scalemin": 3, "scalemax": 3,
                               "phasemin": 0, "phasemax": 0, "mask": "1 0 0"})");
    float time = 0;
    for (int step = 0; step < 4; ++step) {
        (*run)->operate(inputsWith(0.1f), 0.1f);
        time += 0.1f;
    }
    EXPECT_NEAR(positionOf(**run, 0).x, 3 * std::sin(2 * time), 1e-5);
    EXPECT_EQ(positionOf(**run, 0).y, 0);
}

// Unlike linear movement, rotation advances with the angular velocity just computed: 2.5 × 0.5 =
// 1.25. The cap's blend starts and ends at 0.5, making it a switch at half the lifetime: the first
// step begins at age 0 and keeps speed 4, the second begins at 0.5 and is cut to 1.
TEST(WEParticleOperatorsTest, AngularMovementAndSpeedCapsFollowTheirWindow) {
    auto run = oneParticle(R"({"name": "angularmovement", "force": "0 0 10", "drag": 1},
                              {"name": "capvelocity", "maxspeed": 1, "blendinstart": 0.5, "blendinend": 0.5})",
                           R"(, "speedmin": 4, "speedmax": 4)");
    (*run)->operate(inputsWith(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(planeValue(**run, P::angularVelocityZ, 0), 2.5f);  // (0 + 10 × 0.5) × 0.5
    EXPECT_FLOAT_EQ(planeValue(**run, P::rotationZ, 0), 1.25f);
    EXPECT_NEAR(particles::length(velocityOf(**run, 0)), 4, 1e-5) << "outside its window";
    (*run)->operate(inputsWith(0.1f), 0.1f);
    EXPECT_NEAR(particles::length(velocityOf(**run, 0)), 1, 1e-5);
}

// The pull falls off linearly with distance and reaches zero at the threshold. In the deleting
// case the particle is 10 away from the point (a 6-8-10 triangle), within 10.5, and its position
// is reported like that of any other death.
TEST(WEParticleOperatorsTest, AttractorsPullAndDelete) {
    auto run = oneParticle(R"({"name": "controlpointattract", "offset": "2 0 0", "scale": 100, "threshold": 10})");
    (*run)->operate(inputsWith(0.1f), 0.1f);
    EXPECT_FLOAT_EQ(velocityOf(**run, 0).x, 8);  // (1 − 2/10) × 100 × 0.1
    auto deleting =
        oneParticle(R"({"name": "controlpointattract", "offset": "6 8 0", "flags": 1, "deletethreshold": 10.5})",
                    R"(, "origin": "0 0 0")");
    // A step of 0.01 is far below the lifetime, so the deletion cannot be mistaken for death by
    // age.
    EXPECT_EQ((*deleting)->operate(inputsWith(0.01f), 0.01f), (std::vector<Float3>{{0, 0, 0}}));
    EXPECT_EQ((*deleting)->count(), 0);
}

TEST(WEParticleOperatorsTest, VorticesTurnAroundTheirAxisAndFlatten) {
    auto run = oneParticle(R"({"name": "vortex", "speedinner": 10, "speedouter": 10, "flags": 1})",
                           R"(, "origin": "2 0 0", "speedmin": 1, "speedmax": 1)");
    (*run)->operate(inputsWith(0.1f), 0.1f);
    const Float3 v = velocityOf(**run, 0);
    EXPECT_EQ(v.z, 0) << "flattened";
    // The particle at +x: (1, 0, 0) × (0, 0, 1) = (0, −1, 0), 10 units/s for 0.1 s, on top
    // of its own start velocity's x and y.
    ParticleRun fresh(
        R"({"emitter": [{"name": "sphererandom", "rate": 0, "origin": "2 0 0", "speedmin": 1, "speedmax": 1}]})");
    // This run has the same emitter but no operators, and serves as the reference for the start
    // velocity. The comparison depends on both runs drawing the same random sequence.
    fresh->spawn(1, fresh->system().emitters.at(0), inputsWith(0));
    const Float3 start = velocityOf(*fresh, 0);
    EXPECT_FLOAT_EQ(v.x, start.x);
    EXPECT_FLOAT_EQ(v.y, start.y - 1);
}

// The expected velocity is rebuilt from `curlNoise` itself, so this pins the scaling and the mask,
// not the noise values.
TEST(WEParticleOperatorsTest, TurbulenceOnlyChangesVelocityAlongItsMask) {
    auto run = oneParticle(R"({"name": "turbulence", "mask": "1 0 1", "scale": 0.1, "speedmin": 100, "speedmax": 100})",
                           R"(, "origin": "3.3 1.7 -2.2")");
    (*run)->operate(inputsWith(0.1f), 0.1f);
    const Float3 v = velocityOf(**run, 0);
    EXPECT_EQ(v.y, 0);
    EXPECT_NE(v.x, 0);
    // The noise is sampled at the birth position times the operator's scale of 0.1.
    const Float3 q{3.3f * 0.1f, 1.7f * 0.1f, -2.2f * 0.1f};
    const Float3 curl = particles::curlNoise(q, 0);
    EXPECT_FLOAT_EQ(v.x, 0.28f * 0.1f * curl.x * 100);
    EXPECT_FLOAT_EQ(v.z, 0.28f * 0.1f * curl.z * 100);
}

// Sums the central differences of each component along its own axis, which cancel for a true curl.
// The tolerance covers the error of the finite step and of float subtraction.
TEST(WEParticleOperatorsTest, CurlNoiseIsFreeOfDivergence) {
    const float h = 1e-2f;
    for (const Float3 q : {Float3{0.3f, 0.6f, 0.2f}, Float3{5.5f, -3.25f, 7.75f}, Float3{-0.4f, 0.45f, 0.9f}}) {
        const auto along = [&](int axis, float step) {
            Float3 shifted = q;
            shifted[axis] += step;
            return particles::curlNoise(shifted, 17)[axis];
        };
        float divergence = 0;
        for (int axis = 0; axis < 3; ++axis) divergence += (along(axis, h) - along(axis, -h)) / (2 * h);
        EXPECT_NEAR(divergence, 0, 2e-2) << q.x;
    }
    // Input that is not a number is treated as 0 and huge coordinates are clamped to ±1e6, so both
    // calls must agree exactly.
    EXPECT_EQ(particles::curlNoise({NAN, 1e30f, -1e30f}, 0), particles::curlNoise({0, 1e6f, -1e6f}, 0));
}

TEST(WEParticleOperatorsTest, TrailsRecordIntoARingAndCollapseOntoTheParticle) {
    auto run = oneParticle(R"({"name": "movement"})", R"(, "speedmin": 10, "speedmax": 10)",
                           R"(, "renderer": [{"name": "ropetrail", "segments": 4, "length": 0.4}],
                               "initializer": [{"name": "lifetimerandom", "min": 9, "max": 9}])");
    EXPECT_EQ((*run)->trailSegments(), 4);
    // The length of 0.4 spread over 4 segments gives a point every 0.1 s.
    EXPECT_FLOAT_EQ((*run)->trailInterval(), 0.1f);
    EXPECT_EQ((*run)->budget().trailPoints, 4);
    const auto filled = [&] { return planeValue(**run, P::trailFilled, 0); };
    const auto head = [&] { return planeValue(**run, P::trailHead, 0); };
    (*run)->operate(inputsWith(0.05f), 0.05f);
    EXPECT_EQ(filled(), 1);
    EXPECT_EQ(head(), 1) << "the first point goes into entry 1";
    EXPECT_EQ(planeValue(**run, P::trailTimer, 0), 0);
    const Float3 firstPoint = positionOf(**run, 0);
    // A point holds the position after the step's movement, with the particle's size as the fourth
    // component.
    EXPECT_EQ((*run)->trail()[1], (particles::Float4{firstPoint.x, firstPoint.y, firstPoint.z, 20}));
    (*run)->operate(inputsWith(0.05f), 0.05f);
    EXPECT_EQ(filled(), 1) << "the timer is below the interval";
    (*run)->operate(inputsWith(0.0625f), 0.0625f);
    // The timer now holds 0.05 + 0.0625 = 0.1125, past the interval of 0.1.
    EXPECT_EQ(filled(), 2);
    EXPECT_EQ(head(), 2);
    // Each of these steps is longer than the interval and records one point: the head goes 3, 0, 1
    // while the fill count stops at 4.
    for (int step = 0; step < 3; ++step) (*run)->operate(inputsWith(0.125f), 0.125f);
    EXPECT_EQ(filled(), 4);
    EXPECT_EQ(head(), 1) << "the ring wrapped over the oldest point";
    const Float3 now = positionOf(**run, 0);
    (*run)->collapseTrails();
    // After collapsing, all ring entries lie on the particle, so no trail from before can show.
    for (int s = 0; s < 4; ++s) {
        const auto& point = (*run)->trail()[static_cast<std::size_t>(s)];
        EXPECT_EQ((Float3{point.x, point.y, point.z}), now);
        EXPECT_EQ(point.w, 20);
    }
}

TEST(WEParticleOperatorsTest, RemovalKeepsSpawnOrderAndShrinksBelowAQuarter) {
    struct Case {
        std::int64_t dying, living, capacity, after;
    };
    // 4 of 256 and 10 of 64 are below a quarter and shrink to 16 and 32; 90 of 128 is above it and
    // keeps its storage.
    for (const Case& c : {Case{60, 4, 256, 16}, Case{10, 90, 128, 128}, Case{30, 10, 64, 32}}) {
        ParticleRun run(R"({"maxcount": 1000, "emitter": [{"name": "boxrandom", "rate": 0}]})");
        const auto& emitter = run->system().emitters.at(0);
        run->overrides.lifetime = 2;
        // The dying particles are spawned between two halves of survivors, so removal has to close
        // a gap in the middle. After one second those with lifetime 0.5 are gone and those with 2
        // remain.
        run->spawn(c.living / 2, emitter, inputsWith(0));
        run->overrides.lifetime = 0.5f;
        run->spawn(c.dying, emitter, inputsWith(0));
        run->overrides.lifetime = 2;
        run->spawn(c.living - c.living / 2, emitter, inputsWith(0));
        run->resize(c.capacity);
        const std::uint32_t lastSerial = run->nextSerial() - 1;
        EXPECT_EQ(run->operate(inputsWith(1), 1).size(), static_cast<std::size_t>(c.dying));
        EXPECT_EQ(run->count(), c.living);
        EXPECT_EQ(run->capacity(), c.after) << c.dying << " of " << c.dying + c.living;
        // Serials start at 0 and follow spawn order, so the newest survivor must sit last and
        // serial 0 first. Serial `living / 2` belongs to the first particle of the dying group.
        EXPECT_EQ(run->index(lastSerial), c.living - 1);
        EXPECT_EQ(run->index(static_cast<std::uint32_t>(c.living / 2)), std::nullopt) << "a dead one";
        EXPECT_EQ(run->index(0), 0);
        EXPECT_EQ(run->budget().alive, c.living);
    }
}

TEST(WEParticleOperatorsTest, SerialLookupSurvivesTheWrapOfSerialNumbers) {
    ParticleRun run(R"({"emitter": [{"name": "boxrandom", "rate": 0}], "maxcount": 10})");
    // Serials wrap after 2^32 particles; simulate the wrap by starting just below it.
    const auto& emitter = run->system().emitters.at(0);
    run->spawn(6, emitter, inputsWith(0));
    float* serials = const_cast<float*>(run->plane(P::serialNumber));
    // The planes hold floats, so the serial's bits are copied in rather than converted. The six
    // values run 0xFFFFFFFD to 0xFFFFFFFF and then 0 to 2, which makes 3 the first serial not in
    // use.
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::uint32_t serial = 0xFFFFFFFDu + i;
        std::memcpy(serials + i, &serial, sizeof serial);
    }
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(run->index(0xFFFFFFFDu + i), std::optional<std::int64_t>(i));
    EXPECT_EQ(run->index(3), std::nullopt);
}

}  // namespace
}  // namespace vorlith
