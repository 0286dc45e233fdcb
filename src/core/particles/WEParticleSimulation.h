#pragma once

#include "core/particles/ParticleMath.h"
#include "core/particles/WEParticleBudget.h"
#include "core/particles/WEParticleRandom.h"
#include "core/particles/WEParticleSystem.h"
#include "core/particles/WEParticleTemplate.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vorlith {

// The CPU runtime of one particle system: it emits particles from its definition's
// emitters, gives them start values through the initializers, moves them with the
// operators, keeps their trails, removes the dead and runs child systems. Particles are
// stored as 29 planes of `capacity` floats (structure of arrays), live ones packed at
// 0 ..< count in spawn order; the vertex writer reads the planes by the numbers in `Plane`.
//
// Everything is deterministic: every random number comes from the simulation's own
// generator, so the same template, seed and inputs give the same planes step by step.
// All simulations of one engine share one `WEParticleBudget`; no method ever fails.
class WEParticleSimulation {
public:
    using Float3 = particles::Float3;
    using Float4 = particles::Float4;
    using Float4x4 = particles::Float4x4;

    // What one step sees of the scene.
    struct Inputs {
        float dt = 0;                   // seconds of this step (the engine's frame time × the overrides' rate)
        Float4x4 frame;                 // the particle object's world transform
        std::optional<Float3> pointer;  // the scene pointer in world coordinates
        // Spectrum levels: value i of the first channel, value i + 16 of the second.
        std::span<const float> audio;
    };

    enum Plane : int {
        positionX = 0,
        positionY,
        positionZ,
        velocityX,
        velocityY,
        velocityZ,
        rotationX,
        rotationY,
        rotationZ,
        angularVelocityX,
        angularVelocityY,
        angularVelocityZ,
        size,
        spawnSize,
        colorR,
        colorG,
        colorB,
        alpha,
        spawnColorR,
        spawnColorG,
        spawnColorB,
        spawnAlpha,
        age,
        lifetime,
        randomWord,    // a UInt32 stored bit for bit
        serialNumber,  // a UInt32 stored bit for bit
        trailTimer,
        trailFilled,
        trailHead,
        planeCount,
    };

    // Points of all live particles' trails together stay below this.
    static constexpr std::int64_t maxTrailPoints = WEParticleBudget::maxTrailPoints;
    static constexpr std::int64_t minimumCapacity = 16;
    // Particles due from one emitter's rate in one step, and requested by scripts at once.
    static constexpr std::int64_t maxDuePerStep = 100'000;
    // Warm-up: at most this many steps, at this many steps per second.
    static constexpr int maxWarmSteps = 900;
    static constexpr int warmStepsPerSecond = 30;

    // One child definition at run time: its template and the simulations made from it.
    struct Child {
        struct Instance {
            std::unique_ptr<WEParticleSimulation> simulation;
            Float4x4 transform;                    // from the instance's space into the parent's simulation space
            std::optional<std::uint32_t> follows;  // the serial number a follow instance tracks
        };
        WEParticleSystem::Child definition;
        // Absent when none was built, or past the nesting limit.
        std::shared_ptr<const WEParticleTemplate> particleTemplate;
        std::vector<Instance> instances;  // in creation order
        std::uint32_t made = 0;           // instances made so far (wrapping)
    };

    WEParticleSimulation(std::shared_ptr<const WEParticleTemplate> particleTemplate, std::uint64_t seed,
                         WEParticleOverrides overrides, std::shared_ptr<WEParticleBudget> budget, int depth);
    ~WEParticleSimulation();
    WEParticleSimulation(const WEParticleSimulation&) = delete;
    WEParticleSimulation& operator=(const WEParticleSimulation&) = delete;

    // Pre-simulates the system from its start time in fixed steps, within the budget's warm
    // work; `shouldContinue`, asked every 30 steps, ends it early when it answers false.
    void warm(const Inputs& inputs, const std::function<bool()>& shouldContinue);

    // One full step: control points, emission, operators, time, children.
    void step(const Inputs& inputs);
    // The pieces of a step, in the order `step` runs them.
    void updateControlPoints(const Inputs& inputs);
    void emit(const Inputs& inputs, float dt);
    // Returns the positions of the particles removed in this step, in index order.
    std::vector<Float3> operate(const Inputs& inputs, float dt);
    void stepChildren(const Inputs& inputs, std::uint32_t firstNew, const std::vector<Float3>& dying);

