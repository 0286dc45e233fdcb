// One step of the live particles: the operators in file order, trail points, ageing and
// removal. Each operator is one pass over the few planes it touches, so the common ones
// run as straight loops over contiguous floats.

#include "core/particles/WEParticleCurlNoise.h"
#include "core/particles/WEParticleSimulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorlith {

using particles::Float3;
using System = WEParticleSystem;

namespace {

// One float step below the float nearest to π. The sphere test spells out the same literal, and a
// different value would slightly move every result built on it.
constexpr float pi = 3.1415925f;

// The plane stores the bits of an integer in float slots. Copying the bytes recovers them exactly,
// whereas converting the float's value would give another number, and a pointer cast would break
// the aliasing rules.
std::uint32_t wordAt(const float* plane, std::int64_t i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, plane + i, sizeof bits);
    return bits;
}

// Skips the costly pow for an exponent of 1, where the result would equal the base anyway.
float powerUnlessOne(float base, float exponent) { return exponent == 1 ? base : std::pow(base, exponent); }

// Where `t` lies between `start` and `end`, 0 to 1; a step at `start` when they meet.
float changeFraction(const System::Change& change, float t) {
    // A range of 0.25 to 0.75 turns t = 0.5 into 0.5 and holds 0 before it and 1 after it. An
    // empty or reversed range never reaches the division and becomes the step below.
    if (change.end > change.start) return std::clamp((t - change.start) / (change.end - change.start), 0.0f, 1.0f);
    return t >= change.start ? 1.0f : 0.0f;
}

// The planes of the live particles, by name.
struct Planes {
    // Raw pointers into the planes, valid only until the storage is resized. `word` is typed as
    // float like the others but holds integer bits, to be read through wordAt.
    float *px, *py, *pz, *vx, *vy, *vz, *rx, *ry, *rz, *ax, *ay, *az, *size, *r, *g, *b, *alpha, *age, *lifetime, *word;
};

}  // namespace

