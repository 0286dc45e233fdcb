// Emission and spawning: how many particles each emitter makes in a step, and the start
// values of each new one. The order of random draws here is part of what a scene looks
// like, so each draw is taken exactly where the comment says.

#include "core/particles/WEParticleSimulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorlith {

using particles::Float3;
using System = WEParticleSystem;

namespace {

// The largest float below π, so twice this value does not pass a full turn; the float nearest to π
// lies above it.
constexpr float pi = 3.1415925f;

// Takes one draw whatever the range. An exponent above 1 pulls results towards min: for 2 to 9
// with exponent 2, a draw of 0.5 becomes 0.25 and gives 3.75.
float drawRange(const System::Range& range, WEParticleRandom& random) {
    float u = random.unit();
    if (range.exponent != 1) u = std::pow(u, range.exponent);
    return range.min + (range.max - range.min) * u;
}

// The test comes before the division, so a zero, tiny or non-finite axis yields the fallback and
// not a NaN that would spread into the particle.
Float3 unitOr(Float3 axis, Float3 fallback) {
    const float size = particles::length(axis);
    if (!std::isfinite(size) || size <= 0.000001f) return fallback;
    return axis / size;
}

// `v` rotated by `angle` about the unit `axis` (the rotation of a unit quaternion).
Float3 rotated(Float3 v, Float3 axis, float angle) {
    // The two cross products stand in for a full quaternion product. Turning (1, 0, 0) by a
    // quarter turn about z gives t = (0, 1.414, 0), and the sum (1, 0, 0) + (0, 1, 0) + (-1, 0, 0)
    // is (0, 1, 0).
    const float half = angle * 0.5f;
    const Float3 q = axis * std::sin(half);
    const float w = std::cos(half);
    const Float3 t = particles::cross(q, v) * 2.0f;
    return v + t * w + particles::cross(q, t);
}

// Stores integer bits in a float slot unchanged. The result is meant for copying back, not for
// arithmetic, as it may be any bit pattern.
float bitsFloat(std::uint32_t bits) {
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

// The tightest of the limits wins: the definition's own maximum, the scene's particle count, its
// load and its trail points. With 100 load left and a cost of 30 there is room for three. The
// result can be zero or less, so callers test it before spawning.
std::int64_t WEParticleSimulation::room() const {
    std::int64_t room = template_->system.maxCount - count_;
    room = std::min(room, budget_->particles - budget_->alive);
    room = std::min(room, (budget_->load - budget_->loaded) / cost_);
    if (trailSegments_ > 0) room = std::min(room, (maxTrailPoints - budget_->trailPoints) / trailSegments_);
    return room;
}

// Serves particles asked for from outside first, then each emitter in definition order. As room()
// is read anew each time, earlier emitters have first claim on what is left of the budget.
void WEParticleSimulation::emit(const Inputs& inputs, float dt) {
    const System& definition = template_->system;
    if (requested > 0 && !definition.emitters.empty()) {
        const std::int64_t n = std::min(requested, room());
        if (n > 0) spawn(n, definition.emitters.front(), inputs);
    }
    // Cleared even if not all of them fitted, so a full scene does not build up a backlog of
    // requests.
    requested = 0;

    for (std::size_t e = 0; e < definition.emitters.size(); ++e) {
        const System::Emitter& emitter = definition.emitters[e];
        // Works on a copy that is stored back at the end of the pass. The early exit below stores
        // the clock alone, so bursts, windows and fractions wait while the emitter is stopped or
        // delayed.
        EmitterState state = emitters_[e];
        const double elapsed = state.elapsed + double(dt);
        if (stopped || elapsed < emitter.delay) {
            emitters_[e].elapsed = elapsed;
            continue;
        }
        const std::int64_t burst = state.burstDone ? 0 : emitter.instantaneous;
        // Together with the end below this cuts the step to the emitter's active span. With a
        // delay of 0.25 s, 0.2 s elapsed and a step of 0.1 s, it runs from 0.25 to 0.3, so 0.05 s
        // counts. A duration of zero means no end.
        const double start = emitter.delay >= state.elapsed ? double(emitter.delay) : state.elapsed;
        const double end = emitter.duration > 0 ? std::min(double(emitter.delay) + emitter.duration, elapsed) : elapsed;
        const auto active = static_cast<float>(std::max(end - start, 0.0));

        float emitting = active;
        if (emitter.periodic) {
            const auto& window = emitter.periodic->duration;
            const auto& pause = emitter.periodic->delay;
            const auto drawWindow = [&] { return window.lower + (window.upper - window.lower) * random_.unit(); };
            // A negative value marks that no window has been drawn yet; the loop below never takes
            // more than is left, so it cannot bring the value under zero again.
            if (state.windowLeft < 0) {
                state.windowLeft = drawWindow();
                state.windowEmitted = 0;
            }
            float onTime = 0;
            if (active > 0) {
                // Spends the active time on windows and pauses in turn and adds up only the window
                // time. A window of 0.2 s followed by a pause of 0.1 s turns 0.25 s of active time
                // into 0.2 s of emission and leaves 0.05 s of pause for the next step.
                float remaining = active;
                // Windows and pauses of zero length could otherwise alternate for ever.
                for (int move = 0; move < 64; ++move) {
                    float take = 0;
                    if (state.windowLeft > 0) {
                        take = std::min(state.windowLeft, remaining);
                        state.windowLeft -= take;
                        onTime += take;
                        if (state.windowLeft <= 0)
                            state.pauseLeft = pause.lower + (pause.upper - pause.lower) * random_.unit();
                    } else {
                        take = std::min(state.pauseLeft, remaining);
                        state.pauseLeft -= take;
                        if (state.pauseLeft <= 0) {
                            // At least a millisecond, so each window drawn after a pause uses up
                            // some of the remaining time.
                            state.windowLeft = std::max(0.001f, drawWindow());
                            state.windowEmitted = 0;
                        }
                    }
                    remaining -= take;
                    if (remaining <= 0) break;
                }
            }
            emitting = onTime;
        }

        float rate = emitter.rate * overrides.count;
        if (emitter.audio) rate *= level(*emitter.audio, inputs.audio);
        // The fraction carries over between steps. At 50 a second and 1/30 s per step, 1.667 is
        // due and one is made; the next step reaches 2.333 and makes two.
        state.accumulated += emitting * rate;
        // A rate or override that is not a finite number makes nothing due.
        if (!std::isfinite(state.accumulated)) state.accumulated = 0;
        const float whole = std::floor(state.accumulated);
        // The clamp comes before the conversion, because casting a float outside the integer's
        // range is undefined. The burst is added on top and is not held by this limit.
        std::int64_t n = burst + static_cast<std::int64_t>(std::clamp(whole, 0.0f, float(maxDuePerStep)));
        if (emitter.periodic && emitter.periodic->maxPerWindow) {
            n = std::min(n, std::max<std::int64_t>(*emitter.periodic->maxPerWindow - state.windowEmitted, 0));
            state.windowEmitted += n;
        }
        // Takes off the whole amount even if the clamp cut it, so a surplus is dropped and does
        // not flood later steps.
        state.accumulated -= whole;
        if (emitter.onePerFrame && n > 0) {
            // Drops the fraction as well when more than one was due, so the skipped particles are
            // not made up for later.
            if (n >= 2) state.accumulated = 0;
            n = 1;
        }
        // Particles without room are lost, not postponed: the accumulator has already been
        // reduced, and the burst counts as done below even if it was cut short.
        const std::int64_t spawned = std::min(n, room());
        if (spawned > 0) spawn(spawned, emitter, inputs);
        state.elapsed = elapsed;
        state.burstDone = true;
        emitters_[e] = state;
    }
}

// Writes n new particles at the end of the planes. The caller must have limited n by room(), as no
// budget is checked here.
void WEParticleSimulation::spawn(std::int64_t n, const System::Emitter& emitter, const Inputs& inputs) {
    if (n <= 0) return;
    const System& definition = template_->system;
    if (count_ + n > capacity_) {
        std::int64_t grown = capacity_;
        while (grown < count_ + n) grown *= 2;
        resize(grown);
    }
    budget_->work += (static_cast<std::int64_t>(definition.initializers.size()) + 1) * n;
    const bool worldSpace = definition.isWorldSpace();

    for (std::int64_t made = 0; made < n; ++made) {
        // The count and the shared totals move together for each particle, so room() is right at
        // any moment and a removal has the same amounts to give back.
        count_ += 1;
        budget_->alive += 1;
        budget_->loaded += cost_;
        budget_->trailPoints += trailSegments_;

        Float3 offset;
        if (emitter.shape == System::Emitter::Shape::box) {
            // The direction factors scale both boxes, so a factor of zero flattens that axis.
            const Float3 outer = particles::times(emitter.distanceMax, emitter.directions);
            const Float3 inner = particles::times(emitter.distanceMin, emitter.directions);
            const float u1 = random_.unit(), u2 = random_.unit(), u3 = random_.unit();
            Float3 p{(2 * u1 - 1) * outer.x, (2 * u2 - 1) * outer.y, (2 * u3 - 1) * outer.z};
            // A hollow box: a point inside the inner box is pushed out along the axis on
            // which it lies deepest relative to the inner extent.
            if (inner.x > 0 || inner.y > 0 || inner.z > 0) {
                // A zero inner extent in y or z leaves that axis out of the test, which turns the
                // hollow into a shaft along it.
                const bool inside = std::fabs(p.x) < inner.x && (inner.y == 0 || std::fabs(p.y) < inner.y) &&
                                    (inner.z == 0 || std::fabs(p.z) < inner.z);
                if (inside) {
                    int axis = -1;
                    float smallest = 2;
                    // Picks the axis with the smallest ratio of position to inner extent. For p =
                    // (1, 4, 9) and an inner box of (5, 5, 0) the ratios are 0.2 and 0.8, z is
                    // skipped and x is chosen.
                    for (int a = 0; a < 3; ++a) {
                        if (!(inner[a] > 0 && outer[a] > inner[a])) continue;
                        const float ratio = std::fabs(p[a]) / inner[a];
                        if (ratio < smallest) {
                            smallest = ratio;
                            axis = a;
                        }
                    }
                    if (axis >= 0 && smallest <= 1) {
                        // One extra draw, taken only for points that are moved. With an outer
                        // extent of 20 and a draw of 0.5, x moves from 1 to 12.5 and keeps its
                        // sign.
                        const float moved = inner[axis] + (outer[axis] - inner[axis]) * random_.unit();
                        p[axis] = std::copysign(moved, p[axis]);
                    }
                }
            }
            offset = p;
        } else {
            const float u1 = random_.unit(), u2 = random_.unit();
            // A uniform height and a uniform angle spread points evenly over the sphere. The
            // maximum below guards the square root against a tiny negative from rounding.
            const float z = 2 * u1 - 1;
            const float phi = 2 * pi * u2;
            const float r = std::sqrt(std::max(1 - z * z, 0.0f));
            Float3 d{r * std::cos(phi) * emitter.directions.x, r * std::sin(phi) * emitter.directions.y,
                     z * emitter.directions.z};
            for (int a = 0; a < 3; ++a) {
                // A sign folds the axis onto one side, so a positive sign in y gives the upper
                // half of the sphere without drawing again.
                if (emitter.sign[a] > 0) d[a] = std::fabs(d[a]);
                if (emitter.sign[a] < 0) d[a] = -std::fabs(d[a]);
            }
            // Drawn before the length is tested, so a direction flattened to nothing costs as many
            // draws here as any other.
            const float u3 = random_.unit();
            const float size = particles::length(d);
            if (size > 0.000001f) {
                offset = d / size * (emitter.distanceMin.x + (emitter.distanceMax.x - emitter.distanceMin.x) * u3);
            }
        }

        const float offsetLength = particles::length(offset);
        // A particle exactly on the origin has no outward direction, so a random one is drawn,
        // which takes further values from the generator.
        const Float3 direction = offsetLength > 0.000001f ? offset / offsetLength : this->direction(random_);
        Float3 position = localControlPoints_[static_cast<std::size_t>(emitter.controlPoint)] + emitter.origin + offset;
        const float speed = emitter.speedMin + (emitter.speedMax - emitter.speedMin) * random_.unit();
        Float3 velocity = direction * speed;
        // Drawn before the initializers run, so their number and kind do not change the word this
        // particle keeps.
        const std::uint32_t word = random_.upperWord();

        // Start values for whatever no initializer sets: one second, size 20, opaque white, no
        // rotation.
        float lifetime = 1, size = 20, alpha = 1;
        Float3 color{1, 1, 1}, rotation, angularVelocity;
        applyInitializers(emitter.origin, random_, position, velocity, offsetLength, lifetime, size, alpha, color,
                          rotation, angularVelocity);

        // Applied after the initializers, so it scales the emitter's speed and the velocities they
        // added alike.
        velocity = velocity * overrides.speed;
        if (worldSpace) {
            // World-space particles are converted once, at birth, so later movement of the object
            // leaves them where they are.
            position = inputs.frame.point(position);
            velocity = inputs.frame.direction(velocity);
        }

        const std::int64_t i = count_ - 1;
        const auto put = [&](int plane, float value) { writablePlane(plane)[i] = value; };
        put(positionX, position.x), put(positionY, position.y), put(positionZ, position.z);
        put(velocityX, velocity.x), put(velocityY, velocity.y), put(velocityZ, velocity.z);
        put(rotationX, rotation.x), put(rotationY, rotation.y), put(rotationZ, rotation.z);
        put(angularVelocityX, angularVelocity.x), put(angularVelocityY, angularVelocity.y);
        put(angularVelocityZ, angularVelocity.z);
        // The start values of size, colour and alpha are stored beside the current ones, so they
        // stay known after the current ones change.
        put(Plane::size, size), put(spawnSize, size);
        put(colorR, color.x), put(colorG, color.y), put(colorB, color.z), put(Plane::alpha, alpha);
        put(spawnColorR, color.x), put(spawnColorG, color.y), put(spawnColorB, color.z), put(spawnAlpha, alpha);
        put(age, 0);
        // A lifetime that is not a number becomes the shortest, so the particle still dies.
        put(Plane::lifetime, std::fmax(lifetime * overrides.lifetime, 0.001f));
        put(randomWord, bitsFloat(word));
        put(serialNumber, bitsFloat(nextSerial_));
        // May wrap at 32 bits; stepChildren compares serials by difference for that reason.
        nextSerial_ += 1;
        put(trailTimer, 0), put(trailFilled, 0), put(trailHead, 0);
    }
}

// Runs the initializers in definition order, each with its own draws, so reordering them changes
// the look of a scene. Lifetime, size, alpha, colour and rotation are overwritten by a later
// initializer of the same kind, while velocities add up.
void WEParticleSimulation::applyInitializers(Float3 emitterOrigin, WEParticleRandom& random, Float3& position,
                                             Float3& velocity, float offsetLength, float& lifetime, float& size,
                                             float& alpha, Float3& color, Float3& rotation, Float3& angularVelocity) {
    const System& definition = template_->system;
    for (std::size_t j = 0; j < definition.initializers.size(); ++j) {
        const auto& initializer = definition.initializers[j];
        if (const auto* lifetimeRange = std::get_if<System::LifetimeRandom>(&initializer)) {
            lifetime = drawRange(lifetimeRange->range, random);
        } else if (const auto* sizeRange = std::get_if<System::SizeRandom>(&initializer)) {
            size = drawRange(sizeRange->range, random);
        } else if (const auto* alphaRange = std::get_if<System::AlphaRandom>(&initializer)) {
            alpha = drawRange(alphaRange->range, random);
        } else if (const auto* colorRange = std::get_if<System::ColorRandom>(&initializer)) {
            // One draw serves all three channels, so colours lie on the line between min and max
            // and do not mix freely.
            float u = random.unit();
            if (colorRange->exponent != 1) u = std::pow(u, colorRange->exponent);
            color = colorRange->min + (colorRange->max - colorRange->min) * u;
        } else if (const auto* velocityRange = std::get_if<System::VelocityRandom>(&initializer)) {
            for (int a = 0; a < 3; ++a)
                velocity[a] += velocityRange->min[a] + (velocityRange->max[a] - velocityRange->min[a]) * random.unit();
        } else if (const auto* rotationRange = std::get_if<System::RotationRandom>(&initializer)) {
            for (int a = 0; a < 3; ++a)
                rotation[a] = rotationRange->min[a] + (rotationRange->max[a] - rotationRange->min[a]) * random.unit();
        } else if (const auto* angularRange = std::get_if<System::AngularVelocityRandom>(&initializer)) {
            for (int a = 0; a < 3; ++a)
                angularVelocity[a] =
                    angularRange->min[a] + (angularRange->max[a] - angularRange->min[a]) * random.unit();
        } else if (const auto* turbulent = std::get_if<System::TurbulentVelocityRandom>(&initializer)) {
            const float phase = drawRange(turbulent->phase, random);
            const float x = phase + static_cast<float>(time_) * turbulent->timescale;
            const float noise = Noise::value1(x);
            // With an offset of zero, a noise value of 0.5 leaves the forward direction unturned;
            // values to either side turn it one way or the other about the normal.
            const float theta = 2 * pi * turbulent->scale * (noise - 0.5f + turbulent->offset);
            const Float3 axis = unitOr(turbulent->normal, {0, 0, 1});
            Float3 d = rotated(turbulent->forward, axis, theta);
            const float dLength = particles::length(d);
            if (dLength > 0.000001f) d = d / dLength;
            velocity += d * drawRange(turbulent->speed, random);
        } else if (const auto* sequenceMap = std::get_if<System::MapSequenceAroundControlPoint>(&initializer)) {
            // Each initializer keeps its own counter, which goes round: with a count of 7 the
            // particles take angles of 0/7 to 6/7 of a turn, and the eighth starts again at 0. The
            // count must not be zero.
            const std::int64_t k = sequence_[j] % sequenceMap->count;
            sequence_[j] = (sequence_[j] + 1) % sequenceMap->count;
            const float theta = 2 * pi * static_cast<float>(k) / static_cast<float>(sequenceMap->count);
            const Float3 n = unitOr(sequenceMap->axis, {0, 0, 1});
            // Any vector not nearly parallel to the axis will do, else the cross product would be
            // close to zero. For the axis (0, 0, 1) this gives u = (0, 1, 0), so slot 0 lies at +y
            // and a quarter turn leads to -x.
            const Float3 reference = std::fabs(n.x) < 0.9f ? Float3{1, 0, 0} : Float3{0, 1, 0};
            const Float3 u = particles::normalized(particles::cross(n, reference));
            const Float3 d = u * std::cos(theta) + particles::cross(n, u) * std::sin(theta);
            // Replaces the position the emitter chose but keeps its distance, so the emitter's
            // distance range sets the radius of the ring.
            position = localControlPoints_[static_cast<std::size_t>(sequenceMap->controlPoint)] + emitterOrigin +
                       d * offsetLength;
            const float draw = random.unit();
            const Float3 s = sequenceMap->speedMin + (sequenceMap->speedMax - sequenceMap->speedMin) * draw;
            // The three speeds go along the ring, outwards from its centre and along its axis, all
            // scaled by the one draw above.
            velocity += particles::cross(n, d) * s.x + d * s.y + n * s.z;
        }
    }
}

}  // namespace vorlith
