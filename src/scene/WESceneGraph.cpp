/*
 * Turns a scene's JSON into a flat table of objects and answers what they look like for a given
 * set of values. The constructor does the structural work once: it sorts objects into kinds,
 * resolves parent ids to indices, derives ancestor chains and a parents-first order, collects
 * timelines and settles the canvas. `states`, `camera` and `bloomOn` then read that structure and
 * the kept JSON without changing either, so they can be asked again whenever values change.
 * Objects are addressed by their index in the table; the ids written in the scene serve only to
 * find parents here.
 */
#include "scene/WESceneGraph.h"

#include "core/we/WEFormatError.h"
#include "scene/WESceneError.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

namespace vorlith {

namespace {

using Json = nlohmann::json;

// The order is a precedence: `kind` returns the first key that qualifies, so an object with both
// "particle" and "image" is a particle. Shape and group are missing because `kind` decides them
// after this table is exhausted.
constexpr std::array<std::pair<const char*, WESceneGraph::Kind>, 8> kindKeys = {{
    {"model", WESceneGraph::Kind::model},
    {"particle", WESceneGraph::Kind::particle},
    {"image", WESceneGraph::Kind::image},
    {"sprite", WESceneGraph::Kind::sprite},
    {"text", WESceneGraph::Kind::text},
    {"light", WESceneGraph::Kind::light},
    {"sound", WESceneGraph::Kind::sound},
    {"camera", WESceneGraph::Kind::camera},
}};

constexpr std::array<WESceneGraph::Property, 6> allProperties = {
    WESceneGraph::Property::origin, WESceneGraph::Property::scale, WESceneGraph::Property::angles,
    WESceneGraph::Property::alpha,  WESceneGraph::Property::color, WESceneGraph::Property::brightness,
};

// The integer part of a number member; nothing for anything else or a value no 64-bit
// integer holds.
std::optional<std::int64_t> integerPart(const Json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    if (value->is_number_integer()) {
        // Checked before the signed read, which would turn an unsigned value above INT64_MAX into
        // a negative number.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return value->get<std::int64_t>();
    }
    // Truncates toward zero, so 3.9 gives 3 and -3.9 gives -3. The bounds lie just inside the
    // 64-bit range of about 9.22e18, which keeps the cast defined; NaN and infinities are refused
    // first.
    const double number = std::trunc(value->get<double>());
    if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// Matrices are stored by columns, with the translation in elements 12 to 14, and angles are in
// radians. The product applies from right to left: scale, turn about x, y and z, then move. With
// scale 2, a quarter turn about z and origin (10, 0, 0), the point (1, 0, 0) goes to (2, 0, 0),
// (0, 2, 0) and at last (10, 2, 0).
WESceneMatrix localMatrix(const Json& object, const WESceneValues& values) {
    const auto origin = values.vector(sceneMember(object, "origin"), 3, 0);
    const auto scale = values.vector(sceneMember(object, "scale"), 3, 1);
    const auto angles = values.vector(sceneMember(object, "angles"), 3, 0);
    WESceneMatrix translation = sceneIdentity();
    translation[12] = origin[0];
    translation[13] = origin[1];
    translation[14] = origin[2];
    const double cx = std::cos(angles[0]), sx = std::sin(angles[0]);
    const double cy = std::cos(angles[1]), sy = std::sin(angles[1]);
    const double cz = std::cos(angles[2]), sz = std::sin(angles[2]);
    const WESceneMatrix rx = {1, 0, 0, 0, 0, cx, sx, 0, 0, -sx, cx, 0, 0, 0, 0, 1};
    const WESceneMatrix ry = {cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0, 0, 0, 1};
    const WESceneMatrix rz = {cz, sz, 0, 0, -sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    WESceneMatrix scaling = sceneIdentity();
    scaling[0] = scale[0];
    scaling[5] = scale[1];
    scaling[10] = scale[2];
    return translation * rz * ry * rx * scaling;
}

std::string canvasText(double width, double height) {
    return "canvas size (" + WEFormatText::real(width) + ", " + WEFormatText::real(height) + ") is out of range";
}

}  // namespace

// The switch has no default, so a compiler that checks enumerations can report a kind added
// without a name; the final return covers values outside the enumeration.
std::string_view toString(WESceneGraph::Kind kind) {
    switch (kind) {
        case WESceneGraph::Kind::model: return "model";
        case WESceneGraph::Kind::particle: return "particle";
        case WESceneGraph::Kind::image: return "image";
        case WESceneGraph::Kind::sprite: return "sprite";
        case WESceneGraph::Kind::text: return "text";
        case WESceneGraph::Kind::light: return "light";
        case WESceneGraph::Kind::sound: return "sound";
        case WESceneGraph::Kind::camera: return "camera";
        case WESceneGraph::Kind::shape: return "shape";
        case WESceneGraph::Kind::group: return "group";
    }
    return "group";
}

// These names are also the JSON keys under which the constructor looks for timelines, so changing
// a string changes which member is read.
std::string_view toString(WESceneGraph::Property property) {
    switch (property) {
        case WESceneGraph::Property::origin: return "origin";
        case WESceneGraph::Property::scale: return "scale";
        case WESceneGraph::Property::angles: return "angles";
        case WESceneGraph::Property::alpha: return "alpha";
        case WESceneGraph::Property::color: return "color";
        case WESceneGraph::Property::brightness: return "brightness";
    }
    return "origin";
}

// A key counts unless it is null, an empty string or an empty array; an object, number or boolean
// counts whatever it holds. Thus {"model": null, "image": "a"} is an image. Text is the exception:
// an empty "text" string still makes a text object, so {"image": "", "text": ""} is text.
WESceneGraph::Kind WESceneGraph::kind(const Json& object) {
    for (const auto& [key, kind] : kindKeys) {
        const Json* member = sceneMember(object, key);
        if (member == nullptr || member->is_null()) continue;
        if (member->is_string()) {
            if (!member->get_ref<const std::string&>().empty() || kind == Kind::text) return kind;
            continue;
        }
        if (member->is_array()) {
            if (!member->empty()) return kind;
            continue;
        }
        return kind;
    }
    const Json* shape = sceneMember(object, "shape");
    if (shape != nullptr && shape->is_string() && !shape->get_ref<const std::string&>().empty()) return Kind::shape;
    return Kind::group;
}

// A value is scripted when it is an object with a "script" member that is not null; plain numbers,
// strings and a missing value are not.
bool WESceneGraph::isScripted(const Json* value) {
    if (value == nullptr || !value->is_object()) return false;
    const Json* script = sceneMember(*value, "script");
    return script != nullptr && !script->is_null();
}

WESceneGraph::WESceneGraph(const Json& scene, const WESceneValues& values, bool scriptsApplyFlag)
    : scriptsApply(scriptsApplyFlag) {
    const Json* generalBlock = sceneMember(scene, "general");
    if (generalBlock != nullptr && generalBlock->is_object()) generalJSON = *generalBlock;
    const Json* projection = sceneMember(generalJSON, "orthogonalprojection");
    if (projection == nullptr || !projection->is_object())
        throw WESceneError("not a 2D scene (no orthogonal projection)");

    const Json* list = sceneMember(scene, "objects");
    std::vector<const Json*> kept;
    if (list != nullptr && list->is_array()) {
        for (const Json& entry : *list) {
            // Entries that are not objects are dropped before numbering, so an index counts kept
            // objects only: in [object, 5, object] the last one has index 1.
            if (entry.is_object()) kept.push_back(&entry);
        }
    }
    if (kept.size() > maxObjects) throw WESceneError(std::to_string(kept.size()) + " objects, over 20000");

    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Json& entry = *kept[i];
        Object object;
        object.index = static_cast<std::int64_t>(i);
        object.id = integerPart(sceneMember(entry, "id"));
        object.parent = integerPart(sceneMember(entry, "parent"));
        if (const Json* name = sceneMember(entry, "name"); name != nullptr && name->is_string()) object.name = *name;
        object.kind = kind(entry);
        object.json = entry;
        objects.push_back(std::move(object));
    }
    for (const Object& object : objects) {
        // `emplace` keeps the first entry, so when two objects share an id, children naming that
        // id attach to the earlier one.
        if (object.id) indexByID.emplace(*object.id, object.index);
    }

    const std::size_t count = objects.size();
    // Each entry ends in one of three forms: an empty chain for a root, a chain from the direct
    // parent to the root, or nothing when the parents loop or go too deep. If 2 hangs on 1 and 1
    // on 0, the chain of 2 is {1, 0}.
    ancestors.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::int64_t> chain;
        const auto first = objects[i].parent ? indexByID.find(*objects[i].parent) : indexByID.end();
        // An object whose parent id matches no object is treated as a root, just like one without
        // a parent.
        if (first == indexByID.end()) {
            ancestors[i] = chain;
            continue;
        }
        std::int64_t current = first->second;
        bool usable = true;
        while (true) {
            // Catches loops the object itself is part of. An object that merely hangs on a loop,
            // such as 0 under 1 while 1 and 2 are each other's parent, never meets itself again;
            // the length limit below ends that walk.
            if (current == static_cast<std::int64_t>(i)) {
                usable = false;
                break;
            }
            chain.push_back(current);
            const Object& at = objects[static_cast<std::size_t>(current)];
            const auto next = at.parent ? indexByID.find(*at.parent) : indexByID.end();
            if (next == indexByID.end()) break;
            current = next->second;
            // Tested only once a further parent was found, so a chain of exactly `maxAncestors`
            // entries is still accepted.
            if (chain.size() >= maxAncestors) {
                usable = false;
                break;
            }
        }
        if (usable) ancestors[i] = std::move(chain);
    }
    roots.resize(count);
    children.resize(count);
    userBound.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& chain = ancestors[i];
        // An object without a usable chain counts as its own root, though it appears in no
        // `children` list.
        roots[i] = chain && !chain->empty() ? chain->back() : static_cast<std::int64_t>(i);
        if (chain && !chain->empty())
            children[static_cast<std::size_t>(chain->front())].push_back(static_cast<std::int64_t>(i));
        const Json* visible = sceneMember(objects[i].json, "visible");
        const Json* user = visible != nullptr ? sceneMember(*visible, "user") : nullptr;
        userBound[i] = user != nullptr && !user->is_null();
    }
    // Builds a breadth-first order from the roots. Objects without a usable chain never enter it,
    // which `states` relies on.
    for (std::size_t i = 0; i < count; ++i) {
        if (ancestors[i] && ancestors[i]->empty()) parentFirst.push_back(static_cast<std::int64_t>(i));
    }
    // The list grows while it is walked, so it is walked by index; the insertion may reallocate
    // and would invalidate iterators. With 2 under 0 and 1 under 2, it grows from {0} to {0, 2}
    // and then {0, 2, 1}.
    for (std::size_t at = 0; at < parentFirst.size(); ++at) {
        const auto& below = children[static_cast<std::size_t>(parentFirst[at])];
        parentFirst.insert(parentFirst.end(), below.begin(), below.end());
    }