// Resets the scaled planes from their spawn values, runs each operator over all live particles,
// then records trails, ages the particles and removes the dead. Returns the positions where
// particles died. Indices stay fixed until removeDead at the very end, which is what lets the
// operators and the kill list refer to particles by index.
std::vector<Float3> WEParticleSimulation::operate(const Inputs& inputs, float dt) {
    if (count_ < 1) return {};
    const System& definition = template_->system;
    const std::int64_t n = count_;
    // Work is charged for the particles alive at the start of the step, including those about to
    // be removed.
    budget_->work += n * cost_;

    // Operators scale the spawn values afresh each step instead of compounding.
    const auto copyPlane = [&](int to, int from) {
        std::memcpy(writablePlane(to), plane(from), static_cast<std::size_t>(n) * sizeof(float));
    };
    // A value written only to the live size, alpha or colour is lost here, so a lasting change has
    // to go into the spawn planes.
    copyPlane(Plane::size, spawnSize);
    copyPlane(Plane::alpha, spawnAlpha);
    copyPlane(colorR, spawnColorR);
    copyPlane(colorG, spawnColorG);
    copyPlane(colorB, spawnColorB);

    // Filled by position, so the order must match the fields of Planes. Everything is a float
    // pointer, and a swapped pair would still compile.
    Planes p{writablePlane(positionX),        writablePlane(positionY),        writablePlane(positionZ),
             writablePlane(velocityX),        writablePlane(velocityY),        writablePlane(velocityZ),
             writablePlane(rotationX),        writablePlane(rotationY),        writablePlane(rotationZ),
             writablePlane(angularVelocityX), writablePlane(angularVelocityY), writablePlane(angularVelocityZ),
             writablePlane(Plane::size),      writablePlane(colorR),           writablePlane(colorG),
             writablePlane(colorB),           writablePlane(Plane::alpha),     writablePlane(age),
             writablePlane(Plane::lifetime),  writablePlane(randomWord)};

    // Life fraction before this step's ageing.
    lifeFraction_.resize(static_cast<std::size_t>(n));
    float* life = lifeFraction_.data();
    // Computed once, so all operators of the step see the same fraction: age 1 of lifetime 4 is
    // 0.25 for each of them.
    for (std::int64_t i = 0; i < n; ++i) life[i] = p.age[i] / p.lifetime[i];

    // Kills are only noted during the operators and carried out afterwards. A particle may be
    // listed twice when two attractors catch it, which does no harm because the kill just sets its
    // age.
    killList_.clear();
    const bool worldSpace = definition.isWorldSpace();

    // File order matters, because each operator works on what the earlier ones left: a velocity
    // changed after the movement operator shifts the particle only in the next step.
    for (std::size_t k = 0; k < definition.operators.size(); ++k) {
        const auto& op = definition.operators[k].first;
        const auto& window = definition.operators[k].second;
        // An operator without a window acts at full strength for the whole life.
        const auto weight = [&](std::int64_t i) { return window ? window->weight(life[i]) : 1.0f; };
        // Per-particle random units that stay the same every step.
        const std::uint32_t operatorSalt = static_cast<std::uint32_t>(k) * 0x9E3779B9u;
        // The salt comes from the operator's place in the list, so two operators of the same kind
        // pick different values for one particle. Inserting or reordering operators therefore
        // changes the picks of those that move.
        const auto unitA = [&](std::int64_t i) {
            return particlehash::unit((wordAt(p.word, i) ^ operatorSalt) + 0x632BE5ABu);
        };
        // A second constant gives a separate value for the same particle and operator, so
        // turbulence can choose phase and speed independently.
        const auto unitB = [&](std::int64_t i) {
            return particlehash::unit((wordAt(p.word, i) ^ operatorSalt) + 0xC657CB56u);
        };

        if (const auto* movement = std::get_if<System::Movement>(&op)) {
            Float3 gravity = movement->gravity;
            if (movement->worldGravity && !worldSpace) {
                // World gravity is turned into local space when the particles live there. If the
                // frame gives no solution, the authored vector is used unchanged.
                if (const auto local = inputs.frame.solveDirection(gravity)) gravity = *local;
            }
            // Held at zero because a long step with strong drag would otherwise reverse the
            // motion: dt 0.5 and drag 4 give 1 - 2 = -1.
            const float damp = std::max(1 - dt * movement->drag, 0.0f);
            const Float3 pull = gravity * dt;
            for (std::int64_t i = 0; i < n; ++i) {
                // The position moves with the old velocity before drag and gravity change it. With
                // velocity 10, dt 0.1, drag 1 and gravity -10, the particle moves 1 and leaves
                // with 10 · 0.9 - 1 = 8.
                p.px[i] += p.vx[i] * dt;
                p.py[i] += p.vy[i] * dt;
                p.pz[i] += p.vz[i] * dt;
                p.vx[i] = p.vx[i] * damp + pull.x;
                p.vy[i] = p.vy[i] * damp + pull.y;
                p.vz[i] = p.vz[i] * damp + pull.z;
            }
        } else if (const auto* angular = std::get_if<System::AngularMovement>(&op)) {
            const float damp = std::max(1 - dt * angular->drag, 0.0f);
            for (std::int64_t i = 0; i < n; ++i) {
                const float w = weight(i);
                // Unlike linear movement, the force is added before the damping, and the rotation
                // then uses the new velocity. The window scales only the force, not the drag.
                p.ax[i] = (p.ax[i] + angular->force.x * dt * w) * damp;
                p.ay[i] = (p.ay[i] + angular->force.y * dt * w) * damp;
                p.az[i] = (p.az[i] + angular->force.z * dt * w) * damp;
                p.rx[i] += p.ax[i] * dt;
                p.ry[i] += p.ay[i] * dt;
                p.rz[i] += p.az[i] * dt;
            }
        } else if (const auto* fade = std::get_if<System::AlphaFade>(&op)) {
            for (std::int64_t i = 0; i < n; ++i) {
                const float x = life[i];
                // With a fade-in of 0.2, a fraction of 0.1 gives half the alpha. Fade-in is tested
                // first, so it wins where the two ranges overlap.
                if (x < fade->fadeIn) {
                    p.alpha[i] *= x / fade->fadeIn;
                } else if (x > fade->fadeOut) {
                    // With a fade-out of 0.8, a fraction of 0.9 leaves 0.1 / 0.2 = 0.5. A fade-out
                    // of 1 or more would divide by zero or less, so alpha goes straight to 0, and
                    // the max stops it turning negative past the end of life.
                    p.alpha[i] = fade->fadeOut < 1 ? p.alpha[i] * (std::max(1 - x, 0.0f) / (1 - fade->fadeOut)) : 0;
                }
            }
        } else if (const auto* sizeChange = std::get_if<System::SizeChange>(&op)) {
            const auto& c = sizeChange->change;
            for (std::int64_t i = 0; i < n; ++i) {
                // Multiplies rather than assigns, so several size operators combine and the spawn
                // size remains the base.
                p.size[i] *= c.startValue.x + (c.endValue.x - c.startValue.x) * changeFraction(c, life[i]);
            }
        } else if (const auto* alphaChange = std::get_if<System::AlphaChange>(&op)) {
            const auto& c = alphaChange->change;
            for (std::int64_t i = 0; i < n; ++i) {
                p.alpha[i] *= c.startValue.x + (c.endValue.x - c.startValue.x) * changeFraction(c, life[i]);
            }
        } else if (const auto* colorChange = std::get_if<System::ColorChange>(&op)) {
            const auto& c = colorChange->change;
            const Float3 span = c.endValue - c.startValue;
            for (std::int64_t i = 0; i < n; ++i) {
                const float t = changeFraction(c, life[i]);
                p.r[i] *= c.startValue.x + span.x * t;
                p.g[i] *= c.startValue.y + span.y * t;
                p.b[i] *= c.startValue.z + span.z * t;
            }
        } else if (std::holds_alternative<System::OscillateAlpha>(op) ||
                   std::holds_alternative<System::OscillateSize>(op)) {
            const auto* oscillateAlpha = std::get_if<System::OscillateAlpha>(&op);
            const System::Oscillation& o =
                oscillateAlpha ? oscillateAlpha->oscillation : std::get<System::OscillateSize>(op).oscillation;
            // Alpha and size share one formula; only the target plane differs.
            float* target = oscillateAlpha ? p.alpha : p.size;
            for (std::int64_t i = 0; i < n; ++i) {
                const float r = unitA(i);
                const float f =
                    o.frequency.min + (o.frequency.max - o.frequency.min) * powerUnlessOne(r, o.frequency.exponent);
                const float phi = o.phase.min + (o.phase.max - o.phase.min) * powerUnlessOne(r, o.phase.exponent);
                // The single draw r also sets the depth. With a scale of 0 to 1 and r = 0.5, the
                // factor swings between 0 and 0.5.
                const float v =
                    o.scale.min + r * (o.scale.max - o.scale.min) * (0.5f + 0.5f * std::sin(phi + f * p.age[i]));
                // The window blends the factor towards 1: a factor of 0.5 at weight 0.5 gives
                // 0.75, and weight 0 changes nothing.
                target[i] *= 1 + (v - 1) * weight(i);
            }
        } else if (const auto* oscillate = std::get_if<System::OscillatePosition>(&op)) {
            const System::Oscillation& o = oscillate->oscillation;
            float* axes[3] = {p.px, p.py, p.pz};
            for (std::int64_t i = 0; i < n; ++i) {
                const float r = unitA(i);
                const float amplitude =
                    (o.scale.min + (o.scale.max - o.scale.min) * powerUnlessOne(r, o.scale.exponent)) * weight(i);
                const float f =
                    o.frequency.min + (o.frequency.max - o.frequency.min) * powerUnlessOne(r, o.frequency.exponent);
                const float phi = o.phase.min + (o.phase.max - o.phase.min) * powerUnlessOne(r, o.phase.exponent);
                for (int a = 0; a < 3; ++a) {
                    if (oscillate->mask[a] == 0) continue;
                    // The y axis gets its own offset per particle, so it does not swing in step
                    // with x and z.
                    const float shift = a == 1 ? 2 * pi * r : 0.0f;
                    // The change of a sine over the step: the particle follows the sine
                    // without drifting.
                    const float before = std::sin(f * p.age[i] + f * phi + shift);
                    // Ageing adds this same dt later, so the next step starts its sine where this
                    // one ends. With constant amplitude the sum depends only on the first and last
                    // sine.
                    const float after = std::sin(f * (p.age[i] + dt) + f * phi + shift);
                    axes[a][i] += amplitude * oscillate->mask[a] * (after - before);
                }
            }
        } else if (const auto* turbulence = std::get_if<System::Turbulence>(&op)) {
            // Computed in double because a float would lose the fraction as the running time
            // grows.
            const double T = double(turbulence->scale) * double(turbulence->timescale) * time_;
            const double below = std::floor(T);
            // Converting an infinite, NaN or too large value to an integer is undefined, so those
            // fall back to tick 0. Floor keeps the fraction positive: T = -0.25 gives tick -1 and
            // fraction 0.75.
            const std::int64_t tick =
                std::isfinite(below) && std::fabs(below) < 9e18 ? static_cast<std::int64_t>(below) : 0;
            const float fraction = std::isfinite(T) ? static_cast<float>(T - below) : 0.0f;
            const auto& phase = turbulence->phase;
            const auto& speed = turbulence->speed;
            const Float3 scaledMask = turbulence->mask * (0.28f * dt);
            for (std::int64_t i = 0; i < n; ++i) {
                float phi = phase.min;
                // Equal phase limits need no random value, which saves a hash per particle.
                if (phase.max != phase.min)
                    phi = phase.min + (phase.max - phase.min) * powerUnlessOne(unitA(i), phase.exponent);
                // The phase shifts the sampling point along the diagonal, so two particles at one
                // place with different phases feel different turbulence.
                const Float3 q{p.px[i] * turbulence->scale + phi + fraction,
                               p.py[i] * turbulence->scale + phi + fraction,
                               p.pz[i] * turbulence->scale + phi + fraction};
                const float speedValue = speed.min + (speed.max - speed.min) * powerUnlessOne(unitB(i), speed.exponent);
                const Float3 curl = particles::curlNoise(q, tick);
                const float scale = speedValue * weight(i);
                p.vx[i] += scaledMask.x * curl.x * scale;
                p.vy[i] += scaledMask.y * curl.y * scale;
                p.vz[i] += scaledMask.z * curl.z * scale;
            }
        } else if (const auto* attract = std::get_if<System::ControlPointAttract>(&op)) {
            // The index is used unchecked, so it has to be within the control point list already.
            const Float3 target = controlPoints_[static_cast<std::size_t>(attract->controlPoint)] + attract->offset;
            for (std::int64_t i = 0; i < n; ++i) {
                const Float3 d = target - Float3{p.px[i], p.py[i], p.pz[i]};
                const float distance = particles::length(d);
                // Being marked does not end the particle's step: it is still pulled here and
                // handled by later operators.
                if (attract->deleteThreshold && distance < *attract->deleteThreshold) killList_.push_back(i);
                // The pull fades linearly, so at a quarter of the threshold distance it has 0.75
                // of its strength. The lower limit avoids dividing by zero at the target itself.
                if (distance < attract->threshold && distance > 0.000001f) {
                    const Float3 pull =
                        d / distance * ((1 - distance / attract->threshold) * attract->scale * dt * weight(i));
                    p.vx[i] += pull.x;
                    p.vy[i] += pull.y;
                    p.vz[i] += pull.z;
                }
            }
        } else if (const auto* vortex = std::get_if<System::Vortex>(&op)) {
            const Float3 centre = controlPoints_[static_cast<std::size_t>(vortex->controlPoint)] + vortex->offset;
            const Float3 axis = vortex->axis;
            const auto [inner, outer] = vortex->distance;
            const auto [innerSpeed, outerSpeed] = vortex->speed;
            for (std::int64_t i = 0; i < n; ++i) {
                const Float3 rel = Float3{p.px[i], p.py[i], p.pz[i]} - centre;
                // Removes the part along the axis, leaving the distance from the axis line. This
                // projection needs an axis of length 1.
                const Float3 across = rel - axis * particles::dot(rel, axis);
                const float rho = particles::length(across);
                Float3 velocity{p.vx[i], p.vy[i], p.vz[i]};
                if (rho > 0.000001f) {
                    // With radii 10 and 30, a distance of 20 gives the mean of the two speeds.
                    // Without a proper range the outer speed applies everywhere.
                    const float s = outer > inner ? std::clamp((rho - inner) / (outer - inner), 0.0f, 1.0f) : 1.0f;
                    const float v = innerSpeed + (outerSpeed - innerSpeed) * s;
                    // The cross product points around the axis: a particle on +x with axis +z is
                    // pushed towards -y when the speed is positive.
                    velocity += particles::cross(across / rho, axis) * (v * dt);
                }
                // Also applies to particles on the axis itself, which skipped the swirl.
                if (vortex->flatten) velocity -= axis * particles::dot(velocity, axis);
                p.vx[i] = velocity.x;
                p.vy[i] = velocity.y;
                p.vz[i] = velocity.z;
            }
        } else if (const auto* cap = std::get_if<System::CapVelocity>(&op)) {
            for (std::int64_t i = 0; i < n; ++i) {
                const float speed = std::sqrt(p.vx[i] * p.vx[i] + p.vy[i] * p.vy[i] + p.vz[i] * p.vz[i]);
                if (speed > 0 && speed > cap->maxSpeed) {
                    // Speed 10 with a cap of 4 gives a factor of 0.4 at full weight and 0.7 at
                    // weight 0.5, so a partial window still lets the speed exceed the cap.
                    const float factor = 1 + (cap->maxSpeed / speed - 1) * weight(i);
                    p.vx[i] *= factor;
                    p.vy[i] *= factor;
                    p.vz[i] *= factor;
                }
            }
        }
    }

    // Runs after the operators, so the trail stores the final position and size of this step, and
    // before removal, while indices still match.
    if (trailSegments_ > 0) keepTrailPoints(dt);
    for (std::int64_t i = 0; i < n; ++i) p.age[i] += dt;
    // An age equal to the lifetime counts as dead in removeDead, so this is enough to end a
    // particle early.
    for (const std::int64_t i : killList_) p.age[i] = p.lifetime[i];
    return removeDead();
}

