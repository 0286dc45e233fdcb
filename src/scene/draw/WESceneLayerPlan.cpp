/*
 * Derives the plan in three passes over the scene's objects. The first reads each image's model
 * file to find its kind, the second climbs the parents to the nearest compose layer using those
 * kinds, and the third collects the composites that planned effects read. The effect filter of the
 * third pass is the same one callers get from effects(), so references and planned effects agree.
 * Unreadable models and malformed members are skipped. Results are keyed by object index, while
 * parents and composite names give ids, which go through the graph's indexByID.
 */
#include "scene/draw/WESceneLayerPlan.h"

#include "platform/base/Text.h"
#include "scene/load/WESceneFiles.h"

#include <charconv>
#include <exception>

namespace vorlith {

namespace {

using Json = nlohmann::json;

// An object without a state entry counts as able to show, so a short or empty list hides nothing.
// A hidden object still counts when its userVisibility is set.
bool ableToShow(const std::vector<WESceneGraph::State>& states, std::int64_t object) {
    const auto at = static_cast<std::size_t>(object);
    return at >= states.size() || states[at].visible || states[at].userVisibility;
}

// A JSON null is treated like a missing member, so {"script": null} is not a script.
bool present(const Json* value) { return value != nullptr && !value->is_null(); }

}  // namespace

// Fills at most one entry of kinds and leaves canvas, hasMembers and referenced empty. The body
// reads the member values, because valuesIn has already been moved from.
LayerPlan::LayerPlan(const WESceneGraph::Object& created, std::shared_ptr<const WESceneGraph> graphIn,
                     WESceneFiles& files, WESceneValues valuesIn)
    : values(std::move(valuesIn)), graph(std::move(graphIn)) {
    if (created.kind != WESceneGraph::Kind::image) return;
    const Json* image = sceneMember(created.json, "image");
    if (image == nullptr || !image->is_string()) return;
    WESceneFiles::Object model;
    try {
        model = files.json(image->get_ref<const std::string&>());
    } catch (const std::exception&) {
        return;
    }
    if (!model) return;
    Kind kind = Kind::image;
    // The flags are read through the values, so a user property can decide them, and anything that
    // gives no Boolean counts as false. "fullscreen" matters only together with "passthrough".
    if (values.boolean(sceneMember(*model, "passthrough")).value_or(false)) {
        kind = values.boolean(sceneMember(*model, "fullscreen")).value_or(false) ? Kind::fullscreen : Kind::compose;
    }
    kinds[created.index] = kind;
}

LayerPlan::LayerPlan(std::shared_ptr<const WESceneGraph> graphIn, WESceneFiles& files, WESceneValues valuesIn,
                     const std::vector<WESceneGraph::State>& states, bool allEffectsIn)
    : values(std::move(valuesIn)), graph(std::move(graphIn)), allEffects(allEffectsIn) {
    const auto& objects = graph->objects;
    // Kinds must be complete before the next loop starts, because a child may stand before its
    // parent in the list.
    for (const auto& object : objects) {
        if (object.kind != WESceneGraph::Kind::image) continue;
        const Json* image = sceneMember(object.json, "image");
        if (image == nullptr || !image->is_string()) continue;
        WESceneFiles::Object model;
        try {
            model = files.json(image->get_ref<const std::string&>());
        } catch (const std::exception&) {
            continue;
        }
        if (!model) continue;
        Kind kind = Kind::image;
        if (values.boolean(sceneMember(*model, "passthrough")).value_or(false)) {
            kind = values.boolean(sceneMember(*model, "fullscreen")).value_or(false) ? Kind::fullscreen : Kind::compose;
        }
        kinds[object.index] = kind;
    }

    // Finds each object's canvas. The climb starts at the parent, so a compose layer nested in
    // another gets the outer one as its canvas and never itself.
    for (const auto& object : objects) {
        if (!object.parent) continue;
        auto parent = graph->indexByID.find(*object.parent);
        if (parent == graph->indexByID.end()) continue;
        std::int64_t ancestor = parent->second;
        // The direct parent is the first of the 32 ancestors examined. The limit also ends a climb
        // that enters a parent cycle not containing the object itself.
        for (std::size_t examined = 0; examined < maxAncestors; ++examined) {
            // Coming back to the object means its parents form a cycle, so it gets no canvas.
            if (ancestor == object.index || ancestor < 0 || static_cast<std::size_t>(ancestor) >= objects.size()) break;
            // Only the nearest compose layer is taken. Plain images, groups and full-screen layers
            // are climbed past.
            if (kind(ancestor) == Kind::compose) {
                canvas[object.index] = ancestor;
                // The canvas is recorded for hidden objects too, but only one that can show makes
                // the compose layer count as having members.
                if (ableToShow(states, object.index)) hasMembers.insert(ancestor);
                break;
            }
            const auto& up = objects[static_cast<std::size_t>(ancestor)];
            if (!up.parent) break;
            parent = graph->indexByID.find(*up.parent);
            if (parent == graph->indexByID.end()) break;
            ancestor = parent->second;
        }
    }

    // Collects the objects whose composite another object reads. Readers that cannot show and
    // effects that are not planned add nothing.
    for (const auto& object : objects) {
        if (!ableToShow(states, object.index)) continue;
        for (const auto& [number, instance] : effects(object)) {
            const Json* passes = sceneMember(instance, "passes");
            if (passes == nullptr || !passes->is_array()) continue;
            for (const auto& pass : *passes) {
                const Json* textures = sceneMember(pass, "textures");
                if (textures == nullptr || !textures->is_array()) continue;
                // The limit counts positions, not composite names: null entries and ordinary
                // textures use up the 16 as well.
                for (std::size_t i = 0; i < textures->size() && i < maxCompositeNames; ++i) {
                    const Json& name = (*textures)[i];
                    if (!name.is_string()) continue;
                    const auto id = compositeID(name.get_ref<const std::string&>());
                    if (!id) continue;
                    const auto read = graph->indexByID.find(*id);
                    // An effect that reads its own object's composite does not count as a
                    // reference, and ids unknown to the graph are ignored.
                    if (read != graph->indexByID.end() && read->second != object.index) referenced.insert(read->second);
                }
            }
        }
    }
}

std::optional<LayerPlan::Kind> LayerPlan::kind(std::int64_t object) const {
    const auto found = kinds.find(object);
    if (found == kinds.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> LayerPlan::canvasOf(std::int64_t object) const {
    const auto found = canvas.find(object);
    if (found == canvas.end()) return std::nullopt;
    return found->second;
}

// Each planned effect keeps its position in the file as its number, so skipped entries leave gaps:
// if entry 0 is malformed, the first planned effect is number 1.
std::vector<LayerPlan::Instance> LayerPlan::effects(const WESceneGraph::Object& object) const {
    std::vector<Instance> planned;
    const Json* list = sceneMember(object.json, "effects");
    if (list == nullptr || !list->is_array()) return planned;
    for (std::size_t number = 0; number < list->size(); ++number) {
        const Json& instance = (*list)[number];
        const Json* file = sceneMember(instance, "file");
        if (file == nullptr || !file->is_string() || leftOut(instance)) continue;
        const Json* visible = sceneMember(instance, "visible");
        bool keep = false;
        if (visible != nullptr && visible->is_object() && present(sceneMember(*visible, "user"))) {
            // The property's current value is not consulted, so the effect stays planned while it
            // is switched off.
            keep = true;
        } else if (graph->scriptsApply && (allEffects || WESceneGraph::isScripted(visible))) {
            // allEffects matters only when scripts apply; it then keeps even effects with a plain
            // false.
            keep = true;
        } else {
            // Only a value that reads as false drops the effect; a missing or unreadable one
            // counts as visible.
            keep = values.boolean(visible).value_or(true);
        }
        if (keep) planned.emplace_back(static_cast<std::int64_t>(number), instance);
    }
    return planned;
}

// One scripted constant in any pass leaves out the whole effect. Once scripts apply, nothing is
// left out.
std::optional<std::string> LayerPlan::leftOut(const Json& instance) const {
    if (graph->scriptsApply) return std::nullopt;
    const Json* passes = sceneMember(instance, "passes");
    if (passes == nullptr || !passes->is_array()) return std::nullopt;
    for (const auto& pass : *passes) {
        const Json* constants = sceneMember(pass, "constantshadervalues");
        if (constants == nullptr || !constants->is_object()) continue;
        for (const auto& [key, value] : constants->items()) {
            if (value.is_object() && present(sceneMember(value, "script"))) {
                return "a script sets its constants (scripts don't run)";
            }
        }
    }
    return std::nullopt;
}

// Visibility is not looked at here, so a hidden effect with a scripted constant is listed too. An
// effect without a usable "file" is listed with an empty folder.
std::vector<std::pair<std::string, std::string>> LayerPlan::effectsLeftOut(const WESceneGraph::Object& object) const {
    std::vector<std::pair<std::string, std::string>> left;
    const Json* list = sceneMember(object.json, "effects");
    if (list == nullptr || !list->is_array()) return left;
    for (const auto& instance : *list) {
        if (!instance.is_object()) continue;
        auto reason = leftOut(instance);
        if (!reason) continue;
        const Json* file = sceneMember(instance, "file");
        left.emplace_back(file != nullptr && file->is_string() ? folder(file->get_ref<const std::string&>()) : "",
                          std::move(*reason));
    }
    return left;
}

std::optional<std::int64_t> LayerPlan::compositeID(std::string_view name) {
    // compositePrefix is written in lower case, so the name has to be lowercased before the
    // comparison.
    const std::string lowered = platform::asciiLowercased(name);
    if (!lowered.starts_with(compositePrefix)) return std::nullopt;
    std::string_view rest = std::string_view(lowered).substr(compositePrefix.size());
    // Only the last underscore is cut: "12_fbo" becomes "12" and parses, but "12_a_b" becomes
    // "12_a" and is refused below.
    if (const auto underscore = rest.rfind('_'); underscore != std::string_view::npos) {
        rest = rest.substr(0, underscore);
    }
    if (rest.empty()) return std::nullopt;
    std::string_view digits = rest;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t id = 0;
    // from_chars accepts a leading minus but no plus, so the sign is taken off and only a minus is
    // put back.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), id);
    // The end check refuses trailing characters, as in "1x"; the error check refuses ids that do
    // not fit in 64 bits.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return id;
}

std::string LayerPlan::folder(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    return std::string(path.substr(0, slash));
}

}  // namespace vorlith