    std::size_t made = 0;
    for (const Object& object : objects) {
        Timelines found{object.index, {}};
        for (const Property property : allProperties) {
            // The limit is shared by the whole scene, so objects late in the list lose their
            // timelines first. Only timelines that were really made count towards it.
            if (made >= maxTimelines) break;
            const Json* member = sceneMember(object.json, std::string(toString(property)).c_str());
            if (member == nullptr || !member->is_object()) continue;
            // Without scripts to apply, a scripted member gets no timeline even if it also
            // describes an animation.
            if (isScripted(member) && !scriptsApply) continue;
            const std::size_t components = property == Property::alpha || property == Property::brightness ? 1 : 3;
            if (auto timeline = WESceneTimeline::make(*member, components)) {
                ++made;
                found.timelines.emplace_back(property, std::move(*timeline));
            }
        }
        if (!found.timelines.empty()) timelines.push_back(std::move(found));
    }

    double width = values.number(sceneMember(*projection, "width")).value_or(0);
    double height = values.number(sceneMember(*projection, "height")).value_or(0);
    // A missing side counts as 0 and so also leads here. Both sides are replaced, even if just one
    // was unusable: 1920 by 0 with a first image of 3840 by 2160 gives 3840 by 2160. Only the
    // first image object is consulted; if it has no usable size, the search still ends.
    if ((width <= 0 || height <= 0) && values.boolean(sceneMember(*projection, "auto")).value_or(false)) {
        for (const Object& object : objects) {
            if (object.kind != Kind::image) continue;
            const auto size = WESceneValues::numbers(values.resolve(sceneMember(object.json, "size")));
            if (size && size->size() >= 2) {
                width = (*size)[0];
                height = (*size)[1];
            }
            break;
        }
    }
    // Written as a negated range test so that NaN, for which every comparison is false, is
    // rejected too.
    if (!(width >= 1 && width <= maxCanvasSide && height >= 1 && height <= maxCanvasSide)) {
        throw WESceneError(canvasText(width, height));
    }
    general.canvas = {width, height};
    general.clearEnabled = values.boolean(sceneMember(generalJSON, "clearenabled")).value_or(true);
    const auto clear = values.vector(sceneMember(generalJSON, "clearcolor"), 3, 0);
    general.clearColor = {clear[0], clear[1], clear[2]};
    const double zoom = values.number(sceneMember(generalJSON, "zoom")).value_or(1);
    // Both limits are excluded, and a zoom outside them becomes 1 rather than the nearest limit.
    general.zoom = std::isfinite(zoom) && zoom > 0.01 && zoom < 100 ? zoom : 1;
    auto fov = values.number(sceneMember(generalJSON, "perspectiveoverridefov"));
    if (!fov) fov = values.number(sceneMember(generalJSON, "fov"));
    // "fov" is read only when the override gives no number. An override of 200 is out of range and
    // ends at 50, whatever "fov" says.
    general.perspectiveFOV = fov && *fov > 1 && *fov < 179 ? *fov : 50;
}

