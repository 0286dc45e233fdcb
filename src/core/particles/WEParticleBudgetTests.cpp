// The budget shared by a scene's simulations, warm-up, liveness, script controls and
// determinism: what keeps a scene bounded and repeatable whatever its definitions say.

#include "core/particles/WEParticleSimulation.h"

#include "core/particles/WEParticleTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorlith {
namespace {

using particletest::inputsWith;
using particletest::ParticleRun;
using particletest::templateFrom;
using P = WEParticleSimulation;

// Every operator and initializer, to make runs compare every plane.
constexpr const char* kBusy = R"({"maxcount": 500,
    "emitter": [{"name": "sphererandom", "rate": 200, "distancemax": 30, "speedmin": 5, "speedmax": 40},
                {"name": "boxrandom", "rate": 50, "flags": 4, "minperiodicduration": 0.2, "maxperiodicduration": 0.5,
                 "minperiodicdelay": 0.1, "maxperiodicdelay": 0.3, "distancemin": "5 5 0", "distancemax": 20}],
    "initializer": [{"name": "lifetimerandom", "min": 0.5, "max": 2}, {"name": "sizerandom", "min": 2, "max": 9},
                    {"name": "colorrandom", "min": "0 0 0"}, {"name": "velocityrandom", "min": -3, "max": 3},
                    {"name": "rotationrandom", "max": 3}, {"name": "turbulentvelocityrandom"},
                    {"name": "mapsequencearoundcontrolpoint", "count": 7, "speedmax": "1 2 3"}],
    "operator": [{"name": "movement", "gravity": "0 -9 0", "drag": 0.1}, {"name": "turbulence", "scale": 0.02},
                 {"name": "oscillateposition", "frequencymin": 1, "frequencymax": 4},
                 {"name": "vortex", "speedinner": 20, "speedouter": 5, "distanceouter": 40},
                 {"name": "alphafade"}, {"name": "capvelocity", "maxspeed": 60, "blendinend": 0.2}],
    "renderer": [{"name": "ropetrail", "segments": 5, "length": 0.1}],
    "children": [{"name": "dot.json", "type": "eventdeath", "probability": 0.3}]})";
// A burst of three with no initializers, so each particle lives the one second that spawn gives by
// default.
constexpr const char* kSpark = R"({"emitter": [{"name": "sphererandom", "rate": 0, "instantaneous": 3}]})";

// Copies the live part of each plane, count() floats from its start, into one array; slots between
// the count and the capacity are not live and stay out of the comparison.
std::vector<float> planesOf(const WEParticleSimulation& simulation) {
    std::vector<float> out;
    for (int k = 0; k < P::planeCount; ++k) {
        out.insert(out.end(), simulation.plane(k), simulation.plane(k) + simulation.count());
    }
    return out;
}

// Compares bit patterns, not float values: the serial and random-word planes hold raw integer
// bits, which may read as NaN, and a NaN does not equal itself.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Two runs with one seed step in lockstep and must agree after every step, while a third, its seed
// one higher, must part from them. Ninety steps of 1/30 s make three seconds, longer than the
// two-second maximum lifetime, so deaths and death children are compared as well.
TEST(WEParticleBudgetTest, TheSameSeedGivesTheSameParticlesStepByStep) {
    const auto particleTemplate = templateFrom(kBusy, {{"dot.json", kSpark}});
    ParticleRun first(particleTemplate, 0x5EED00000003);
    ParticleRun second(particleTemplate, 0x5EED00000003);
    ParticleRun other(particleTemplate, 0x5EED00000004);
    auto inputs = inputsWith(1 / 30.0f);
    inputs.frame = particles::Float4x4::translation({10, 20, 0});
    bool differs = false;
    for (int step = 0; step < 90; ++step) {
        first->step(inputs);
        second->step(inputs);
        other->step(inputs);
        ASSERT_TRUE(sameBits(planesOf(*first), planesOf(*second))) << step;
        ASSERT_EQ(first->trail(), second->trail()) << step;
        ASSERT_EQ(first->total(), second->total()) << step;
        differs = differs || !sameBits(planesOf(*first), planesOf(*other));
    }
    // The first emitter makes 200 particles a second with a mean lifetime of 1.25 s, about 250
    // alive at once, so 100 leaves a wide margin.
    EXPECT_GT(first->count(), 100);
    EXPECT_GT(first->total(), first->count()) << "death children ran";
    EXPECT_TRUE(differs) << "another seed gives other particles";
}

