#pragma once

#include "scene/WESceneCamera.h"
#include "scene/WESceneMatrix.h"
#include "scene/WESceneTimeline.h"
#include "scene/WESceneValues.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// One 2D scene as its scene JSON describes it: the "general" settings, the objects with
// their kinds, ids and parent links, the parent-child structure, and the keyframe
// timelines of the objects' animatable properties. A value, fixed once built.
//
// This holds what loading a scene reads; the full object states, camera and bloom rules
// grow here with the live state.
struct WESceneGraph {
    enum class Kind { model, particle, image, sprite, text, light, sound, camera, shape, group };
    enum class Property { origin, scale, angles, alpha, color, brightness };

    struct General {
        std::array<double, 2> canvas{0, 0};
        bool clearEnabled = true;
        std::array<double, 3> clearColor{0, 0, 0};
        double zoom = 1;
        double perspectiveFOV = 50;
    };

    struct Object {
        std::int64_t index = 0;
        std::optional<std::int64_t> id;
        std::string name;
        Kind kind = Kind::group;
        std::optional<std::int64_t> parent;
        nlohmann::json json;
    };

    // An object's state for the given values.
    struct State {
        bool visible = true;
        // Shown because a user property or a script may show it, although hidden now.
        bool userVisibility = false;
        WESceneMatrix local = sceneIdentity();
        WESceneMatrix world = sceneIdentity();
        std::array<double, 3> color{1, 1, 1};
        double alpha = 1;
    };

    // An object's own values, as scripts and live slots set them.
    struct Own {
        std::array<double, 3> origin{0, 0, 0};
        std::array<double, 3> scale{1, 1, 1};
        std::array<double, 3> angles{0, 0, 0};
        double alpha = 1;
        std::array<double, 3> color{1, 1, 1};
        double brightness = 1;
        bool visible = true;
        std::array<double, 2> depth{1, 1};
    };

    struct Timelines {
        std::int64_t object = 0;
        std::vector<std::pair<Property, WESceneTimeline>> timelines;
    };

    static constexpr std::size_t maxObjects = 20000;
    static constexpr std::size_t maxAncestors = 32;
    static constexpr std::size_t maxTimelines = 1024;
    static constexpr double maxCanvasSide = 100000;

    General general;
    std::vector<Object> objects;
    std::map<std::int64_t, std::int64_t> indexByID;
    std::vector<std::optional<std::vector<std::int64_t>>> ancestors;
    std::vector<std::int64_t> roots;
    std::vector<std::vector<std::int64_t>> children;
    std::vector<std::int64_t> parentFirst;
    std::vector<bool> userBound;
    std::vector<Timelines> timelines;
    nlohmann::json generalJSON = nlohmann::json::object();
    bool scriptsApply = false;

    // Throws `WESceneError` for a scene that is no usable 2D scene: no orthogonal
    // projection, more than `maxObjects` objects, or a canvas side outside [1, 100000].
    WESceneGraph(const nlohmann::json& scene, const WESceneValues& values, bool scriptsApply);

    static Kind kind(const nlohmann::json& object);
    static bool isScripted(const nlohmann::json* value);

    std::vector<State> states(const WESceneValues& values) const;
    WESceneCamera camera(const WESceneValues& values) const;
    bool bloomOn(const WESceneValues& values) const;
};

std::string_view toString(WESceneGraph::Kind kind);
std::string_view toString(WESceneGraph::Property property);

}  // namespace vorlith
