#pragma once

// The graph stage: the scene's objects read into a graph, their states and the queries on
// it, timelines and animation events, the cursor and hit tests, lights and the live value
// slots scripts and user properties write. It is the lowest stage and uses no other stage
// of the engine, only the core formats and the scene error.

#include "scene/graph/WESceneCamera.h"
#include "scene/graph/WESceneMatrix.h"
#include "scene/graph/WESceneTimeline.h"
#include "scene/graph/WESceneValues.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// One 2D scene as its scene JSON describes it: the "general" settings, the objects with
// their kinds, ids and parent links, the parent-child structure, and the keyframe
// timelines of the objects' animatable properties. A value, fixed once built; the object
// states and the camera, bloom and draw queries are computed from it on demand.
struct WESceneGraph {
    enum class Kind { model, particle, image, sprite, text, light, sound, camera, shape, group };
    enum class Property { origin, scale, angles, alpha, color, brightness };

    struct General {
        std::array<double, 2> canvas{0, 0};
        bool clearEnabled = true;
        std::array<double, 3> clearColor{0, 0, 0};
        double zoom = 1;
        std::array<double, 3> ambientColor{0, 0, 0};
        std::array<double, 3> skylightColor{0, 0, 0};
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

    // What the renderer needs of an object at a moment. Opacity, colour and brightness
    // are the object's own; only the transform and the visibility follow the parents.
    struct State {
        WESceneMatrix world = sceneIdentity();
        bool visible = true;
        // Whether the visibility of the object or of an ancestor follows a user property,
        // or a script may show the object although it is hidden now.
        bool userVisibility = false;
        double alpha = 1;
        std::array<double, 3> color{1, 1, 1};
        double brightness = 1;
        std::array<double, 3> origin{0, 0, 0};
        std::array<double, 3> scale{1, 1, 1};
        std::array<double, 3> angles{0, 0, 0};
        WESceneMatrix local = sceneIdentity();
        std::array<double, 2> depth{1, 1};
        friend bool operator==(const State&, const State&) = default;
    };

    // An object's own values, as scripts and live slots set them. A NaN makes two unequal.
    struct Own {
        std::array<double, 3> origin{0, 0, 0};
        std::array<double, 3> scale{1, 1, 1};
        std::array<double, 3> angles{0, 0, 0};
        double alpha = 1;
        std::array<double, 3> color{1, 1, 1};
        double brightness = 1;
        bool visible = true;
        std::array<double, 2> depth{1, 1};
        friend bool operator==(const Own&, const Own&) = default;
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

    // Adds one object at the end, with its ancestors, root and place among its parent's
    // children; its index.
    std::int64_t append(const nlohmann::json& json);
    static Kind kind(const nlohmann::json& object);
    static bool isScripted(const nlohmann::json* value);

    // --- Object states ---
    // T(origin) × Rz × Ry × Rx × S(scale), angles in radians.
    static WESceneMatrix localMatrix(const std::array<double, 3>& origin, const std::array<double, 3>& scale,
                                     const std::array<double, 3>& angles);
    // The initial states from the objects' JSON, timelines at their first frame.
    std::vector<State> states(const WESceneValues& values) const;
    // The states from one set of own values per object (extra entries ignored).
    std::vector<State> states(const std::vector<Own>& own) const;
    // Rewrites the states of the changed objects and their descendants in place; the
    // rewritten indexes, each after its parent.
    std::vector<std::int64_t> states(std::vector<State>& states, const std::vector<Own>& own,
                                     const std::set<std::int64_t>& changed) const;
    // The states at a time: timelines applied, then the camera's parallax for the focus.
    std::vector<State> states(const std::vector<State>& initial, double time,
                              const std::optional<WESceneCamera>& camera,
                              const std::optional<std::array<double, 2>>& focus) const;

    // --- Camera, bloom and draw queries ---
    WESceneCamera camera(const WESceneValues& values) const;
    bool bloomOn(const WESceneValues& values) const;
    // Whether bloom may ever show: now, or after a user-property or script change.
    bool bloomCanShow(const WESceneValues& values) const;
    // "bloomstrength", "bloomthreshold" and "bloomtint" of the general block, unresolved.
    nlohmann::json bloomConstants() const;
    // (min x, min y, max x, max y) of an object of `size` around its origin.
    static std::array<double, 4> quad(const std::array<double, 2>& size, const std::optional<std::string>& alignment);
    // Whether a script that will not run was meant to drive the object's sprite sheet.
    bool drivesTextureAnimation(const nlohmann::json& object) const;

private:
    std::pair<State, bool> alone(std::int64_t index, const Own& own) const;
};

std::string_view toString(WESceneGraph::Kind kind);
std::string_view toString(WESceneGraph::Property property);
std::optional<WESceneGraph::Kind> sceneKindFromString(std::string_view text);
std::optional<WESceneGraph::Property> scenePropertyFromString(std::string_view text);

}  // namespace vorlith