// Works in three passes: each object's own values, then world matrices and inherited visibility,
// then the objects without a usable chain. The result has one state per object, at the object's
// index.
std::vector<WESceneGraph::State> WESceneGraph::states(const WESceneValues& values) const {
    std::vector<State> states(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const Json& json = objects[i].json;
        State& state = states[i];
        state.visible = values.boolean(sceneMember(json, "visible")).value_or(true);
        state.local = localMatrix(json, values);
        const auto color = values.vector(sceneMember(json, "color"), 3, 1);
        state.color = {color[0], color[1], color[2]};
        state.alpha = values.number(sceneMember(json, "alpha")).value_or(1);
    }
    // Parents first, so that every chain's world and visibility are final when read.
    for (const std::int64_t index : parentFirst) {
        const auto i = static_cast<std::size_t>(index);
        const auto& chain = ancestors[i];
        if (!chain || chain->empty()) {
            states[i].world = states[i].local;
            continue;
        }
        const State& parent = states[static_cast<std::size_t>(chain->front())];
        // The direct parent's world already contains all matrices above it, so one product is
        // enough. Under an unturned, unscaled parent at x 100, a child with origin x 10 lands at
        // 110. Visibility is passed down the same way, so a hidden parent hides everything below
        // it.
        states[i].world = parent.world * states[i].local;
        states[i].visible = states[i].visible && parent.visible;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // These objects were not reached by the parents-first pass and have no computed world
        // matrix, so they must not be shown.
        if (!ancestors[i]) states[i].visible = false;
    }
    return states;
}

