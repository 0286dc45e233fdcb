/*
 * Builds the graph that the state, camera and bloom queries read, and converts kinds and
 * properties to and from their names. The constructor works in a fixed order: objects get their
 * positions first, then ids map to positions, ancestor chains follow from that map, and roots,
 * children and the parent-first order follow from the chains. The tables link objects by position
 * in `objects`, not by id, so they must stay aligned with it. Timelines and the canvas come last,
 * as both read the finished objects.
 */
#include "scene/graph/WESceneGraph.h"

#include "core/we/WEFormatError.h"
#include "scene/engine/WESceneError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

namespace vorlith {

namespace {

using Json = nlohmann::json;

// The order is a priority, because `WESceneGraph::kind` stops at the first key with a usable
// value: an object with both "image" and "sound" is an image. Shape and group are left out, since
// they are tried only after all of these.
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
        // Converting a larger unsigned value would wrap: 9223372036854775808 would turn into the
        // lowest negative integer and could match a wrong id.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return value->get<std::int64_t>();
    }
    const double number = std::trunc(value->get<double>());
    // Casting a double outside the 64-bit range is undefined, so the check comes first. The bound
    // sits a little below 2^63, about 9.223e18, and values between the two are refused as well.
    if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(number);
}

std::string canvasText(double width, double height) {
    return "canvas size (" + WEFormatText::real(width) + ", " + WEFormatText::real(height) + ") is out of range";
}

}  // namespace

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

// Inverse of `toString` for kinds, matching exactly and with case. Shape and group are not in the
// key table, so they are compared on their own.
std::optional<WESceneGraph::Kind> sceneKindFromString(std::string_view text) {
    for (const auto& [key, kind] : kindKeys) {
        if (text == key) return kind;
    }
    if (text == "shape") return WESceneGraph::Kind::shape;
    if (text == "group") return WESceneGraph::Kind::group;
    return std::nullopt;
}

std::optional<WESceneGraph::Property> scenePropertyFromString(std::string_view text) {
    for (const WESceneGraph::Property property : allProperties) {
        if (text == toString(property)) return property;
    }
    return std::nullopt;
}