// Each particle owns a ring of trail points in one flat array. Needs at least one segment, since
// the ring index is taken modulo that number.
void WEParticleSimulation::keepTrailPoints(float dt) {
    // The lower limit keeps fmod from dividing by zero when no interval is set.
    const float interval = std::max(trailInterval_, 0.0001f);
    const auto segments = static_cast<std::int64_t>(trailSegments_);
    float* timer = writablePlane(trailTimer);
    float* filled = writablePlane(trailFilled);
    float* head = writablePlane(trailHead);
    const float* x = plane(positionX);
    const float* y = plane(positionY);
    const float* z = plane(positionZ);
    const float* width = plane(Plane::size);
    for (std::int64_t i = 0; i < count_; ++i) {
        timer[i] += dt;
        const bool empty = filled[i] < 1;
        if (!(timer[i] >= interval || empty)) continue;
        // Keeps the overshoot so spacing stays regular: 0.25 with an interval of 0.1 leaves 0.05.
        // Only one point is stored, however many intervals the step covered.
        timer[i] = empty ? 0.0f : std::fmod(timer[i], interval);
        // The head wraps and overwrites the oldest point once the ring is full: with 4 segments, 3
        // is followed by 0.
        const auto newest = (static_cast<std::int64_t>(head[i]) + 1) % segments;
        head[i] = static_cast<float>(newest);
        filled[i] = static_cast<float>(std::min(static_cast<std::int64_t>(filled[i]) + 1, segments));
        trail_[static_cast<std::size_t>(i * segments + newest)] = {x[i], y[i], z[i], width[i]};
    }
}