    // Appends n particles made by one emitter.
    void spawn(std::int64_t n, const WEParticleSystem::Emitter& emitter, const Inputs& inputs);
    // Moves the planes and the trail buffer to a new capacity (at least `count`).
    void resize(std::int64_t newCapacity);
    // Pulls every trail onto its particle, here and in every child instance.
    void collapseTrails();

    // Script controls. `clear` removes every particle and child instance; `restart` sends
    // every emitter back to its start (particles stay). Emission pauses while `stopped`.
    void clear();
    void restart();
    // Adds particles for the next step to emit (at most 100,000 at a time).
    void request(std::int64_t particles);

    // Live particles here and in every child instance.
    std::int64_t total() const;
    // Whether the system has particles, will emit more, or has a live child instance.
    bool isLive() const;
    bool canEmit(bool withAudio) const;

    // The live index of the particle with a serial number, by bisection.
    std::optional<std::int64_t> index(std::uint32_t serial) const;

    // A random unit vector; draws twice.
    static Float3 direction(WEParticleRandom& random);
    // An audio-driven emitter's response to the spectrum, 0 to 1.
    static float level(const WEParticleSystem::Audio& audio, std::span<const float> spectrum);

    // Read by the vertex writer and the engine.
    const WEParticleTemplate& particleTemplate() const { return *template_; }
    const WEParticleSystem& system() const { return template_->system; }
    std::int64_t count() const { return count_; }
    std::int64_t capacity() const { return capacity_; }
    const float* storage() const { return storage_.data(); }
    const float* plane(int k) const { return storage_.data() + k * capacity_; }
    const std::vector<Float4>& trail() const { return trail_; }
    std::int64_t trailSegments() const { return trailSegments_; }
    float trailInterval() const { return trailInterval_; }
    const std::vector<Float4x4>& childLocal() const { return childLocal_; }
    const std::vector<Child>& children() const { return children_; }
    std::vector<Child>& children() { return children_; }
    double time() const { return time_; }
    std::uint32_t nextSerial() const { return nextSerial_; }
    int depth() const { return depth_; }
    std::int64_t cost() const { return cost_; }
    const WEParticleRandom& random() const { return random_; }
    const std::array<Float3, 8>& controlPoints() const { return controlPoints_; }
    const std::array<Float3, 8>& localControlPoints() const { return localControlPoints_; }
    const WEParticleBudget& budget() const { return *budget_; }

    // Set by the engine and the scripts between steps.
    WEParticleOverrides overrides;
    bool stopped = false;
    std::int64_t requested = 0;

private:
    struct EmitterState {
        double elapsed = 0;
        float accumulated = 0;
        bool burstDone = false;
        float windowLeft = -1;
        float pauseLeft = 0;
        std::int64_t windowEmitted = 0;
    };

    float* writablePlane(int k) { return storage_.data() + k * capacity_; }
    std::int64_t room() const;
    bool mayEmit(const WEParticleSystem::Emitter& emitter, const EmitterState& state) const;
    void applyInitializers(Float3 emitterOrigin, WEParticleRandom& random, Float3& position, Float3& velocity,
                           float offsetLength, float& lifetime, float& size, float& alpha, Float3& color,
                           Float3& rotation, Float3& angularVelocity);
    void keepTrailPoints(float dt);
    std::vector<Float3> removeDead();
    void settleBudget();

    std::shared_ptr<const WEParticleTemplate> template_;
    std::shared_ptr<WEParticleBudget> budget_;
    WEParticleRandom random_;
    int depth_ = 0;
    std::int64_t cost_ = 1;
    std::vector<float> storage_;
    std::int64_t capacity_ = minimumCapacity;
    std::int64_t count_ = 0;
    std::uint32_t nextSerial_ = 0;
    std::vector<Float4> trail_;
    std::int64_t trailSegments_ = 0;
    float trailInterval_ = 0;
    std::vector<EmitterState> emitters_;
    std::vector<std::int64_t> sequence_;
    double time_ = 0;
    std::array<Float3, 8> controlPoints_{};
    std::array<Float3, 8> localControlPoints_{};
    std::optional<std::array<Float3, 8>> parentControlPoints_;
    std::vector<Float3> fedControlPoints_;
    std::int64_t fedFrom_ = 8;
    // Scratch of one step, kept to spare an allocation per step.
    std::vector<std::int64_t> killList_;
    std::vector<float> lifeFraction_;
    std::vector<std::int64_t> living_;
    std::vector<Child> children_;
    std::vector<Float4x4> childLocal_;
};

}  // namespace vorlith
