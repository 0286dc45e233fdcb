// Child systems: instances of a child definition made once (static), at new parent
// particles (spawn, follow) or where parent particles died, stepped inside the parent's
// step, and removed once they have nothing left to show.

#include "core/particles/WEParticleSimulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorlith {

using particles::Float3;
using particles::Float4x4;
using Kind = WEParticleSystem::Child::Kind;

namespace {

// Serial numbers are stored as raw bits in a float plane. Copying the bytes gets the integer back,
// where a cast would convert the float's value.
std::uint32_t serialAt(const float* plane, std::int64_t i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, plane + i, sizeof bits);
    return bits;
}

// Adds the particle position to the translation and leaves the rest of the local transform alone,
// so a child origin of (0, 1, 0) at a particle at (7, 0, 0) lands at (7, 1, 0).
Float4x4 placedAt(const Float4x4& local, Float3 position) {
    Float4x4 placed = local;
    placed.m[12] += position.x;
    placed.m[13] += position.y;
    placed.m[14] += position.z;
    return placed;
}

}  // namespace

// Makes the instances that are due, then steps every instance, new ones included, and last removes
// the spent ones. firstNew is the serial number at which this step's particles begin; dying holds
// positions because the dead particles no longer have a slot to read.
void WEParticleSimulation::stepChildren(const Inputs& inputs, std::uint32_t firstNew,
                                        const std::vector<Float3>& dying) {
    if (children_.empty()) return;
    // Particles of a world-space system already hold scene coordinates, so applying the object's
    // frame to their children would move them twice.
    const Float4x4 frame = template_->system.isWorldSpace() ? Float4x4::identity() : inputs.frame;

    // The particles made in this step sit at the end, in spawn order.
    const float* serials = plane(serialNumber);
    // Walks back from the end while the serial is new. The unsigned differences survive wrapping:
    // with firstNew 0xFFFFFFFE and nextSerial_ 1 the span is 3, so serial 0 gives 2 and is new,
    // while 0xFFFFFFFD gives 0xFFFFFFFF and ends the walk.
    std::int64_t newStart = count_;
    while (newStart > 0 && serialAt(serials, newStart - 1) - firstNew < nextSerial_ - firstNew) --newStart;

    const float* x = plane(positionX);
    const float* y = plane(positionY);
    const float* z = plane(positionZ);
    const auto positionOf = [&](std::int64_t i) { return Float3{x[i], y[i], z[i]}; };

    // These four overrides carry down to the children; the other fields keep their defaults.
    WEParticleOverrides childOverrides;
    childOverrides.count = overrides.count;
    childOverrides.size = overrides.size;
    childOverrides.speed = overrides.speed;
    childOverrides.lifetime = overrides.lifetime;

    for (std::size_t j = 0; j < children_.size(); ++j) {
        Child& child = children_[j];
        const WEParticleSystem::Child& definition = child.definition;
        const Float4x4& local = childLocal_[j];

        if (child.particleTemplate) {
            // Limits first: a candidate past them costs no draw.
            const auto passes = [&] {
                if (static_cast<std::int64_t>(child.instances.size()) >= definition.maxCount) return false;
                if (budget_->running >= budget_->instances) return false;
                // A probability of 1 or more takes no draw, so such a child advances the parent's
                // random sequence only for the seeds of its instances.
                return definition.probability >= 1 || random_.unit() < definition.probability;
            };
            const auto make = [&](std::uint32_t made, Float4x4 transform, std::optional<std::uint32_t> follows) {
                child.made = made;
                // The instance number fills the low half of the seed, so two instances of one
                // child get different seeds even if their random words are equal.
                const std::uint64_t seed = (std::uint64_t{random_.upperWord()} << 32) + made;
                child.instances.push_back({std::make_unique<WEParticleSimulation>(child.particleTemplate, seed,
                                                                                  childOverrides, budget_, depth_ + 1),
                                           transform, follows});
            };
            switch (definition.kind) {
                case Kind::staticChild:
                    // The made count outlives the instance, which keeps a static child from coming
                    // back after its removal.
                    if (child.instances.empty() && child.made == 0 && definition.maxCount > 0 && passes()) {
                        make(1, local, std::nullopt);
                    }
                    break;
                case Kind::eventSpawn:
                case Kind::eventFollow:
                    for (std::int64_t i = newStart; i < count_; ++i) {
                        if (!passes()) continue;
                        const std::optional<std::uint32_t> follows =
                            definition.kind == Kind::eventFollow ? std::optional(serialAt(serials, i)) : std::nullopt;
                        make(child.made + 1, placedAt(local, positionOf(i)), follows);
                    }
                    break;
                case Kind::eventDeath:
                    for (const Float3& position : dying) {
                        if (passes()) make(child.made + 1, placedAt(local, position), std::nullopt);
                    }
                    break;
            }
        }

        std::vector<Float3> fed;
        // Control points run from 0 to 7, so a start index of 6 takes at most the first two parent
        // particles, and a start above 7 feeds nothing.
        if (definition.controlPointsFrom <= 7) {
            const std::int64_t taken = std::min<std::int64_t>(8 - definition.controlPointsFrom, count_);
            for (std::int64_t i = 0; i < taken; ++i) fed.push_back(positionOf(i));
        }

        for (auto& instance : child.instances) {
            WEParticleSimulation& simulation = *instance.simulation;
            bool gone = false;
            if (instance.follows) {
                // The followed particle is looked up by serial number in each step, as its slot
                // may change. Once it is gone the instance keeps its last transform and is
                // stopped, so its remaining particles fade out in place.
                if (const auto found = index(*instance.follows)) {
                    instance.transform = placedAt(local, positionOf(*found));
                } else {
                    gone = true;
                }
            }
            // Has to be set before the step below, or the instance would still emit in the step in
            // which its particle died.
            simulation.stopped = gone || stopped;
            simulation.parentControlPoints_ = localControlPoints_;
            if (definition.controlPointsFrom <= 7) {
                simulation.fedFrom_ = definition.controlPointsFrom;
                // The fed positions are in the parent's coordinates, and the inverse takes them
                // into the instance's own: a parent particle at x = 1 seen from an instance at x =
                // 3 lies at -2.
                const Float4x4 inverse = instance.transform.inverseOrTranslation();
                simulation.fedControlPoints_.clear();
                for (const Float3& point : fed) simulation.fedControlPoints_.push_back(inverse.point(point));
            }
            Inputs childInputs = inputs;
            childInputs.dt = std::max(inputs.dt, 0.0f);
            childInputs.frame = frame * instance.transform;
            simulation.step(childInputs);
        }

        // Removal waits while the parent is stopped, so a paused scene keeps its instances.
        if (!stopped) {
            std::erase_if(child.instances, [](const Child::Instance& instance) {
                const WEParticleSimulation& simulation = *instance.simulation;
                // Passing true counts emitters that wait for sound, so a child that is merely
                // silent is kept. Live grandchildren keep their parent instance too, since
                // removing it would destroy them with it.
                if (simulation.count_ > 0 || simulation.canEmit(true)) return false;
                for (const auto& grandchild : simulation.children_) {
                    for (const auto& nested : grandchild.instances) {
                        if (nested.simulation->isLive()) return false;
                    }
                }
                return true;
            });
        }
    }
}

}  // namespace vorlith
