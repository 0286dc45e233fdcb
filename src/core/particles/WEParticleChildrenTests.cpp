/*
 * Steps small parent definitions and checks when child instances appear, where they are placed,
 * what they receive from the parent and when they are removed. Children are made and stepped
 * inside the parent's own step, so one call can emit a parent particle, make its instance and let
 * that instance emit. The tests therefore count steps and ages closely: a particle already ages in
 * the step that makes it. Most definitions come from one helper that puts the parent particles
 * exactly on the emitter's origin, which makes the expected positions exact.
 */
#include "core/particles/WEParticleSimulation.h"

#include "core/particles/WEParticleTestSupport.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using particles::Float3;
using particletest::inputsWith;
using particletest::positionOf;
using particletest::ParticleRun;
using particletest::templateFrom;
using Kind = WEParticleSystem::Child::Kind;

// A child that shows one long-lived particle at its own origin.
constexpr const char* kDot = R"({"emitter": [{"name": "boxrandom", "rate": 0, "instantaneous": 1,
    "distancemax": 0}], "initializer": [{"name": "lifetimerandom", "min": 1, "max": 1}]})";

// Builds a parent with one emitter. The child text goes inside the children array and the emitter
// text inside the emitter object, while extra follows the closing bracket and so has to start with
// a comma.
std::string parentWith(const std::string& child, const std::string& emitter = R"("rate": 0, "instantaneous": 1)",
                       const std::string& extra = "") {
    return R"({"emitter": [{"name": "boxrandom", "distancemax": 0, )" + emitter + R"(}], "children": [)" + child + "]" +
           extra + "}";
}

// The parent has a rate of zero and never has particles, so the total of 1 is the child's own
// particle, and the running count of 2 is the parent plus one instance.
TEST(WEParticleChildrenTest, AStaticChildIsMadeOnceUntilARestart) {
    ParticleRun run(
        templateFrom(parentWith(R"({"name": "dot.json", "origin": "5 0 0"})", R"("rate": 0)"), {{"dot.json", kDot}}));
    run->step(inputsWith(0.1f));
    // This reference is read again after the restart, so the test also relies on a restart keeping
    // the child entries in place.
    auto& child = run->children().at(0);
    ASSERT_EQ(child.instances.size(), 1u);
    EXPECT_EQ(child.made, 1u);
    EXPECT_EQ(child.instances[0].transform, particles::Float4x4::translation({5, 0, 0}));
    EXPECT_EQ(child.instances[0].simulation->depth(), 1);
    EXPECT_EQ(run->total(), 1);
    EXPECT_EQ(run->budget().running, 2);
    // Its particle lives 1 s; then the instance has nothing left and is removed.
    for (int i = 0; i < 10; ++i) run->step(inputsWith(0.1f));
    EXPECT_TRUE(child.instances.empty());
    EXPECT_EQ(run->budget().running, 1);
    run->step(inputsWith(0.1f));
    EXPECT_TRUE(child.instances.empty()) << "not made again";
    run->restart();
    run->step(inputsWith(0.1f));
    EXPECT_EQ(child.instances.size(), 1u);
}

// The parents live the default one second, so two steps of 0.5 s bring them to their death. Spawn
// instances must exist after the first step and death instances only after the second, each at (7,
// 0, 0) plus its own child origin.
TEST(WEParticleChildrenTest, SpawnAndDeathInstancesArePlacedAtTheirParticle) {
    ParticleRun run(templateFrom(parentWith(R"({"name": "dot.json", "type": "eventspawn", "origin": "0 1 0"},
                                      {"name": "dot.json", "type": "eventdeath"})",
                                            R"("rate": 0, "instantaneous": 3, "origin": "7 0 0")"),
                                 {{"dot.json", kDot}}));
    run->step(inputsWith(0.5f));
    const auto& spawned = run->children().at(0);
    ASSERT_EQ(spawned.instances.size(), 3u);
    for (const auto& instance : spawned.instances) {
        EXPECT_EQ(instance.transform.translationPart(), (Float3{7, 1, 0}));
        EXPECT_FALSE(instance.follows);
    }
    EXPECT_TRUE(run->children().at(1).instances.empty());
    run->step(inputsWith(0.5f));  // the parents die
    ASSERT_EQ(run->children().at(1).instances.size(), 3u);
    EXPECT_EQ(run->children().at(1).instances[0].transform.translationPart(), (Float3{7, 0, 0}));
    EXPECT_EQ(run->children().at(1).made, 3u);
}

