/*
 * Carries a particle system from its template through warm-up, stepping and clearing. `step`
 * resolves the control points, emits, runs the operators and then hands the newborn and dying
 * particles to the child systems. Particles live in one float array split into planes of
 * `capacity_` entries, with the oldest particle first, which `index` depends on. The counts of
 * live particles, their cost and their trail points go into a budget that several simulations may
 * share, so whoever drops particles has to take them out of it.
 */
#include "core/particles/WEParticleSimulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorlith {

using particles::Float3;

// A null template is replaced by an empty one and a null budget by a private one, so the other
// methods can use both without checking.
WEParticleSimulation::WEParticleSimulation(std::shared_ptr<const WEParticleTemplate> particleTemplate,
                                           std::uint64_t seed, WEParticleOverrides overridesGiven,
                                           std::shared_ptr<WEParticleBudget> budget, int depth)
    : overrides(std::move(overridesGiven)),
      template_(particleTemplate ? std::move(particleTemplate) : std::make_shared<const WEParticleTemplate>()),
      budget_(budget ? std::move(budget) : std::make_shared<WEParticleBudget>()),
      random_{seed},
      depth_(depth) {
    const WEParticleSystem& definition = template_->system;
    // A particle's load is one plus the number of operators: with three operators, 10 particles
    // count as 40.
    cost_ = static_cast<std::int64_t>(definition.operators.size()) + 1;
    storage_.assign(static_cast<std::size_t>(capacity_ * planeCount), 0.0f);
    emitters_.assign(definition.emitters.size(), EmitterState{});
    sequence_.assign(definition.initializers.size(), 0);
    // The last rope-trail renderer sets the trail.
    for (const auto& renderer : definition.renderers) {
        if (const auto* rope = std::get_if<WEParticleSystem::RopeTrail>(&renderer)) {
            trailSegments_ = rope->segments;
            trailInterval_ = rope->length / static_cast<float>(rope->segments);
        }
    }
    trail_.assign(static_cast<std::size_t>(trailSegments_ * capacity_), Float4{});
    for (std::size_t j = 0; j < definition.children.size(); ++j) {
        Child child;
        child.definition = definition.children[j];
        // Beyond the depth limit a child gets no template, which ends the nesting. Its entry and
        // matrix are still added, so `children_` and `childLocal_` keep the same indices as the
        // definition.
        if (j < template_->children.size() && depth_ + 1 <= WEParticleTemplate::maxDepth) {
            child.particleTemplate = template_->children[j];
        }
        children_.push_back(std::move(child));
        const auto& d = definition.children[j];
        childLocal_.push_back(particles::localMatrix(d.origin, d.scale, d.angles));
    }
    budget_->running += 1;
}

// Undoes the constructor's `running` count and returns whatever the live particles still hold in
// the budget.
WEParticleSimulation::~WEParticleSimulation() {
    children_.clear();
    settleBudget();
    budget_->running -= 1;
}

// Subtracts the full share of the current particles but leaves `count_` as it is. A caller that
// lives on must set `count_` to 0 afterwards, or the same particles would be subtracted twice.
void WEParticleSimulation::settleBudget() {
    budget_->alive -= count_;
    budget_->loaded -= count_ * cost_;
    budget_->trailPoints -= count_ * trailSegments_;
}

void WEParticleSimulation::step(const Inputs& inputs) {
    updateControlPoints(inputs);
    // Taken before emitting, so serials from here on mark the particles born in this step.
    const std::uint32_t firstNew = nextSerial_;
    const float dt = std::max(inputs.dt, 0.0f);
    emit(inputs, dt);
    const auto dying = operate(inputs, dt);
    // Advances after `operate`, so emission and operators work with the time at the start of the
    // step.
    time_ += dt;
    stepChildren(inputs, firstNew, dying);
}

