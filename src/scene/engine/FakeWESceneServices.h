/*
 * Supplies engine services whose hooks work on one shared object. A test makes the object, sets
 * the result fields, passes services() to the engine and afterwards reads the record fields. The
 * hooks and builders hold the object strongly, while it holds builders and the script host weakly,
 * so it neither forms a cycle nor keeps them alive.
 */
#pragma once

// Scriptable stand-ins for the subsystems the scene load hands work to: a draw builder with
// a canned plan, a script host that starts or reports itself unavailable, a script
// transform by source, particle simulations and a text layout. Each records what it was
// given and when, so tests can check the load's order and arguments. They keep the real
// contracts: the builder fails with `WESceneError`, the host with `Unavailable`, the
// transform with `Failure`, and everything handed over is released with the engine.

#include "scene/engine/WESceneEngineCore.h"
#include "scene/engine/WESceneError.h"
#include "scene/script/FakeWESceneScripts.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// Has to be owned by a shared pointer, because services() calls shared_from_this; the private
// constructor leaves make() as the way in.
class FakeWESceneServices : public std::enable_shared_from_this<FakeWESceneServices> {
public:
    class Builder final : public WESceneDrawBuilder {
    public:
        Builder(Setup setup, std::shared_ptr<FakeWESceneServices> fake)
            : WESceneDrawBuilder(std::move(setup)), fake_(std::move(fake)) {}

        // Records come first, then the hook and the notes, and only then the failure, so a build
        // that throws still leaves its records and notes behind.
        Built build(const std::vector<WESceneGraph::State>& states) override {
            FakeWESceneServices& fake = *fake_;
            fake.calls.push_back("build");
            fake.builtStates = states;
            // The unqualified names are the builder's inherited members; those of the fake are
            // reached through fake.
            fake.allEffects = allEffects;
            fake.scriptShown = scriptShown;
            // Copied before the notes are added, so it holds only what was there when the build
            // began.
            fake.diagnosticsAtBuild = diagnostics();
            // -1 marks a setup without textures.
            fake.textureBudget = setup().textures ? setup().textures->maxBytes : -1;
            // May still change the outcome: the notes, failure, quads, meshes and plan are read
            // after it.
            if (fake.duringBuild) fake.duringBuild();
            diagnostics().insert(diagnostics().end(), fake.builderNotes.begin(), fake.builderNotes.end());
            if (fake.buildFailure) throw WESceneError(*fake.buildFailure);
            // Passed on through inherited members rather than the returned plan, and left alone
            // when the build fails.
            quads = fake.quads;
            puppetMeshes = fake.puppetMeshes;
            return fake.plan;
        }
        // The copy logs to the same fake but is not added to builders.
        std::shared_ptr<WESceneDrawBuilder> copy() const override {
            fake_->calls.push_back("copy builder");
            return std::make_shared<Builder>(*this);
        }
        const WESceneFonts& fonts() override { return fake_->fonts; }

    private:
        std::shared_ptr<FakeWESceneServices> fake_;
    };

    using Host = FakeWESceneScripts;

    class Simulation final : public WESceneParticleRun {
    public:
        Simulation(std::uint64_t seed, bool live) : seed(seed), live(live) {}
        void warm(const Inputs& inputs, const std::function<bool()>& shouldContinue) override {
            warmedWith = inputs.dt;
            // Asks exactly once, so a test's callback can count on a single call per warm-up.
            keptGoing = shouldContinue();
        }
        bool isLive() const override { return live; }
        std::uint64_t seed;
        bool live;
        std::optional<float> warmedWith;
        bool keptGoing = false;

        // Steps taken (dt of the inputs, seconds) and the particles the next steps leave.
        void step(const Inputs& inputs, float seconds) override {
            steps.emplace_back(inputs.dt, seconds);
            // Each step takes the next total off the front, and an empty list leaves the count as
            // it is: totals of 5 and 2 give 5, 2, 2 over three steps.
            if (!totals.empty()) {
                particles = totals.front();
                totals.erase(totals.begin());
            }
        }
        std::int64_t total() const override { return particles; }
        std::vector<std::pair<float, float>> steps;
        std::vector<std::int64_t> totals;
        std::int64_t particles = 0;
    };

    // make_shared cannot reach the private constructor, hence the plain new.
    static std::shared_ptr<FakeWESceneServices> make() {
        return std::shared_ptr<FakeWESceneServices>(new FakeWESceneServices());
    }

    // --- What the fakes do ---
    WESceneDrawBuilder::Built plan;
    // Added to the diagnostics on each build, even one that then fails.
    std::vector<std::string> builderNotes;
    std::optional<std::string> buildFailure;
    std::function<void()> duringBuild;
    std::vector<WESceneQuad> quads;
    std::map<std::int64_t, std::int64_t> puppetMeshes;
    WESceneFonts fonts;
    // Makes the creation of the host throw; scriptStartFailure lets the host be created and fails
    // when it is started.
    std::optional<std::string> scriptsUnavailable;
    std::optional<std::string> scriptStartFailure;
    std::map<std::string, WEScriptTransform::Output> transforms;  // by source; others fail at line 3
    WESceneScriptLayout layout;
    // Read when a simulation is made; later changes go through that simulation's own live field.
    bool simulationsLive = false;
    // The default does nothing but keeps the call valid, as an empty function would throw.
    std::function<void(WESceneTextObject&)> layOut = [](WESceneTextObject&) {};
    std::vector<std::uint8_t> rasterBytes;
    bool puppetsMove = false;

