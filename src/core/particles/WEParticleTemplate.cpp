/*
 * Parses a particle definition, then asks the loader for the JSON of the paths its children name
 * and builds those one level deeper, recursively. A map that lives for a single read lets children
 * with the same path at the same level share one immutable template.
 */
#include "core/particles/WEParticleTemplate.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace vorlith {
namespace {

// Sixteen children on each of three levels name up to 4,368 definitions; most scenes name
// a few files many times, so each file is read once per level.
using Made = std::map<std::pair<std::string, int>, std::shared_ptr<const WEParticleTemplate>>;

std::shared_ptr<const WEParticleTemplate> readLevel(const nlohmann::json& json, const WEParticleValues& values,
                                                    const WEParticleTemplate::Loader& load, int depth, Made& made) {
    auto result = std::make_shared<WEParticleTemplate>();
    result->system = WEParticleSystem(json, values);
    result->children.resize(result->system.children.size());
    // At the last level the definition is still parsed and its child slots exist, but they stay
    // null.
    if (depth >= WEParticleTemplate::maxDepth || !load) return result;
    for (std::size_t i = 0; i < result->system.children.size(); ++i) {
        const std::string& path = result->system.children[i].path;
        // The level belongs to the key because a file's template at level 3 has only null
        // children, while the same file at level 1 may have two more levels below it.
        const auto key = std::make_pair(path, depth + 1);
        if (const auto found = made.find(key); found != made.end()) {
            result->children[i] = found->second;
            continue;
        }
        std::shared_ptr<const WEParticleTemplate> child;
        if (const auto loaded = load(path)) child = readLevel(*loaded, values, load, depth + 1, made);
        // A failed load is stored as null too, so that path is not tried again at this level.
        made.emplace(key, child);
        result->children[i] = std::move(child);
    }
    return result;
}

}  // namespace

std::shared_ptr<const WEParticleTemplate> WEParticleTemplate::read(const nlohmann::json& json,
                                                                   const WEParticleValues& values, const Loader& load) {
    Made made;
    return readLevel(json, values, load, 0, made);
}

}  // namespace vorlith
