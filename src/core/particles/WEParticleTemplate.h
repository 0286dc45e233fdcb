#pragma once

#include "core/particles/ParticleMath.h"
#include "core/particles/WEParticleSystem.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// A particle definition with the templates of its child definitions, shared by every
// simulation made from it.
struct WEParticleTemplate {
    WEParticleSystem system;
    // One per child definition, in definition order; null where none was built.
    std::vector<std::shared_ptr<const WEParticleTemplate>> children;
    std::vector<std::int64_t> groups;  // the draw builder's own

    // Child instances nest at most this many levels below a scene's system.
    static constexpr int maxDepth = 3;

    // Reads a definition and, through `load`, the definitions its children name, down to
    // `maxDepth` levels below it (so a definition that names itself ends there). A child
    // whose definition cannot be loaded gets no template. `load` takes a child's path and
    // gives its parsed JSON, or nothing.
    using Loader = std::function<std::optional<nlohmann::json>(const std::string& path)>;
    static std::shared_ptr<const WEParticleTemplate> read(const nlohmann::json& json, const WEParticleValues& values,
                                                          const Loader& load);
};

// What a scene object changes of its particle system: multipliers (1 when not given), a
// colour, and control-point offsets.
struct WEParticleOverrides {
    float rate = 1;      // applied by the engine to the step time
    float count = 1;     // multiplies every emitter's rate
    float size = 1;      // applied by the vertex writer
    float speed = 1;     // multiplies start velocities
    float lifetime = 1;  // multiplies start lifetimes
    float alpha = 1;     // applied by the vertex writer
    std::optional<particles::Float3> color;
    std::map<std::int64_t, particles::Float3> controlPoints;  // by control-point index

    friend bool operator==(const WEParticleOverrides&, const WEParticleOverrides&) = default;
};

}  // namespace vorlith