// Fills two sets of eight positions: `localControlPoints_` in the object's space, and
// `controlPoints_` in the space the particles are simulated in, which is the world for a
// world-space system.
void WEParticleSimulation::updateControlPoints(const Inputs& inputs) {
    const WEParticleSystem& definition = template_->system;
    const Float4x4& frame = inputs.frame;
    const bool worldSpace = definition.isWorldSpace();
    const bool needsInverse =
        worldSpace || std::any_of(definition.controlPoints.begin(), definition.controlPoints.end(),
                                  [](const auto& point) { return (point.flags & 3) != 0; });
    const Float4x4 inverse = needsInverse ? frame.inverseOrTranslation() : Float4x4{};
    bool feeding = true;
    std::size_t cursor = 0;
    for (std::int64_t i = 0; i < 8; ++i) {
        const auto& point = definition.controlPoints[static_cast<std::size_t>(i)];
        // Points that follow something else ignore overrides, and they also end the feeding below.
        const bool follows = (point.flags & (1 | 4 | 65536)) != 0;
        Float3 p = point.offset;
        if (!follows) {
            if (const auto found = overrides.controlPoints.find(i); found != overrides.controlPoints.end()) {
                p = found->second;
            }
        }
        // The first source that applies wins: pointer, parent, then world offset. A point with
        // flags 1 and 4 uses its parent's point while there is no pointer.
        if ((point.flags & 1) != 0 && inputs.pointer) {
            p = inverse.point(*inputs.pointer);
        } else if ((point.flags & 4) != 0 && parentControlPoints_) {
            p = (*parentControlPoints_)[static_cast<std::size_t>(point.parent)];
        } else if ((point.flags & 2) != 0) {
            // With w = 0 the translation is left out, so point 0 is only turned and scaled; the
            // others are moved as full positions.
            p = inverse.transform(p, i == 0 ? 0.0f : 1.0f);
        }
        // Fed positions go to consecutive points from `fedFrom_` on and stop for good at the first
        // following point or when the list runs out. With `fedFrom_` 1 and two positions, points 1
        // and 2 receive them; if point 2 follows, the second position goes unused.
        if (i >= fedFrom_ && feeding) {
            if (follows) {
                feeding = false;
            } else if (cursor < fedControlPoints_.size()) {
                p = fedControlPoints_[cursor++];
            } else {
                feeding = false;
            }
        }
        localControlPoints_[static_cast<std::size_t>(i)] = p;
        controlPoints_[static_cast<std::size_t>(i)] = worldSpace ? frame.point(p) : p;
    }
}

void WEParticleSimulation::warm(const Inputs& inputs, const std::function<bool()>& shouldContinue) {
    const WEParticleSystem& definition = template_->system;
    float steadyRate = 0;
    float largestDelay = 0;
    for (const auto& emitter : definition.emitters) {
        // Emitters that end or react to audio do not contribute to a steady population.
        if (emitter.duration == 0 && !emitter.audio) steadyRate += emitter.rate;
        largestDelay = std::max(largestDelay, emitter.delay);
    }
    steadyRate *= overrides.count;
    float warmTime = definition.startTime;
    if (definition.emitsSteadily()) {
        float longest = 1;
        for (const auto& initializer : definition.initializers) {
            if (const auto* lifetime = std::get_if<WEParticleSystem::LifetimeRandom>(&initializer)) {
                longest = std::max({longest, lifetime->range.min, lifetime->range.max});
            }
        }
        // If the maximum count never limits the steady population, the state depends only on the
        // recent past, so a shorter warm-up will do. At 10 per second, a longest lifetime of 2 and
        // no delay, 20 particles are alive, and with a maximum of 100 a start time of 60 shrinks
        // to 0 + 2 + 1 = 3 seconds.
        if (static_cast<float>(definition.maxCount) >= steadyRate * longest * overrides.lifetime) {
            warmTime = std::min(largestDelay + longest * overrides.lifetime + 1, definition.startTime);
        }
    }
    // Not a number, or nothing to pre-simulate.
    if (!(warmTime > 0)) return;
    // Rounding up gives at least one step for a positive time. At the step cap the steps get
    // longer instead of more numerous.
    const auto steps = static_cast<int>(std::ceil(std::min(warmStepsPerSecond * warmTime, float(maxWarmSteps))));
    const float stepDt = warmTime / static_cast<float>(steps);
    Inputs stepInputs = inputs;
    stepInputs.dt = stepDt;
    if (budget_->warmed < budget_->warmWork) {
        for (int left = steps; left > 0; --left) {
            // The callback is asked once per `warmStepsPerSecond` steps, not on each one.
            if (left % warmStepsPerSecond == 0 && shouldContinue && !shouldContinue()) break;
            const std::int64_t workBefore = budget_->work;
            step(stepInputs);
            // The extra 1 lets steps that did no work count too, so the shared limit is reached
            // even by idle systems.
            budget_->warmed += budget_->work - workBefore + 1;
            if (budget_->warmed >= budget_->warmWork) break;
        }
    }
    // One thirtieth of a second and a little: only a warm-up at the step cap is coarse
    // enough for trails to show its steps.
    if (stepDt > 0.033334333f) collapseTrails();
}