    // --- What they saw ---
    std::vector<std::string> calls;
    std::vector<WESceneGraph::State> builtStates;
    bool allEffects = false;
    std::set<std::int64_t> scriptShown;
    std::vector<std::string> diagnosticsAtBuild;
    std::int64_t textureBudget = -1;
    // Stays empty until a script host is asked for, even if that request then fails.
    std::optional<std::string> baseClasses;
    std::map<std::string, std::string> modules;
    std::vector<WESceneEngineCore::ScriptOutput> outputs;
    // -1 until a script layout has been asked for.
    std::int64_t layoutReserve = -1;
    // Weak, so a test can see from an expired entry that the engine has let its builder go.
    std::vector<std::weak_ptr<WESceneDrawBuilder>> builders;
    std::weak_ptr<WESceneScripts> host;
    // Held strongly, unlike the builders, so steps can still be read once the engine is gone.
    std::vector<std::shared_ptr<Simulation>> simulations;

    WESceneEngineCore::Services services() {
        const std::shared_ptr<FakeWESceneServices> self = shared_from_this();
        // Starts from the standard set, so a service not replaced below keeps its standard
        // behaviour.
        WESceneEngineCore::Services services = WESceneServices::standard();
        services.makeBuilder = [self](WESceneDrawBuilder::Setup setup) -> std::shared_ptr<WESceneDrawBuilder> {
            auto builder = std::make_shared<Builder>(std::move(setup), self);
            self->builders.push_back(builder);
            return builder;
        };
        services.makeScripts = [self](const std::string& base, std::int64_t, bool) -> std::shared_ptr<WESceneScripts> {
            self->calls.push_back("make scripts");
            self->baseClasses = base;
            // Thrown after the call and base classes are recorded, and before host is set.
            if (self->scriptsUnavailable) throw WESceneScriptsUnavailable(*self->scriptsUnavailable);
            auto host = std::make_shared<Host>();
            self->host = host;
            return host;
        };
        services.transform = [self](const std::string& source) -> WEScriptTransform::Output {
            self->calls.push_back("transform");
            const auto found = self->transforms.find(source);
            // Sources must be listed in transforms to succeed; the text is matched exactly.
            if (found == self->transforms.end()) throw WEScriptTransform::Failure("unexpected token", 3);
            return found->second;
        };
        services.scriptLayout = [self](const WESceneScriptLayout::Scene& scene, WESceneLive&) {
            self->calls.push_back("script layout");
            self->layoutReserve = scene.reserve;
            return self->layout;
        };
        services.startScripts = [self](WESceneEngineCore& engine, const std::shared_ptr<WESceneScripts>& host,
                                       const std::string&, const std::vector<WESceneEngineCore::ScriptOutput>& outputs,
                                       const std::map<std::string, std::string>& modules,
                                       const std::function<bool()>&) {
            self->calls.push_back("start scripts");
            self->outputs = outputs;
            self->modules = modules;
            // Outputs and modules are already recorded here, but the engine does not receive the
            // host on failure.
            if (self->scriptStartFailure) throw WESceneError(*self->scriptStartFailure);
            engine.record().scripts = host;
        };
        services.keepHitBoxes = [self](WESceneEngineCore&, const std::vector<std::int64_t>&, WESceneDrawBuilder&) {
            self->calls.push_back("keep hit boxes");
        };
        services.makeSimulation = [self](const WEParticleTemplate&, std::uint64_t seed, const WEParticleOverrides&,
                                         WEParticleBudget&, std::int64_t) -> std::shared_ptr<WESceneParticleRun> {
            // Logs the seed's distance from the base, so a seed of base + 4 reads "start particles
            // 4".
            self->calls.push_back("start particles " + std::to_string(seed - WESceneEngineCore::particleSeedBase));
            auto simulation = std::make_shared<Simulation>(seed, self->simulationsLive);
            self->simulations.push_back(simulation);
            return simulation;
        };
        services.layOut = [self](WESceneEngineCore&, WESceneTextObject& text) {
            self->calls.push_back("lay out " + std::to_string(text.object));
            self->layOut(text);
        };
        services.raster = [self](const WESceneTextLayout&, const std::array<double, 3>&) {
            return WESceneTextUpload{self->rasterBytes, {0, 0}, false};
        };
        services.layerInputs = [self](WESceneEngineCore& engine, std::int64_t puppet, double) {
            // One 0 and one 1 per layer keeps both lists as long as the puppet's layers. The
            // puppet must be a valid index holding a non-null entry.
            const auto count = engine.record().puppets[static_cast<std::size_t>(puppet)]->layers.size();
            return WESceneEngineCore::LayerInputs{std::vector<double>(count, 0.0), std::vector<double>(count, 1.0),
                                                  self->puppetsMove};
        };
        return services;
    }

private:
    FakeWESceneServices() = default;
};

}  // namespace vorlith