// Pulls every stored point onto its particle's current position but keeps the widths, so no trail
// stretches back to an earlier place. Head, fill count and timer stay as they are.
void WEParticleSimulation::collapseTrails() {
    if (trailSegments_ > 0) {
        const float* x = plane(positionX);
        const float* y = plane(positionY);
        const float* z = plane(positionZ);
        for (std::int64_t i = 0; i < count_; ++i) {
            for (std::int64_t s = 0; s < trailSegments_; ++s) {
                auto& point = trail_[static_cast<std::size_t>(i * trailSegments_ + s)];
                point = {x[i], y[i], z[i], point.w};
            }
        }
    }
    // Children are visited even when this system has no trails, as theirs are separate.
    for (auto& child : children_) {
        for (auto& instance : child.instances) instance.simulation->collapseTrails();
    }
}

// Drops particles whose age has reached their lifetime, closes the gaps, and returns the death
// positions in spawn order. Particles before the first dead one are never moved, and a step
// without deaths ends after the scan.
std::vector<Float3> WEParticleSimulation::removeDead() {
    const float* agePlane = plane(age);
    const float* lifetimePlane = plane(Plane::lifetime);
    std::int64_t firstDead = 0;
    while (firstDead < count_ && !(agePlane[firstDead] >= lifetimePlane[firstDead])) ++firstDead;
    if (firstDead == count_) return {};

    std::vector<Float3> dead;
    living_.clear();
    for (std::int64_t i = firstDead; i < count_; ++i) {
        if (agePlane[i] >= lifetimePlane[i]) {
            // The position must be saved now, because compacting overwrites it.
            dead.push_back({plane(positionX)[i], plane(positionY)[i], plane(positionZ)[i]});
        } else {
            living_.push_back(i);
        }
    }
    // Compacting in place keeps spawn order, which `index` and the draw order rely on.
    for (int k = 0; k < planeCount; ++k) {
        float* values = writablePlane(k);
        std::int64_t to = firstDead;
        // With five particles and 1 and 3 dead, 2 and 4 move to slots 1 and 2. Targets lie below
        // their sources and sources rise, so no value is overwritten before it is read.
        for (const std::int64_t from : living_) values[to++] = values[from];
    }
    if (trailSegments_ > 0) {
        std::int64_t to = firstDead;
        for (const std::int64_t from : living_) {
            // The whole ring moves as a block, so head and fill count still describe it in its new
            // slot.
            std::copy_n(trail_.begin() + from * trailSegments_, trailSegments_, trail_.begin() + to * trailSegments_);
            ++to;
        }
    }
    const auto removed = static_cast<std::int64_t>(dead.size());
    // The budget must give back exactly what these particles held, and count_ falls by the same
    // number.
    budget_->alive -= removed;
    budget_->loaded -= removed * cost_;
    budget_->trailPoints -= removed * trailSegments_;
    count_ -= removed;
    // Shrinks only below a quarter full and leaves room for twice the count, so small swings do
    // not resize repeatedly. If the minimum were 64, capacity 1024 with 200 alive would become
    // 512.
    if (capacity_ > minimumCapacity && count_ < capacity_ / 4) {
        std::int64_t smaller = minimumCapacity;
        while (smaller < 2 * count_) smaller *= 2;
        resize(smaller);
    }
    return dead;
}

}  // namespace vorlith
