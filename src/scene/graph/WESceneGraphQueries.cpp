// The small questions the engine and the draw builder ask the graph: the camera, whether
// bloom is on or may ever show, the bloom constants, an object's quad and whether a script
// that will not run was meant to drive a sprite sheet.

#include "platform/base/Text.h"
#include "scene/graph/WESceneGraph.h"

namespace vorlith {

namespace {

using Json = nlohmann::json;

// True when the member is bound to a user property, which may change its value later. A null
// "user" counts as no binding.
bool followsUser(const Json* member) {
    if (member == nullptr || !member->is_object()) return false;
    const Json* user = sceneMember(*member, "user");
    return user != nullptr && !user->is_null();
}

}  // namespace

// Parallax and shake stay unset unless their switch is on, and the time-dependent `states` shifts
// nothing without parallax. Each missing number falls back on its own.
WESceneCamera WESceneGraph::camera(const WESceneValues& values) const {
    WESceneCamera camera;
    camera.canvas = general.canvas;
    const auto first = [&](const char* key, double fallback) {
        return values.number(sceneMember(generalJSON, key)).value_or(fallback);
    };
    if (values.boolean(sceneMember(generalJSON, "cameraparallax")).value_or(false)) {
        camera.parallax = WESceneCamera::Parallax{first("cameraparallaxamount", 0.5), first("cameraparallaxdelay", 0.1),
                                                  first("cameraparallaxmouseinfluence", 0.5)};
    }
    if (values.boolean(sceneMember(generalJSON, "camerashake")).value_or(false)) {
        camera.shake = WESceneCamera::Shake{first("camerashakespeed", 3.0), first("camerashakeamplitude", 0.5),
                                            first("camerashakeroughness", 1.0)};
    }
    return camera;
}

bool WESceneGraph::bloomOn(const WESceneValues& values) const {
    // Only an explicit false ends here; a "bloom" that is missing leaves the decision to the
    // strength.
    if (values.boolean(sceneMember(generalJSON, "bloom")) == false) return false;
    const Json* strength = sceneMember(generalJSON, "bloomstrength");
    if (isScripted(strength) && !scriptsApply) return false;
    const auto number = values.number(strength);
    // A missing strength counts as on, while 0, a negative number or NaN is off.
    return !number || *number > 0;
}

// Looks at what could change before what holds now, so a strength of 0 that follows a user
// property still gives true.
bool WESceneGraph::bloomCanShow(const WESceneValues& values) const {
    for (const char* key : {"bloom", "bloomstrength"}) {
        const Json* member = sceneMember(generalJSON, key);
        if (followsUser(member) || (scriptsApply && isScripted(member))) return true;
    }
    return bloomOn(values);
}

Json WESceneGraph::bloomConstants() const {
    Json constants = Json::object();
    for (const char* key : {"bloomstrength", "bloomthreshold", "bloomtint"}) {
        const Json* member = sceneMember(generalJSON, key);
        // Null members are left out, so a reader sees absent and null alike.
        if (member != nullptr && !member->is_null()) constants[key] = *member;
    }
    return constants;
}

// The alignment names the edge that lies on the origin, with y pointing up: size (200, 100) gives
// (0, -100, 200, 0) for "topleft" and (-100, -50, 100, 50) when centred. Vertical words are
// matched as a prefix and horizontal ones as a suffix; an axis with no match is centred.
std::array<double, 4> WESceneGraph::quad(const std::array<double, 2>& size,
                                         const std::optional<std::string>& alignment) {
    const std::string a = alignment ? platform::asciiLowercased(*alignment) : std::string("center");
    const auto [width, height] = size;
    const double x0 = a.ends_with("left") ? 0 : a.ends_with("right") ? -width : -width / 2;
    const double y0 = a.starts_with("top") ? -height : a.starts_with("bottom") ? 0 : -height / 2;
    return {x0, y0, x0 + width, y0 + height};
}

// Searches the script text of the object's direct members for the name, without parsing the
// script; deeper members are not searched.
bool WESceneGraph::drivesTextureAnimation(const Json& object) const {
    if (scriptsApply || !object.is_object()) return false;
    for (const auto& [key, member] : object.items()) {
        const Json* script = sceneMember(member, "script");
        if (script != nullptr && script->is_string() &&
            script->get_ref<const std::string&>().find("getTextureAnimation") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace vorlith
