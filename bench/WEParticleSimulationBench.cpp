// One simulation step of 100,000 particles under four operators, next to a reference
// loop over particle planes of the same size: the five plane copies that reset the
// operated values and one multiply-add per plane the operators write. The reference is
// the memory-traffic floor of a step; the ratio says how far above it the step runs.

#include "core/particles/WEParticleSimulation.h"
#include "core/particles/WEParticleValues.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <time.h>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using vorlith::WEParticleSimulation;

constexpr std::int64_t particleCount = 100'000;
constexpr float dt = 1.0f / 60;

// Seconds per iteration of the reference loop, measured by its own benchmark first.
double referenceSeconds = 0;

// This thread's CPU time: on a busy machine, wall time would count the other programs.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::unique_ptr<WEParticleSimulation> populated(const char* operators) {
    const auto definition = nlohmann::json::parse(std::string(R"({"maxcount": 100000,
        "emitter": [{"name": "boxrandom", "rate": 0, "distancemax": 500, "speedmin": 10, "speedmax": 80}],
        "initializer": [{"name": "lifetimerandom", "min": 1e6, "max": 1e6}, {"name": "colorrandom", "min": "0 0 0"}],
        "operator": [)") + operators + "]}");
    auto particleTemplate = std::make_shared<vorlith::WEParticleTemplate>();
    particleTemplate->system = vorlith::WEParticleSystem(definition, vorlith::WEParticlePropertyValues());
    // A budget wide enough for the whole population in one system.
    auto budget = std::make_shared<vorlith::WEParticleBudget>();
    budget->particles = 1'000'000;
    budget->load = 100'000'000;
    auto simulation = std::make_unique<WEParticleSimulation>(particleTemplate, 0x5EED00000000,
                                                             vorlith::WEParticleOverrides{}, budget, 0);
    simulation->spawn(particleCount, simulation->system().emitters.front(), WEParticleSimulation::Inputs{});
    return simulation;
}

void report(benchmark::State& state, double seconds) {
    const double perIteration = seconds / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_step"] = perIteration * 1e3;
    if (referenceSeconds > 0) state.counters["ratio_to_reference"] = perIteration / referenceSeconds;
    state.SetItemsProcessed(state.iterations() * particleCount);
}

void BM_ReferencePlaneCopyAndAxpy(benchmark::State& state) {
    std::vector<float> planes(static_cast<std::size_t>(particleCount * WEParticleSimulation::planeCount), 1.0f);
    const auto plane = [&](int k) { return planes.data() + k * particleCount; };
    using P = WEParticleSimulation;
    const int copies[][2] = {{P::size, P::spawnSize},
                             {P::alpha, P::spawnAlpha},
                             {P::colorR, P::spawnColorR},
                             {P::colorG, P::spawnColorG},
                             {P::colorB, P::spawnColorB}};
    const int axpys[][2] = {{P::positionX, P::velocityX}, {P::positionY, P::velocityY},
                            {P::positionZ, P::velocityZ}, {P::velocityX, P::velocityX},
                            {P::velocityY, P::velocityY}, {P::velocityZ, P::velocityZ},
                            {P::alpha, P::age},           {P::size, P::age},
                            {P::colorR, P::age},          {P::colorG, P::age},
                            {P::colorB, P::age},          {P::age, P::lifetime}};
    const double start = threadSeconds();
    for (auto _ : state) {
        for (const auto& [to, from] : copies) std::memcpy(plane(to), plane(from), particleCount * sizeof(float));
        for (const auto& [y, x] : axpys) {
            float* out = plane(y);
            const float* in = plane(x);
            for (std::int64_t i = 0; i < particleCount; ++i) out[i] += in[i] * dt;
        }
        benchmark::ClobberMemory();
    }
    const double seconds = threadSeconds() - start;
    referenceSeconds = seconds / static_cast<double>(state.iterations());
    report(state, seconds);
}
BENCHMARK(BM_ReferencePlaneCopyAndAxpy)->Unit(benchmark::kMillisecond);

void stepBenchmark(benchmark::State& state, const char* operators) {
    auto simulation = populated(operators);
    WEParticleSimulation::Inputs inputs;
    inputs.dt = dt;
    const double start = threadSeconds();
    for (auto _ : state) {
        simulation->step(inputs);
        benchmark::DoNotOptimize(simulation->plane(WEParticleSimulation::positionX));
    }
    const double seconds = threadSeconds() - start;
    if (simulation->count() != particleCount) state.SkipWithError("particles died during the run");
    report(state, seconds);
}

// The common kind of system: motion, a fade, and size and colour over life.
void BM_Step100kParticlesFourOperators(benchmark::State& state) {
    stepBenchmark(state, R"({"name": "movement", "gravity": "0 -30 0", "drag": 0.2},
                           {"name": "alphafade", "fadeintime": 0.1, "fadeouttime": 0.7},
                           {"name": "sizechange", "startvalue": 1, "endvalue": 0.2},
                           {"name": "colorchange", "startvalue": "1 1 1", "endvalue": "1 0.5 0"})");
}
BENCHMARK(BM_Step100kParticlesFourOperators)->Unit(benchmark::kMillisecond);

// The dearest operator among them: curl noise instead of the colour change.
void BM_Step100kParticlesFourOperatorsWithCurlNoise(benchmark::State& state) {
    stepBenchmark(state, R"({"name": "movement", "gravity": "0 -30 0", "drag": 0.2},
                           {"name": "alphafade", "fadeintime": 0.1, "fadeouttime": 0.7},
                           {"name": "sizechange", "startvalue": 1, "endvalue": 0.2},
                           {"name": "turbulence", "scale": 0.01, "speedmin": 50, "speedmax": 100})");
}
BENCHMARK(BM_Step100kParticlesFourOperatorsWithCurlNoise)->Unit(benchmark::kMillisecond);

}  // namespace