// Of 400 deaths at probability 0.5 about 200 should make an instance, with a standard deviation of
// 10, so the bounds of 150 and 250 lie five deviations out. The child's maximum of 1000 keeps its
// instance limit from cutting draws short.
TEST(WEParticleChildrenTest, DeathChildrenDrawForTheirProbabilityAndSeed) {
    const auto particleTemplate =
        templateFrom(parentWith(R"({"name": "dot.json", "type": "eventdeath", "probability": 0.5, "maxcount": 1000})",
                                R"("rate": 0, "instantaneous": 400)", R"(, "maxcount": 1000)"),
                     {{"dot.json", kDot}});
    ParticleRun run(particleTemplate, 99);
    run->step(inputsWith(0.5f));
    // Taken after the burst, so the draws that gave the parents their start values are left out.
    // The second step emits nothing, which leaves the children as the one user of the generator.
    const std::uint64_t before = run->random().state;
    run->step(inputsWith(0.5f));
    const auto& child = run->children().at(0);
    const auto made = static_cast<std::uint64_t>(child.instances.size());
    EXPECT_GT(made, 150u);
    EXPECT_LT(made, 250u);
    EXPECT_EQ(made, child.made);
    // One draw per death, one more per instance for its seed.
    EXPECT_EQ(run->random().state - before, (400 + made) * WEParticleRandom::increment);
}

// Follows one moving particle through four steps of 0.25 s to its death, then waits for the
// instance's own particles to run out.
TEST(WEParticleChildrenTest, AFollowInstanceMovesWithItsParticleAndStopsWhenItDies) {
    ParticleRun run(
        templateFrom(parentWith(R"({"name": "trail.json", "type": "eventfollow"})",
                                R"("rate": 0, "instantaneous": 1, "speedmin": 10, "speedmax": 10)",
                                R"(, "operator": [{"name": "movement"}])"),
                     {{"trail.json", R"({"emitter": [{"name": "boxrandom", "rate": 10, "distancemax": 0}]})"}}));
    run->step(inputsWith(0.25f));
    auto& child = run->children().at(0);
    ASSERT_EQ(child.instances.size(), 1u);
    // Serial numbers start at 0, so an instance that follows the first particle holds a 0, which
    // is not the same as following nothing.
    EXPECT_EQ(child.instances[0].follows, 0u);
    run->step(inputsWith(0.25f));
    // Exact equality holds because the parent's particles move before the children are placed.
    EXPECT_EQ(child.instances[0].transform.translationPart(), positionOf(*run, 0));
    EXPECT_FALSE(child.instances[0].simulation->stopped);
    run->step(inputsWith(0.25f));
    const std::uint32_t emitted = child.instances[0].simulation->nextSerial();
    run->step(inputsWith(0.25f));  // the parent particle dies at age 1
    ASSERT_EQ(run->count(), 0);
    ASSERT_EQ(child.instances.size(), 1u);
    EXPECT_TRUE(child.instances[0].simulation->stopped);
    EXPECT_EQ(child.instances[0].simulation->nextSerial(), emitted) << "stopped before its own emission";
    EXPECT_GT(child.instances[0].simulation->count(), 0);
    // The instance last emitted in the third step, and those particles were 0.25 s old at its end.
    // They reach one second in the sixth step, which is the second pass of this loop.
    for (int i = 0; i < 2; ++i) run->step(inputsWith(0.25f));
    EXPECT_TRUE(child.instances.empty()) << "removed once its particles are gone";
}

// The first step runs before the stop so that the child's burst is already done. Twenty stopped
// steps then outlast its one-second particle, yet the empty instance stays until the first step
// after resuming.
TEST(WEParticleChildrenTest, AStoppedParentKeepsEmptyInstancesUntilItResumes) {
    ParticleRun run(templateFrom(parentWith(R"({"name": "dot.json"})", R"("rate": 0)"), {{"dot.json", kDot}}));
    run->step(inputsWith(0.1f));
    run->stopped = true;
    for (int i = 0; i < 20; ++i) run->step(inputsWith(0.1f));
    auto& child = run->children().at(0);
    ASSERT_EQ(child.instances.size(), 1u);
    EXPECT_EQ(child.instances[0].simulation->count(), 0);
    run->stopped = false;
    run->step(inputsWith(0.1f));
    EXPECT_TRUE(child.instances.empty());
}