// Gives four scene objects one budget and a definition that asks for far more than the limits
// allow, then checks the shared counters after each round of steps. Once the scene is destroyed
// the counters must be back at zero, which shows that what was taken is also given back.
TEST(WEParticleBudgetTest, HostileDefinitionsStayWithinTheSceneBudget) {
    // Every count and rate at its limit, trails on, children spawning at every particle.
    const char* hostile = R"({"maxcount": 1e9, "starttime": 1e30,
        "emitter": [{"name": "sphererandom", "rate": 1e12, "instantaneous": 1e12},
                    {"name": "boxrandom", "rate": 1e12, "instantaneous": 1e12, "flags": 4,
                     "maxtoemitperperiod": 1e12}],
        "initializer": [{"name": "lifetimerandom", "min": 1e30, "max": 1e30}],
        "operator": [{"name": "movement"}, {"name": "turbulence"}],
        "renderer": [{"name": "ropetrail", "segments": 1e9}],
        "children": [{"name": "self.json", "type": "eventspawn", "maxcount": 1e9},
                     {"name": "self.json", "type": "eventfollow", "maxcount": 1e9},
                     {"name": "self.json", "maxcount": 1e9}]})";
    // self.json maps to the same text as the parent, so each child asks for the same three
    // children again and only the limits end the growth.
    const auto particleTemplate = templateFrom(hostile, {{"self.json", hostile}});
    auto budget = std::make_shared<WEParticleBudget>();
    std::vector<std::unique_ptr<WEParticleSimulation>> scene;
    for (std::uint64_t object = 0; object < 4; ++object) {
        scene.push_back(std::make_unique<WEParticleSimulation>(particleTemplate, 0x5EED00000000 + object,
                                                               WEParticleOverrides{}, budget, 0));
    }
    int asked = 0;
    // The callback refuses at its 1000th call, a second way out beside the work budget that the
    // next line checks.
    scene[0]->warm(inputsWith(0), [&] { return ++asked < 1000; });
    EXPECT_LE(budget->warmed, budget->warmWork + 50'000'000) << "a warm-up stops at its budget";
    for (int step = 0; step < 5; ++step) {
        for (auto& simulation : scene) simulation->step(inputsWith(0.1f));
        EXPECT_LE(budget->alive, budget->particles);
        EXPECT_LE(budget->loaded, budget->load);
        EXPECT_LE(budget->trailPoints, P::maxTrailPoints);
        EXPECT_LE(budget->running, budget->instances);
    }
    EXPECT_GT(budget->alive, 0);
    EXPECT_EQ(budget->running, budget->instances) << "children fill the instance limit and stop there";
    std::int64_t total = 0;
    for (const auto& simulation : scene) total += simulation->total();
    // total() includes the particles of child instances, so the four sums must match the shared
    // count that spawn raises by one per particle.
    EXPECT_EQ(total, budget->alive);
    // The running count includes the scene objects themselves as well as their children, so it
    // reaches zero only when these four are gone too.
    scene.clear();
    EXPECT_EQ(budget->alive, 0);
    EXPECT_EQ(budget->loaded, 0);
    EXPECT_EQ(budget->trailPoints, 0);
    EXPECT_EQ(budget->running, 0);
}

// The callback is asked before the first step and again after every thirty, so the number of calls
// bounds the number of steps. Two calls cover at most 60 steps, enough for 2 s at 1/30 s each;
// thirty calls cover at most 900, so warming 40 s needs steps longer than 1/30 s.
TEST(WEParticleBudgetTest, WarmUpRunsFixedStepsAndAsksToContinueEveryThirty) {
    struct Case {
        const char* json;
        int asked;       // steps / 30
        double time;     // seconds warmed
        bool collapsed;  // trails pulled onto the particles
    };
    const char* trails = R"(, "renderer": [{"name": "ropetrail", "segments": 4}],
                             "operator": [{"name": "movement"}])";
    // The outer brace stays open here, so that coarse and fine can each append a start time and
    // close the object.
    const std::string burst = std::string(R"({"emitter": [{"name": "sphererandom", "rate": 0, "instantaneous": 5,
                                            "speedmin": 50, "speedmax": 50}],
                                            "initializer": [{"name": "lifetimerandom", "min": 99, "max": 99}])") +
                              trails;
    const std::string coarse = burst + R"(, "starttime": 40})";
    const std::string fine = burst + R"(, "starttime": 1})";
    // Without a lifetime initializer the particles live one second, and 2 s of the 40 asked for
    // are expected to be warmed.
    const std::string steady = R"({"emitter": [{"name": "boxrandom", "rate": 5}], "starttime": 40})";
    for (const Case& c :
         {Case{coarse.c_str(), 30, 40, true}, Case{fine.c_str(), 1, 1, false}, Case{steady.c_str(), 2, 2, false}}) {
        ParticleRun run(c.json);
        int asked = 0;
        run->warm(inputsWith(0), [&] { return ++asked > 0; });
        EXPECT_EQ(asked, c.asked) << c.json;
        EXPECT_NEAR(run->time(), c.time, 1e-3) << c.json;
        if (run->trailSegments() > 0) {
            const auto& point = run->trail()[0];
            // At 50 units a second a recorded trail point lies away from its particle unless the
            // warm-up has pulled it there, so exact equality tells the two cases apart.
            const bool onParticle = point.x == run->plane(P::positionX)[0] && point.y == run->plane(P::positionY)[0];
            EXPECT_EQ(onParticle, c.collapsed) << c.json;
        }
    }
}

