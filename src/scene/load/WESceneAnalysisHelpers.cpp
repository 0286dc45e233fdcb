// Pure helpers of the load's analysis, also used again when the plan grows, and the JSON
// texts the engine hands to scripts.

#include "scene/engine/WESceneEngineCore.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vorlith {

namespace {

// Whether every number in the tree is finite; walked without recursion.
bool allFinite(const nlohmann::json& root) {
    // The pointers reach into root, which has to stay unchanged during the walk. Deep nesting
    // costs heap here, not call stack.
    std::vector<const nlohmann::json*> pending = {&root};
    while (!pending.empty()) {
        const nlohmann::json* value = pending.back();
        pending.pop_back();
        if (value->is_number_float() && !std::isfinite(value->get<double>())) return false;
        if (value->is_structured()) {
            for (const auto& child : *value) pending.push_back(&child);
        }
    }
    return true;
}

// The visitor needs an overload that accepts each kind, so a new kind in WEProperty has to be
// given its name here. An unsupported kind reports the type text it carries.
std::string propertyType(const WEProperty::Kind& kind) {
    struct Name {
        std::string operator()(const WEProperty::Slider&) const { return "slider"; }
        std::string operator()(const WEProperty::Combo&) const { return "combo"; }
        std::string operator()(const WEProperty::Unsupported& unsupported) const { return unsupported.type; }
        std::string operator()(const WEProperty::Color&) const { return "color"; }
        std::string operator()(const WEProperty::Bool&) const { return "bool"; }
        std::string operator()(const WEProperty::TextInput&) const { return "textinput"; }
        std::string operator()(const WEProperty::Label&) const { return "text"; }
    };
    return std::visit(Name{}, kind);
}

}  // namespace

// Lines keep the order of their first arrival; a repeat, or a line that comes once maxNotes is
// reached, is dropped silently.
void WESceneEngineCore::note(const std::string& line) {
    auto& lines = r_.diagnostics;
    if (lines.size() >= maxNotes || std::find(lines.begin(), lines.end(), line) != lines.end()) return;
    lines.push_back(line);
}

