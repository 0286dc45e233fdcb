#pragma once

// The particles stage: a particle system's simulation as the frame runs it, filling the draw
// plan's particle draws. It uses the core particle simulation and the draw plan alone.

#include "core/particles/WEParticleBudget.h"
#include "core/particles/WEParticleSimulation.h"
#include "core/particles/WEParticleTemplate.h"
#include "scene/draw/WESceneDrawPlan.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vorlith {

// The engine's handle on one running particle system; shared. The simulation itself is
// driven through this, so the engine runs the same whether a system is simulated or still.
class WESceneParticleRun {
public:
    struct Inputs {
        float dt = 0;
        std::int64_t frame = 0;
        std::optional<std::array<float, 3>> pointer;
        std::vector<std::vector<float>> bands;
        // The system object's world matrix, column-major.
        std::array<float, 16> world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };

    virtual ~WESceneParticleRun() = default;

    // A run of the particle core's simulation of `particleTemplate`. Every run made with one
    // engine budget counts against that budget: the runs share a budget of their own,
    // which carries the engine budget's limits in and its counters back after each call, so
    // a run may outlive the engine's budget without touching it again.
    static std::shared_ptr<WESceneParticleRun> simulate(const WEParticleTemplate& particleTemplate, std::uint64_t seed,
                                                        const WEParticleOverrides& overrides, WEParticleBudget& budget,
                                                        std::int64_t depth);
    // Runs the warm-up within the budget, asking `shouldContinue` now and then.
    virtual void warm(const Inputs& inputs, const std::function<bool()>& shouldContinue) = 0;
    virtual bool isLive() const = 0;
    // Removes every particle of the system and its children.
    virtual void clear() {}
    // Starts emitting afresh.
    virtual void restart() { stopped = false; }

    // While set the emitters emit nothing; living particles live on.
    bool stopped = false;
    // Extra particles the next emission step spawns at once.
    std::int64_t requested = 0;

    WEParticleOverrides overrides;

    // One time step: control points, emission, operators, the clock and children, in
    // that order. `seconds` is never negative.
    virtual void step(const Inputs& inputs, float seconds) {
        (void)inputs;
        (void)seconds;
    }
    // Live particles, children included.
    virtual std::int64_t total() const { return 0; }
    // The simulation whose particles the vertex writer reads; none while nothing is simulated.
    virtual const WEParticleSimulation* particles() const { return nullptr; }
};

}  // namespace vorlith