// Goes through the kind keys in priority order and skips members that are absent, null or empty,
// so {"model": null, "image": "a.json"} is an image. An object with no usable key falls through to
// shape and finally to group.
WESceneGraph::Kind WESceneGraph::kind(const Json& object) {
    for (const auto& [key, kind] : kindKeys) {
        const Json* member = sceneMember(object, key);
        if (member == nullptr || member->is_null()) continue;
        if (member->is_string()) {
            // An empty string is skipped for every kind except text, where it still makes a text
            // object.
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
            // Skipped entries take no position: in [object, 5, object] the two objects get indexes
            // 0 and 1.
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
        // `emplace` keeps the first entry, so with duplicate ids parent links lead to the earliest
        // object; the later ones stay in `objects`.
        if (object.id) indexByID.emplace(*object.id, object.index);
    }

    const std::size_t count = objects.size();
    ancestors.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::int64_t> chain;
        // Without a parent, or with one whose id is unknown, the object is a root and gets an
        // empty chain, which differs from no chain at all.
        const auto first = objects[i].parent ? indexByID.find(*objects[i].parent) : indexByID.end();
        if (first == indexByID.end()) {
            ancestors[i] = chain;
            continue;
        }
        std::int64_t current = first->second;
        bool usable = true;
        while (true) {
            if (current == static_cast<std::int64_t>(i)) {
                usable = false;
                break;
            }
            chain.push_back(current);
            const Object& at = objects[static_cast<std::size_t>(current)];
            const auto next = at.parent ? indexByID.find(*at.parent) : indexByID.end();
            if (next == indexByID.end()) break;
            current = next->second;
            // A further parent exists beyond 32 ancestors, so the chain is given up; exactly 32
            // ending at a root is fine. This also ends the walk for an object hanging below a loop
            // it is not part of, which the comparison with its own index would never catch.
            if (chain.size() >= maxAncestors) {
                usable = false;
                break;
            }
        }
        // Chains run from the parent to the root. Each ancestor on a usable chain has a usable
        // chain too, being a tail of this one, so the parent-first walk below reaches the object.
        if (usable) ancestors[i] = std::move(chain);
    }
    roots.resize(count);
    children.resize(count);
    userBound.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& chain = ancestors[i];
        roots[i] = chain && !chain->empty() ? chain->back() : static_cast<std::int64_t>(i);
        if (chain && !chain->empty())
            children[static_cast<std::size_t>(chain->front())].push_back(static_cast<std::int64_t>(i));
        const Json* visible = sceneMember(objects[i].json, "visible");
        const Json* user = visible != nullptr ? sceneMember(*visible, "user") : nullptr;
        userBound[i] = user != nullptr && !user->is_null();
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (ancestors[i] && ancestors[i]->empty()) parentFirst.push_back(static_cast<std::int64_t>(i));
    }
    // Appends to the list while walking it, level by level, so each parent lands before its
    // children: with 2 below 0 and 1 below 2 the order is 0, 2, 1. The loop uses an index because
    // the insert may move the storage. Objects without a chain are never added.
    for (std::size_t at = 0; at < parentFirst.size(); ++at) {
        const auto& below = children[static_cast<std::size_t>(parentFirst[at])];
        parentFirst.insert(parentFirst.end(), below.begin(), below.end());
    }

    std::size_t made = 0;
    for (const Object& object : objects) {
        Timelines found{object.index, {}};
        for (const Property property : allProperties) {
            // The limit covers the whole scene, not one object; properties past it get no
            // timeline.
            if (made >= maxTimelines) break;
            const Json* member = sceneMember(object.json, std::string(toString(property)).c_str());
            if (member == nullptr || !member->is_object()) continue;
            if (isScripted(member) && !scriptsApply) continue;
            // `states` reads three numbers for a vector and one for alpha or brightness, so the
            // count asked for here must match.
            const std::size_t components = property == Property::alpha || property == Property::brightness ? 1 : 3;
            if (auto timeline = WESceneTimeline::make(*member, components)) {
                ++made;
                found.timelines.emplace_back(property, std::move(*timeline));
            }
        }
        // A timeline that names a parent property pauses with it, as that one stands now;
        // one whose parent has no timeline stays paused.
        for (auto& entry : found.timelines) {
            WESceneTimeline& timeline = entry.second;
            if (!timeline.parent) continue;
            const std::string& name = *timeline.parent;
            // Flags settle in list order: if origin names alpha and alpha names a property without
            // a timeline, origin copies alpha's flag before alpha is paused.
            const auto parent = std::find_if(found.timelines.begin(), found.timelines.end(),
                                             [&](const auto& other) { return toString(other.first) == name; });
            timeline.paused = parent == found.timelines.end() ? true : parent->second.paused;
        }
        if (!found.timelines.empty()) timelines.push_back(std::move(found));
    }

    double width = values.number(sceneMember(*projection, "width")).value_or(0);
    double height = values.number(sceneMember(*projection, "height")).value_or(0);
    if ((width <= 0 || height <= 0) && values.boolean(sceneMember(*projection, "auto")).value_or(false)) {
        for (const Object& object : objects) {
            if (object.kind != Kind::image) continue;
            const auto size = WESceneValues::numbers(values.resolve(sceneMember(object.json, "size")));
            if (size && size->size() >= 2) {
                width = (*size)[0];
                height = (*size)[1];
            }
            // Only the first image object is asked, even if its size is unusable; the range check
            // then rejects the canvas.
            break;
        }
    }
    // Written as a negated range so that NaN, for which each comparison is false, is rejected too.
    if (!(width >= 1 && width <= maxCanvasSide && height >= 1 && height <= maxCanvasSide)) {
        throw WESceneError(canvasText(width, height));
    }
    general.canvas = {width, height};
    general.clearEnabled = values.boolean(sceneMember(generalJSON, "clearenabled")).value_or(true);
    const auto clear = values.vector(sceneMember(generalJSON, "clearcolor"), 3, 0);
    general.clearColor = {clear[0], clear[1], clear[2]};
    const double zoom = values.number(sceneMember(generalJSON, "zoom")).value_or(1);
    general.zoom = std::isfinite(zoom) && zoom > 0.01 && zoom < 100 ? zoom : 1;
    auto fov = values.number(sceneMember(generalJSON, "perspectiveoverridefov"));
    if (!fov) fov = values.number(sceneMember(generalJSON, "fov"));
    // An override out of range is not replaced by "fov": an override of 200 beside a "fov" of 60
    // gives 50.
    general.perspectiveFOV = fov && *fov > 1 && *fov < 179 ? *fov : 50;
    const auto ambient = values.vector(sceneMember(generalJSON, "ambientcolor"), 3, 0);
    general.ambientColor = {ambient[0], ambient[1], ambient[2]};
    const auto skylight = values.vector(sceneMember(generalJSON, "skylightcolor"), 3, 0);
    general.skylightColor = {skylight[0], skylight[1], skylight[2]};
}

}  // namespace vorlith