// Parallax and shake are set only when their switches are on. A number the scene leaves out keeps
// the default of the freshly made structure.
WESceneCamera WESceneGraph::camera(const WESceneValues& values) const {
    WESceneCamera camera;
    camera.canvas = general.canvas;
    if (values.boolean(sceneMember(generalJSON, "cameraparallax")).value_or(false)) {
        WESceneCamera::Parallax parallax;
        parallax.amount = values.number(sceneMember(generalJSON, "cameraparallaxamount")).value_or(parallax.amount);
        parallax.delay = values.number(sceneMember(generalJSON, "cameraparallaxdelay")).value_or(parallax.delay);
        parallax.influence =
            values.number(sceneMember(generalJSON, "cameraparallaxmouseinfluence")).value_or(parallax.influence);
        camera.parallax = parallax;
    }
    if (values.boolean(sceneMember(generalJSON, "camerashake")).value_or(false)) {
        WESceneCamera::Shake shake;
        shake.speed = values.number(sceneMember(generalJSON, "camerashakespeed")).value_or(shake.speed);
        shake.amplitude = values.number(sceneMember(generalJSON, "camerashakeamplitude")).value_or(shake.amplitude);
        shake.roughness = values.number(sceneMember(generalJSON, "camerashakeroughness")).value_or(shake.roughness);
        camera.shake = shake;
    }
    return camera;
}

bool WESceneGraph::bloomOn(const WESceneValues& values) const {
    // When scripts do not apply, a scripted strength turns bloom off altogether, even if "bloom"
    // itself is true.
    if (!scriptsApply && isScripted(sceneMember(generalJSON, "bloomstrength"))) return false;
    return values.boolean(sceneMember(generalJSON, "bloom")).value_or(false);
}

}  // namespace vorlith
