// The engine's runs of the particle core's simulations.

#include "scene/particles/WESceneParticleRun.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace vorlith {

namespace {

// Budgets shared by the runs of one engine budget, while any of them lives.
std::shared_ptr<WEParticleBudget> sharedBudget(const WEParticleBudget& engine) {
    // Runs may be made on several threads, and the map below is shared by the whole process.
    static std::mutex lock;
    // Keyed by the engine budget's address. The weak pointers leave ownership with the runs, so an
    // entry expires when its last run goes.
    static std::map<const WEParticleBudget*, std::weak_ptr<WEParticleBudget>> budgets;
    const std::lock_guard guard(lock);
    std::erase_if(budgets, [](const auto& entry) { return entry.second.expired(); });
    // A new address gets an empty weak pointer here, whose lock() gives null and leads to the
    // creation below.
    auto& slot = budgets[&engine];
    auto shared = slot.lock();
    if (!shared) {
        shared = std::make_shared<WEParticleBudget>(engine);
        slot = shared;
    }
    return shared;
}

// Brackets the simulation's work with budget copies: warm and step take the engine's limits, pass
// on what the engine set, run the simulation and give the counters back.
class WESceneCoreParticleRun final : public WESceneParticleRun {
public:
    WESceneCoreParticleRun(const WEParticleTemplate& particleTemplate, std::uint64_t seed,
                           const WEParticleOverrides& given, WEParticleBudget& engine, std::int64_t depth)
        : engine_(&engine), budget_(sharedBudget(engine)) {
        overrides = given;
        takeLimits();
        // The template is copied, so the caller's may go away. Depth is clamped before it narrows
        // to int: -1 becomes 0.
        simulation_ = std::make_unique<WEParticleSimulation>(
            std::make_shared<const WEParticleTemplate>(particleTemplate), seed, given, budget_,
            static_cast<int>(std::clamp<std::int64_t>(depth, 0, WEParticleTemplate::maxDepth)));
        giveCounters();
    }

    void warm(const Inputs& inputs, const std::function<bool()>& shouldContinue) override {
        takeLimits();
        pass();
        // Warming passes a time step of 0. An empty `shouldContinue` is replaced because calling
        // an empty std::function throws.
        simulation_->warm(
            core(inputs, 0), shouldContinue ? shouldContinue : [] { return true; });
        giveCounters();
    }
    bool isLive() const override { return simulation_->isLive(); }
    void clear() override {
        simulation_->clear();
        giveCounters();
    }
    void restart() override {
        // Reset here too, or the next pass() would copy the old true back into the simulation.
        stopped = false;
        simulation_->restart();
    }
    void step(const Inputs& inputs, float seconds) override {
        takeLimits();
        pass();
        // The step length comes from `seconds`, not `inputs.dt`; a negative or NaN value becomes
        // 0.
        simulation_->step(core(inputs, std::max(0.0f, seconds)));
        giveCounters();
    }
    std::int64_t total() const override { return simulation_->total(); }
    const WEParticleSimulation* particles() const override { return simulation_.get(); }

private:
    // What the engine set between calls reaches the simulation.
    void pass() {
        simulation_->overrides = overrides;
        simulation_->stopped = stopped;
        if (requested > 0) simulation_->request(requested);
        // Zeroed once handed over, so a burst of 5 is requested in one step and not again in the
        // next.
        requested = 0;
    }
    WEParticleSimulation::Inputs core(const Inputs& inputs, float dt) {
        WEParticleSimulation::Inputs made;
        made.dt = dt;
        made.frame.m = inputs.world;
        if (inputs.pointer)
            made.pointer = particles::Float3{(*inputs.pointer)[0], (*inputs.pointer)[1], (*inputs.pointer)[2]};
        // Sixteen levels of the first channel, then sixteen of the second.
        audio_.assign(32, 0.0f);
        // The second channel starts at slot 16. A band of 20 levels gives its first 16; one of 10
        // leaves six slots at zero, as does a missing channel.
        for (std::size_t channel = 0; channel < 2 && channel < inputs.bands.size(); ++channel) {
            const auto& band = inputs.bands[channel];
            std::copy_n(band.begin(), std::min<std::size_t>(band.size(), 16), audio_.begin() + 16 * channel);
        }
        made.audio = audio_;
        return made;
    }
    void takeLimits() {
        budget_->particles = engine_->particles;
        budget_->load = engine_->load;
        budget_->instances = engine_->instances;
        budget_->warmWork = engine_->warmWork;
    }
    // Assigned rather than added, because the shared budget already stands for all its runs
    // together.
    void giveCounters() {
        engine_->alive = budget_->alive;
        engine_->loaded = budget_->loaded;
        engine_->trailPoints = budget_->trailPoints;
        engine_->running = budget_->running;
        engine_->work = budget_->work;
        engine_->warmed = budget_->warmed;
    }

    WEParticleBudget* engine_;  // read and written only while the engine calls
    // Holding this also keeps the entry in sharedBudget() alive for later runs.
    std::shared_ptr<WEParticleBudget> budget_;
    std::unique_ptr<WEParticleSimulation> simulation_;
    std::vector<float> audio_;
};

}  // namespace

// Keeps the address of `budget`, which must therefore still exist whenever warm, step or clear is
// called.
std::shared_ptr<WESceneParticleRun> WESceneParticleRun::simulate(const WEParticleTemplate& particleTemplate,
                                                                 std::uint64_t seed,
                                                                 const WEParticleOverrides& overrides,
                                                                 WEParticleBudget& budget, std::int64_t depth) {
    return std::make_shared<WESceneCoreParticleRun>(particleTemplate, seed, overrides, budget, depth);
}

}  // namespace vorlith
