#pragma once

#include "scene/graph/WESceneGraph.h"
#include "scene/graph/WESceneValues.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {

// The scene's point lights: how many slots the shaders get, which objects feed them, what
// the shaders are compiled with, which lights are not shown, and how a frame's light values
// are packed for the shaders. Only "lpoint" lights are rendered.
struct WESceneLights {
    // One light's values in a frame.
    struct Light {
        std::array<double, 3> origin{0, 0, 0};
        std::array<double, 3> color{0, 0, 0};
        double intensity = 0;
        double radius = 1;
        double exponent = 2;
        friend bool operator==(const Light&, const Light&) = default;
    };

    // The kind every light of no modern kind counts under.
    static constexpr const char* legacyKind = "legacy \"point\"";
    static const std::set<std::string>& modernKinds();

    std::int64_t points = 0;            // slots compiled into the shaders
    std::vector<std::int64_t> objects;  // every "lpoint" light, in scene order
    std::vector<std::string> diagnostics;
    std::map<std::string, std::int64_t> unsupported;  // lights not shown, by kind
    std::int64_t shadows = 0;                         // point lights asking for shadows or volumetrics
    // Combos every shader variant gets, and the text that answers "LightingV1" (none
    // without slots: the translator's own fallback lights nothing).
    std::map<std::string, std::int64_t> combos;
    std::optional<std::string> lightingV1;

    WESceneLights() = default;
    WESceneLights(const WESceneGraph& graph, const WESceneValues& values);

    // The slot count a declared "point" gives: its low four bits.
    static std::int64_t count(std::optional<double> declared);
    // Colours (rgb × intensity, radius) and origins (xyz, exponent) of `slots` slots.
    static std::pair<std::vector<float>, std::vector<float>> pack(const std::vector<Light>& lights, std::int64_t slots);
    static std::string lighting(std::int64_t slots);
};

}  // namespace vorlith
