#pragma once

#include "core/scene/WESceneDifference.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

class WESceneFiles;
struct WESceneValues;

// Stored as the raw value's text alone; an unknown text fails to decode.
void to_json(nlohmann::json& json, WESceneDifference difference);
void from_json(const nlohmann::json& json, WESceneDifference& difference);

// Lists, without building the scene and without the GPU, which differences apply to an
// imported scene project. Nothing fails: what cannot be read is as if absent.
struct WESceneKnownDifferences {
    // The version of these rules, for callers that keep results.
    static constexpr int version = 1;
    static constexpr std::size_t maxParticleFiles = 256;
    static constexpr int maxParticleDepth = 3;

    static const std::array<WESceneDifference, 12>& allCases();
    static const std::set<std::string>& mediaHooks();

    // In the order of `allCases`, without duplicates.
    static std::vector<WESceneDifference> scan(const std::filesystem::path& project,
                                               const std::filesystem::path& assets);

    // Whether a value lists a "usertextures" entry naming the now-playing cover.
    static bool usesCover(const nlohmann::json* value);
    // The first pass of the material an object's model names, or none.
    static std::optional<nlohmann::json> material(const nlohmann::json& object, WESceneFiles& files);
    static bool particlesUnsupported(const std::vector<std::string>& paths, WESceneFiles& files,
                                     const WESceneValues& values);
};

}  // namespace vorlith