// Gives compact text, or an empty object for anything that is not an object or has no JSON form.
// Finiteness has to be checked beforehand, because dump writes NaN and infinity as null without
// raising an error.
std::string WESceneEngineCore::json(const nlohmann::json& object) {
    if (!object.is_object() || !allFinite(object)) return "{}";
    std::string text;
    try {
        text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return "{}";  // text that is not UTF-8 has no JSON form
    }
    // Outside strings JSON text holds no slash, so every slash is one inside a string.
    std::string escaped;
    // A lower bound, since each slash adds one character: a/b becomes a\/b.
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Adds the descendants in a single pass, which works because parentFirst lists a parent ahead of
// its children. The set is taken by value, so the additions stay local. If 2 is a child of 0 and 1
// a child of 2, attaching 0 gives 0, 2, 1. An object that parentFirst leaves out is not returned,
// even when it is in the set.
std::vector<std::int64_t> WESceneEngineCore::attachedOrder(const WESceneGraph& graph, std::set<std::int64_t> attached) {
    std::vector<std::int64_t> order;
    for (const std::int64_t object : graph.parentFirst) {
        if (attached.contains(object)) {
            order.push_back(object);
            continue;
        }
        const auto& chain = graph.ancestors[static_cast<std::size_t>(object)];
        // The front of the chain is the direct parent. Testing it alone is enough: an attached
        // ancestor farther up has already brought that parent into the set.
        if (chain && !chain->empty() && attached.contains(chain->front())) {
            attached.insert(object);
            order.push_back(object);
        }
    }
    return order;
}

// The result has one list per draw at the draw's index, empty where nothing is animated, and each
// list follows the order of the uniform names. The limit counts entries handed out, so a value
// shared by two draws counts twice.
std::vector<std::vector<std::pair<std::string, WESceneTimeline>>> WESceneEngineCore::constantTimelines(
    const std::vector<WESceneDraw>& draws) {
    std::vector<std::vector<std::pair<std::string, WESceneTimeline>>> result(draws.size());
    // One look per parsed value, however many draws share it.
    std::unordered_map<const nlohmann::json*, std::optional<WESceneTimeline>> memo;
    std::int64_t made = 0;
    for (std::size_t i = 0; i < draws.size(); ++i) {
        const WESceneDraw& draw = draws[i];
        for (const std::string& name : draw.uniformNames()) {
            if (made >= maxConstantTimelines || draw.constants.empty()) continue;
            const auto constant = draw.constants.find(name);
            if (constant == draw.constants.end() || !constant->second) continue;
            const nlohmann::json* value = constant->second.get();
            auto found = memo.find(value);
            // A value that makes no timeline is remembered too, so it is not parsed again for the
            // next draw. The address can serve as the key because the draws hold their values
            // throughout the call.
            if (found == memo.end()) {
                std::optional<WESceneTimeline> timeline;
                if (value->is_object() && !WESceneGraph::isScripted(value)) {
                    // The component count follows the value's own numbers, or is one if none are
                    // read. A value of "1 2" with c0 alone therefore gives no timeline.
                    const auto numbers = WESceneValues::numbers(
                        sceneMember(*value, "value") ? std::optional<nlohmann::json>(*sceneMember(*value, "value"))
                                                     : std::nullopt);
                    timeline = WESceneTimeline::make(*value, numbers ? numbers->size() : 1);
                }
                found = memo.emplace(value, std::move(timeline)).first;
            }
            if (found->second) {
                result[i].emplace_back(name, *found->second);
                ++made;
            }
        }
    }
    return result;
}

// Tells for each layer whether a referenced layer lies among its members at some depth; its own
// flag does not count. The states are shared by the walks from all roots, so a finished layer is
// not walked twice.
std::vector<bool> WESceneEngineCore::holdsReferenced(const std::vector<WESceneLayer>& layers) {
    // 0 unknown, 1 being walked, 2 false, 3 true. Walked depth first without recursion; a
    // layer met again while it is being walked (a plan that nests a layer in itself) adds
    // nothing.
    std::vector<std::uint8_t> state(layers.size(), 0);
    const auto layerOf = [&](const WESceneStep& step) -> std::optional<std::size_t> {
        const auto* member = std::get_if<WESceneLayerStep>(&step);
        // Steps that are not layers, and layer numbers outside the list, count as no member, which
        // keeps the indexing below in bounds.
        if (member == nullptr || member->layer < 0 || static_cast<std::size_t>(member->layer) >= layers.size()) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(member->layer);
    };
    for (std::size_t root = 0; root < layers.size(); ++root) {
        if (state[root] != 0) continue;
        std::vector<std::pair<std::size_t, std::size_t>> stack = {{root, 0}};  // (layer, next member)
        state[root] = 1;
        bool found = false;
        while (!stack.empty()) {
            auto& [layer, next] = stack.back();
            const auto& members = layers[layer].members;
            bool descended = false;
            while (next < members.size() && !found) {
                const auto member = layerOf(members[next++]);
                if (!member) continue;
                if (layers[*member].referenced || state[*member] == 3) {
                    found = true;
                } else if (state[*member] == 0) {
                    state[*member] = 1;
                    // Growing the stack can invalidate layer and next, which refer into its last
                    // element, so the loop is left at once and the new top is read afresh. next
                    // has already moved on, so the walk later resumes behind this member.
                    stack.emplace_back(*member, 0);
                    descended = true;
                    break;
                }
            }
            if (descended) continue;
            // Every layer on the stack holds the one below it, so a find holds for all.
            state[layer] = found ? 3 : 2;
            stack.pop_back();
        }
    }
    std::vector<bool> result(layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) result[i] = state[i] == 3;
    return result;
}

// Without ids the whole project is listed; with them, an id that no property has adds nothing.
std::string WESceneEngineCore::userPropertiesJSON(const std::optional<std::set<std::string>>& ids) const {
    nlohmann::json object = nlohmann::json::object();
    for (const WEProperty& property : r_.projectProperties) {
        if (ids && !ids->contains(property.id)) continue;
        // Starts as null and stays null for a property without a current value; a label without
        // one gets false instead.
        nlohmann::json value;
        if (std::holds_alternative<WEProperty::Label>(property.kind)) {
            const auto found = r_.labelValues.find(property.id);
            value = found != r_.labelValues.end() ? found->second : nlohmann::json(false);
        } else if (const auto found = r_.values.user.find(property.id); found != r_.values.user.end()) {
            value = found->second.toJSON();
        }
        object[property.id] = {{"type", propertyType(property.kind)}, {"value", value}};
    }
    // One value without a JSON form empties the whole text, because json judges the object as a
    // unit.
    return json(object);
}

}  // namespace vorlith
