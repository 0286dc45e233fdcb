// Feeds arbitrary bytes, read as a lenient JSON definition, to the particle definition
// reader, then runs the definition (naming itself as its every child) for a few steps on
// a small budget. Reading must hold every list and index to its limit, and running must
// stay within the budget and hand every share back when the simulations go.

#include "core/particles/WEParticleSimulation.h"
#include "core/particles/WEParticleSystem.h"
#include "core/particles/WEParticleTemplate.h"
#include "core/particles/WEParticleValues.h"
#include "core/we/WEJSON.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using vorlith::WEParticleSystem;

// Aborting is what the fuzzer records as a crash, and unlike assert it still fires in builds that
// define NDEBUG.
void check(bool condition) {
    if (!condition) std::abort();
}

// Runs on the definition as read, before anything is simulated. Range checks also catch NaN, since
// every ordered comparison with NaN is false; an infinity passes a lone lower bound, which is why
// the start time is tested with isfinite as well.
void checkDefinition(const WEParticleSystem& system) {
    check(system.maxCount >= 0 && system.maxCount <= WEParticleSystem::maxParticles);
    check(system.startTime >= 0 && std::isfinite(system.startTime) && system.flags >= 0);
    check(system.emitters.size() <= WEParticleSystem::maxEmitters);
    check(system.initializers.size() <= WEParticleSystem::maxInitializers);
    check(system.operators.size() <= WEParticleSystem::maxOperators);
    check(system.renderers.size() <= WEParticleSystem::maxRenderers);
    // The two lists run in parallel, one orientation for each renderer.
    check(system.orientations.size() == system.renderers.size());
    check(system.children.size() <= WEParticleSystem::maxChildren);
    for (const auto& emitter : system.emitters) {
        check(emitter.controlPoint >= 0 && emitter.controlPoint <= 7);
        check(emitter.rate >= 0 && emitter.rate <= 1'000'000 && emitter.duration >= 0 && emitter.delay >= 0);
        check(emitter.instantaneous >= 0 && emitter.instantaneous <= 100'000);
        if (emitter.audio) {
            // With the next check this holds both ends within 0 to 15: a lower band of 3 and an
            // upper of 2 fails here, 3 and 16 fails there.
            check(emitter.audio->bands.lower >= 0 && emitter.audio->bands.lower <= emitter.audio->bands.upper);
            check(emitter.audio->bands.upper <= 15);
        }
        if (emitter.periodic) check(emitter.periodic->duration.lower <= emitter.periodic->duration.upper);
    }
    for (const auto& renderer : system.renderers) {
        // Other renderer kinds give a null pointer and are passed over.
        if (const auto* trail = std::get_if<WEParticleSystem::RopeTrail>(&renderer)) {
            check(trail->segments >= 2 && trail->segments <= 64 && trail->subdivision <= 16);
        }
    }
    for (const auto& child : system.children) {
        check(child.maxCount >= 1 && child.maxCount <= 100'000);
        check(child.controlPointsFrom >= 0 && child.controlPointsFrom <= 8);
    }
    for (const auto& point : system.controlPoints) check(point.parent >= 0 && point.parent <= 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = vorlith::WEJSON::object(std::span(data, size), vorlith::WEJSON::Options::json5);
    if (!json) return 0;
    const vorlith::WEParticlePropertyValues values;
    checkDefinition(WEParticleSystem(*json, values));

    // The lookup ignores the name it is asked for, so each child resolves to this same definition
    // and the reader itself has to end the recursion.
    const auto particleTemplate =
        vorlith::WEParticleTemplate::read(*json, values, [&](const std::string&) { return json; });
    // A small budget keeps each input quick; the limits are the same code at any size.
    auto budget = std::make_shared<vorlith::WEParticleBudget>();
    budget->particles = 2'000;
    budget->load = 20'000;
    budget->instances = 64;
    budget->warmWork = 200'000;
    {
        // The inner block destroys the simulation before the final check, while the budget lives
        // on through the pointer held outside.
        vorlith::WEParticleSimulation simulation(particleTemplate, 0x5EED00000000, {}, budget, 0);
        vorlith::WEParticleSimulation::Inputs inputs;
        inputs.pointer = vorlith::particles::Float3{1, 2, 0};
        simulation.warm(inputs, [] { return true; });
        // A short step, a long one, no time at all, time running backwards and a large jump.
        const float steps[] = {0.016f, 0.5f, 0, -1, 3};
        for (const float dt : steps) {
            inputs.dt = dt;
            simulation.step(inputs);
            check(budget->alive <= budget->particles && budget->loaded <= budget->load);
            check(budget->trailPoints <= vorlith::WEParticleBudget::maxTrailPoints);
            check(budget->running <= budget->instances);
            // The totals can be compared because this simulation is the only one drawing on the
            // budget.
            check(simulation.total() == budget->alive);
        }
        // Stepping again after the clear, with dt still 3 from the loop, means that whatever is
        // then alive must be handed back by destruction, not by this call.
        simulation.clear();
        simulation.restart();
        simulation.request(5);
        simulation.step(inputs);
    }
    // Exact zeros catch a share returned twice as well as one never returned.
    check(budget->alive == 0 && budget->loaded == 0 && budget->trailPoints == 0 && budget->running == 0);
    return 0;
}