// With the child origin at x = 3, parents at x = 1 and 2 become -2 and -1 in the child's
// coordinates. Five parents fill only the two points from index 6 on; a single parent fills point
// 6, and point 7 keeps the offset from its definition.
TEST(WEParticleChildrenTest, ParentParticlesFeedTheChildsControlPoints) {
    struct Case {
        int parents;
        std::vector<Float3> expected;  // control points 6 and 7
    };
    const char* child = R"({"emitter": [{"name": "boxrandom", "rate": 1}],
                            "controlpoint": [{}, {}, {}, {}, {}, {}, {"offset": 1}, {"offset": "9 9 9"}]})";
    for (const Case& c : {Case{5, {{-2, 0, 0}, {-1, 0, 0}}}, Case{1, {{-2, 0, 0}, {9, 9, 9}}}}) {
        ParticleRun run(templateFrom(
            parentWith(R"({"name": "c.json", "flags": 1, "controlpointstartindex": 6,
                                             "origin": "3 0 0"})",
                       R"("rate": 0, "instantaneous": )" + std::to_string(c.parents) + R"(, "origin": "1 0 0")",
                       R"(, "initializer": [{"name": "lifetimerandom", "min": 9, "max": 9}])"),
            {{"c.json", child}}));
        // Spread the parent particles along x: particle i at (1 + i, 0, 0).
        run->step(inputsWith(0.1f));
        ASSERT_EQ(run->count(), c.parents);
        // Writes straight into the live plane. The parent has no movement operator and its
        // particles live 9 s, so the positions still stand when the next step feeds them to the
        // child.
        float* x = const_cast<float*>(run->plane(WEParticleSimulation::positionX));
        for (int i = 0; i < c.parents; ++i) x[i] = 1.0f + static_cast<float>(i);
        run->step(inputsWith(0.1f));
        const auto& instance = *run->children().at(0).instances.at(0).simulation;
        EXPECT_EQ(instance.localControlPoints()[6], c.expected[0]) << c.parents;
        EXPECT_EQ(instance.localControlPoints()[7], c.expected[1]) << c.parents;
        EXPECT_EQ(instance.localControlPoints()[5], Float3{});
    }
}

// Each new instance is stepped at once and makes its own child, so the first step already builds
// the whole chain; the further steps give a fourth level the chance to appear.
TEST(WEParticleChildrenTest, NestingStopsThreeLevelsBelowTheScene) {
    // A definition that names itself: every level spawns one instance per new particle.
    const char* self = R"({"emitter": [{"name": "boxrandom", "rate": 0, "instantaneous": 1}],
                           "children": [{"name": "self.json", "type": "eventspawn"}]})";
    ParticleRun run(templateFrom(self, {{"self.json", self}}));
    for (int i = 0; i < 3; ++i) run->step(inputsWith(0.1f));
    const WEParticleSimulation* level = run.simulation.get();
    int depth = 0;
    while (!level->children().at(0).instances.empty()) {
        level = level->children().at(0).instances.front().simulation.get();
        ++depth;
    }
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(level->depth(), 3);
    EXPECT_FALSE(level->children().at(0).particleTemplate) << "a parent at depth 3 has no templates";
    // The scene's own simulation and three nested instances.
    EXPECT_EQ(run->budget().running, 4);
}

// Sets the shared count to its limit by hand. The parent must still emit its particle, and the
// made count must stay at 0 because a refused instance takes no number.
TEST(WEParticleChildrenTest, NoInstanceIsMadeOnceTheEngineHoldsTheLimit) {
    ParticleRun run(templateFrom(parentWith(R"({"name": "dot.json", "type": "eventspawn"})"), {{"dot.json", kDot}}));
    run.budget->running = run.budget->instances;
    run->step(inputsWith(0.1f));
    EXPECT_EQ(run->count(), 1);
    EXPECT_TRUE(run->children().at(0).instances.empty());
    EXPECT_EQ(run->children().at(0).made, 0u);
    // Puts back the one simulation that is really running before the run is torn down and gives up
    // its share.
    run.budget->running = 1;
}

}  // namespace
}  // namespace vorlith