// Tells whether an emitter can still produce something within 600 seconds. The negated comparison
// also turns away a delay that is not a number.
bool WEParticleSimulation::mayEmit(const WEParticleSystem::Emitter& emitter, const EmitterState& state) const {
    if (!(emitter.delay - state.elapsed < 600)) return false;
    if (emitter.instantaneous > 0 && !state.burstDone) return true;
    // The rate must yield a whole particle in that time: 0.001 per second gives 0.6, which is
    // enough only once 0.4 has accumulated.
    const bool flowing = emitter.periodic || emitter.rate * overrides.count * 600 + state.accumulated >= 1;
    return flowing && (emitter.duration == 0 || state.elapsed < double(emitter.delay) + double(emitter.duration));
}

bool WEParticleSimulation::canEmit(bool withAudio) const {
    if (stopped) return false;
    const auto& emitters = template_->system.emitters;
    for (std::size_t i = 0; i < emitters.size(); ++i) {
        if (emitters[i].audio && !withAudio) continue;
        if (mayEmit(emitters[i], emitters_[i])) return true;
    }
    return false;
}

bool WEParticleSimulation::isLive() const {
    if (count_ > 0) return true;
    // Audio emitters are left out, so a system that waits for sound alone does not count as live
    // while it has no particles.
    if (canEmit(false)) return true;
    for (const auto& child : children_) {
        for (const auto& instance : child.instances) {
            if (instance.simulation->isLive()) return true;
        }
    }
    return false;
}

std::int64_t WEParticleSimulation::total() const {
    std::int64_t sum = count_;
    for (const auto& child : children_) {
        for (const auto& instance : child.instances) sum += instance.simulation->total();
    }
    return sum;
}

// The budget is settled while `count_` still holds the old number, and `count_` is zeroed before
// `resize`, which refuses to go below it.
void WEParticleSimulation::clear() {
    settleBudget();
    count_ = 0;
    for (auto& child : children_) child.instances.clear();
    if (capacity_ > minimumCapacity) resize(minimumCapacity);
}

// Rewinds the emitters but keeps the live particles and the clock. Only static children have their
// `made` count reset.
void WEParticleSimulation::restart() {
    std::fill(emitters_.begin(), emitters_.end(), EmitterState{});
    stopped = false;
    for (auto& child : children_) {
        if (child.definition.kind == WEParticleSystem::Child::Kind::staticChild) child.made = 0;
    }
}

void WEParticleSimulation::request(std::int64_t particles) {
    const std::int64_t added = std::clamp<std::int64_t>(particles, 0, maxDuePerStep);
    // Stopping at half the integer range leaves room for the next addition, so the sum cannot
    // overflow.
    requested = std::min(requested + added, std::numeric_limits<std::int64_t>::max() / 2);
}

