/*
 * Turns JSON text into parsed particle systems, templates and running simulations, and reads
 * single values back out of a simulation's planes. A test usually makes a run from text, drives it
 * through the arrow operator with inputs that carry a time step, then checks positions, velocities
 * or raw bits by particle index. Malformed JSON text throws from the parser.
 */
#pragma once

// Builders shared by the particle tests: definitions from JSON text, simulations on a
// budget of their own, and plane readers.

#include "core/particles/WEParticleSimulation.h"
#include "core/particles/WEParticleSystem.h"
#include "core/particles/WEParticleTemplate.h"
#include "core/particles/WEParticleValues.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace vorlith::particletest {

inline WEParticleSystem systemFrom(std::string_view json, std::map<std::string, WEValue> user = {}) {
    return WEParticleSystem(nlohmann::json::parse(json), WEParticlePropertyValues(std::move(user)));
}

// A template whose children are read from `files` by path.
inline std::shared_ptr<const WEParticleTemplate> templateFrom(std::string_view json,
                                                              std::map<std::string, std::string> files = {}) {
    // The lambda holds its own copy of the map. A path missing from it counts as a definition that
    // cannot be loaded, so that child's template is null.
    return WEParticleTemplate::read(nlohmann::json::parse(json), WEParticlePropertyValues(),
                                    [files](const std::string& path) -> std::optional<nlohmann::json> {
                                        const auto found = files.find(path);
                                        if (found == files.end()) return std::nullopt;
                                        return nlohmann::json::parse(found->second);
                                    });
}

// Owns one simulation together with its budget. The budget's member initializer runs before the
// constructor body, so it exists when the simulation is made; being declared first, it is also
// released after the simulation.
struct ParticleRun {
    std::shared_ptr<WEParticleBudget> budget = std::make_shared<WEParticleBudget>();
    std::unique_ptr<WEParticleSimulation> simulation;

    explicit ParticleRun(std::shared_ptr<const WEParticleTemplate> particleTemplate, std::uint64_t seed = 7,
                         WEParticleOverrides overrides = {}) {
        simulation = std::make_unique<WEParticleSimulation>(std::move(particleTemplate), seed, overrides, budget, 0);
    }
    // No files are passed on, so children named in the text get null templates.
    explicit ParticleRun(std::string_view json, std::uint64_t seed = 7) : ParticleRun(templateFrom(json), seed) {}

    WEParticleSimulation* operator->() { return simulation.get(); }
    WEParticleSimulation& operator*() { return *simulation; }
};

// Sets the time step alone; the other inputs keep their defaults.
inline WEParticleSimulation::Inputs inputsWith(float dt) {
    WEParticleSimulation::Inputs inputs;
    inputs.dt = dt;
    return inputs;
}

inline float planeValue(const WEParticleSimulation& simulation, int plane, std::int64_t i) {
    return simulation.plane(plane)[i];
}
inline particles::Float3 positionOf(const WEParticleSimulation& simulation, std::int64_t i) {
    using P = WEParticleSimulation;
    return {planeValue(simulation, P::positionX, i), planeValue(simulation, P::positionY, i),
            planeValue(simulation, P::positionZ, i)};
}
inline particles::Float3 velocityOf(const WEParticleSimulation& simulation, std::int64_t i) {
    using P = WEParticleSimulation;
    return {planeValue(simulation, P::velocityX, i), planeValue(simulation, P::velocityY, i),
            planeValue(simulation, P::velocityZ, i)};
}
// Copies the bits of a plane's element unchanged, for planes that hold integer words in float
// storage. Reading it as a float and converting would change the number, and a pointer cast would
// break the aliasing rules.
inline std::uint32_t wordOf(const WEParticleSimulation& simulation, int plane, std::int64_t i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, simulation.plane(plane) + i, sizeof bits);
    return bits;
}

}  // namespace vorlith::particletest