TEST(WEParticleBudgetTest, WarmUpEndsWhenAskedToAndWithinItsWork) {
    ParticleRun stopped(R"({"emitter": [{"name": "boxrandom", "rate": 0}], "starttime": 40})");
    stopped->warm(inputsWith(0), [] { return false; });
    EXPECT_EQ(stopped->time(), 0);

    ParticleRun spent(R"({"emitter": [{"name": "boxrandom", "rate": 0}], "starttime": 40})");
    // Starts with the shared warm-up work already used up. The callback agrees to go on, so the
    // budget alone must keep the clock at zero.
    spent.budget->warmed = spent.budget->warmWork;
    spent->warm(inputsWith(0), [] { return true; });
    EXPECT_EQ(spent->time(), 0);

    // Particles that live as long as the whole warm-up pile up towards the maximum, and three
    // operators run over them in each step, so the work runs out before the 30 s do.
    ParticleRun heavy(R"({"maxcount": 100000, "emitter": [{"name": "boxrandom", "rate": 100000}], "starttime": 30,
                  "initializer": [{"name": "lifetimerandom", "min": 30, "max": 30}],
                  "operator": [{"name": "movement"}, {"name": "alphafade"}, {"name": "sizechange"}]})");
    heavy->warm(inputsWith(0), [] { return true; });
    EXPECT_GE(heavy.budget->warmed, heavy.budget->warmWork);
    EXPECT_LT(heavy->time(), 30) << "stopped by its work, not its time";
}

TEST(WEParticleBudgetTest, LivenessFollowsEmittersParticlesAndChildren) {
    // Emits for 0.5 s, at most five particles of one second each, so after twenty steps of 0.1 s
    // nothing is alive or still due.
    ParticleRun ended(R"({"emitter": [{"name": "boxrandom", "rate": 10, "duration": 0.5}]})");
    EXPECT_TRUE(ended->isLive());
    for (int i = 0; i < 20; ++i) ended->step(inputsWith(0.1f));
    EXPECT_FALSE(ended->isLive());

    ParticleRun waiting(R"({"emitter": [{"name": "boxrandom", "rate": 10, "delay": 700}]})");
    EXPECT_FALSE(waiting->isLive()) << "more than ten minutes away";

    // The argument of canEmit decides whether an emitter driven by sound counts as able to emit.
    // Liveness does not count it, and stopping the simulation overrules the argument.
    ParticleRun audio(R"({"emitter": [{"name": "boxrandom", "rate": 10, "audioprocessingmode": 1}]})");
    EXPECT_FALSE(audio->isLive());
    EXPECT_TRUE(audio->canEmit(true));
    EXPECT_FALSE(audio->canEmit(false));
    audio->stopped = true;
    EXPECT_FALSE(audio->canEmit(true));

    // 0.001 a second over 600 s makes 0.6 of a particle.
    ParticleRun slow(R"({"emitter": [{"name": "boxrandom", "rate": 0.001}]})");
    EXPECT_FALSE(slow->isLive()) << "fewer than one particle in ten minutes";
}

// Clearing drops the particles and the child instances but remembers that the burst was made;
// restarting forgets that too, so the burst comes again.
TEST(WEParticleBudgetTest, ClearAndRestartAreScriptControls) {
    ParticleRun run(
        templateFrom(R"({"maxcount": 200, "emitter": [{"name": "boxrandom", "rate": 0, "instantaneous": 100}],
                             "initializer": [{"name": "lifetimerandom", "min": 9, "max": 9}],
                             "children": [{"name": "dot.json"}]})",
                     {{"dot.json", kSpark}}));
    run->step(inputsWith(0.1f));
    ASSERT_EQ(run->count(), 100);
    // Storage doubles from 16 until 100 particles fit: 16, 32, 64, 128.
    EXPECT_EQ(run->capacity(), 128);
    // The parent's 100 particles and the child's burst of three, made within the same step.
    EXPECT_EQ(run.budget->alive, 103);
    EXPECT_EQ(run.budget->running, 2);
    run->clear();
    EXPECT_EQ(run->count(), 0);
    EXPECT_EQ(run->capacity(), 16);
    EXPECT_EQ(run.budget->alive, 0);
    EXPECT_EQ(run.budget->running, 1);
    run->step(inputsWith(0.1f));
    EXPECT_EQ(run->count(), 0) << "the burst was done";
    run->restart();
    run->step(inputsWith(0.1f));
    EXPECT_EQ(run->count(), 100);
    EXPECT_EQ(run->children().at(0).instances.size(), 1u) << "a restart makes the static child again";
}

}  // namespace
}  // namespace vorlith