// Never shrinks below the live particles or the minimum. Pointers into the planes are invalid
// afterwards, as the storage is replaced.
void WEParticleSimulation::resize(std::int64_t newCapacity) {
    newCapacity = std::max({newCapacity, count_, minimumCapacity});
    std::vector<float> moved(static_cast<std::size_t>(newCapacity * planeCount), 0.0f);
    // Plane k starts at k × capacity, so each one moves: growing from 16 to 32 shifts plane 2 from
    // entry 32 to 64.
    for (int k = 0; k < planeCount; ++k) {
        std::memcpy(moved.data() + k * newCapacity, storage_.data() + k * capacity_,
                    static_cast<std::size_t>(count_) * sizeof(float));
    }
    storage_ = std::move(moved);
    capacity_ = newCapacity;
    // Particle-major, so live particles keep their points.
    if (trailSegments_ >= 1) trail_.resize(static_cast<std::size_t>(newCapacity * trailSegments_), Float4{});
}

std::optional<std::int64_t> WEParticleSimulation::index(std::uint32_t serial) const {
    if (count_ == 0) return std::nullopt;
    const float* serials = plane(serialNumber);
    const auto serialAt = [&](std::int64_t i) {
        std::uint32_t value = 0;
        std::memcpy(&value, serials + i, sizeof value);
        return value;
    };
    // Serials ascend from the oldest live particle, wrapping past 2^32 − 1: compare them as
    // distances from the oldest one, which stay ordered across the wrap.
    const std::uint32_t oldest = serialAt(0);
    // With the oldest at 0xFFFFFFFD, serial 1 is at distance 4. A serial older than that wraps to
    // a huge distance and ends the search past the last particle.
    const std::uint32_t wanted = serial - oldest;
    std::int64_t low = 0;
    std::int64_t high = count_;
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (serialAt(middle) - oldest < wanted) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // The search stops at the first serial not below the wanted one, which is a different one if
    // the wanted particle has died.
    if (low < count_ && serialAt(low) == serial) return low;
    return std::nullopt;
}

// A uniform height z with a uniform angle gives directions spread evenly over the sphere. The
// height is drawn before the angle, and swapping the draws would change how every scene looks.
Float3 WEParticleSimulation::direction(WEParticleRandom& random) {
    constexpr float pi = 3.1415925f;
    const float z = 2 * random.unit() - 1;
    const float phi = 2 * pi * random.unit();
    const float r = std::sqrt(std::max(1 - z * z, 0.0f));
    return {r * std::cos(phi), r * std::sin(phi), z};
}

// Takes the loudest band in the range and maps it to 0 to 1. The spectrum holds two channels of 16
// bands each, one after the other; any channel setting other than 1 or 2 averages them.
float WEParticleSimulation::level(const WEParticleSystem::Audio& audio, std::span<const float> spectrum) {
    if (spectrum.size() < 32) return 0;
    float f = 0;
    const auto lower = std::clamp<std::int64_t>(audio.bands.lower, 0, 15);
    const auto upper = std::clamp<std::int64_t>(audio.bands.upper, 0, 15);
    for (auto i = static_cast<std::size_t>(lower); i <= static_cast<std::size_t>(upper); ++i) {
        float value = 0;
        if (audio.channel == 1) {
            value = spectrum[i];
        } else if (audio.channel == 2) {
            value = spectrum[i + 16];
        } else {
            value = (spectrum[i] + spectrum[i + 16]) * 0.5f;
        }
        f = std::max(f, value);
    }
    const auto [low, high] = audio.bounds;
    float t = 0;
    if (high > low) {
        t = std::clamp((f - low) / (high - low), 0.0f, 1.0f);
    } else {
        // Bounds that are equal or reversed act as a plain threshold, which also avoids dividing
        // by zero.
        t = f >= high ? 1 : 0;
    }
    // Smooths both ends of the ramp: with bounds 0.2 and 0.6, a level of 0.3 gives t = 0.25 and s
    // = 0.15625.
    const float s = t * t * (3 - 2 * t);
    // Silence must stay 0 even with an exponent of 0, for which `pow` would return 1.
    return s > 0 ? std::pow(s, std::max(audio.exponent, 0.0f)) : 0;
}

}  // namespace vorlith
