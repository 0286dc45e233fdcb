#pragma once

#include "scene/WESceneDrawPlan.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vorlith {

// The engine's shared particle budget.
struct WEParticleBudget {
    std::int64_t particles = 50000;
    std::int64_t load = 300000;
    std::int64_t instances = 2048;
    std::int64_t warmWork = 50000000;
    std::int64_t alive = 0, loaded = 0, trailPoints = 0, running = 0, work = 0, warmed = 0;
};

// One running particle system; shared. The simulation itself derives from this.
class WEParticleSimulation {
public:
    struct Inputs {
        float dt = 0;
        std::int64_t frame = 0;
        std::optional<std::array<float, 3>> pointer;
        std::vector<std::vector<float>> bands;
        // The system object's world matrix, column-major.
        std::array<float, 16> world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };

    virtual ~WEParticleSimulation() = default;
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
};

}  // namespace vorlith
