/*
 * Answers questions about a definition that has already been read: whether it emits without end,
 * how strongly an operator acts at a point in a particle's life, and which axes a renderer uses;
 * none of them changes the definition.
 */
#include "core/particles/WEParticleSystem.h"

#include <algorithm>

namespace vorlith {

WEParticleSystem::WEParticleSystem() : renderers{Sprite{}}, orientations{Orientation{}} {}

const WEParticleSystem::Float3& WEParticleSystem::defaultDirections() {
    static const Float3 directions{1, 1, 0};
    return directions;
}

bool WEParticleSystem::emitsSteadily() const {
    return std::any_of(emitters.begin(), emitters.end(), [](const Emitter& emitter) {
        return emitter.duration == 0 && !emitter.audio && (emitter.rate > 0 || emitter.periodic);
    });
}

// An edge of zero width becomes a hard step instead of a division by zero. With edges 0, 0.2, 1, 1
// the weight at 0.1 is 0.5 * 1.
float WEParticleSystem::Window::weight(float t) const {
    float fadeIn = 0;
    if (inEnd > inStart) {
        fadeIn = std::clamp((t - inStart) / (inEnd - inStart), 0.0f, 1.0f);
    } else {
        fadeIn = t >= inStart ? 1 : 0;
    }
    float fadeOut = 0;
    if (outEnd > outStart) {
        fadeOut = std::clamp((outEnd - t) / (outEnd - outStart), 0.0f, 1.0f);
    } else {
        fadeOut = t <= outEnd ? 1 : 0;
    }
    return fadeIn * fadeOut;
}

WEParticleSystem::Orientation::Basis WEParticleSystem::Orientation::basis() const {
    const Basis standard{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (!axis) return standard;
    const float size = particles::length(*axis);
    if (!std::isfinite(size) || size <= 0.000001f) return standard;
    const Float3 forward = *axis / size;
    // A forward almost along x would make the cross product with x vanish, so y takes its place.
    const Float3 reference = std::fabs(forward.x) > 0.999f ? Float3{0, 1, 0} : Float3{1, 0, 0};
    const Float3 up = particles::normalized(particles::cross(forward, reference));
    const Float3 right = particles::cross(up, forward);
    return {right, up, forward};
}

}  // namespace vorlith
