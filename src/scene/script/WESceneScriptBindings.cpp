// The scene's scripted properties, found once at load. Members are walked in the byte
// order of their keys (the order nlohmann::json keeps them in), which fixes the order of
// the bindings and so of the sources and slots made from them.

#include "scene/graph/WESceneGraph.h"
#include "scene/script/WESceneScripts.h"

#include <array>
#include <string_view>
#include <unordered_map>

namespace vorlith {

namespace {

using PathComponent = WESceneScriptBinding::PathComponent;
using ValueType = WESceneScriptBinding::ValueType;

// Counted from the member value first handed to walk, which is depth 0, so a script at depth 8 is
// found and one at depth 9 is not.
constexpr int maxDepth = 8;
// Array elements from index 1024 on are passed over without a diagnostic.
constexpr std::size_t maxElements = 1024;
// Depths 0 to 15 each open one wrapper, so the seventeenth nested one is handed back unopened.
constexpr int maxResolveDepth = 15;

// A JSON object carrying a "script" text.
bool carriesScript(const nlohmann::json& value) {
    const auto* script = sceneMember(value, "script");
    return script != nullptr && script->is_string();
}

// One scripted value before any limit is applied. The pointer looks into the scene's or a graph
// object's JSON, so both must stay alive and unchanged while it is used. An object of -1 marks a
// member of "general".
struct Found {
    std::int64_t object = -1;
    std::vector<PathComponent> path;
    const nlohmann::json* json = nullptr;
};

// Searches depth first with one shared path: a component is pushed before each descent and popped
// after it, so the path is the same on return as on entry and a hit stores its own copy.
void walk(const nlohmann::json& value, std::vector<PathComponent>& path, std::int64_t object, int depth,
          std::vector<Found>& found) {
    if (depth > maxDepth) return;
    if (value.is_object()) {
        if (carriesScript(value)) {
            found.push_back({object, path, &value});
            // A scripted value is a leaf: a script inside its own "scriptproperties" makes no
            // binding.
            return;
        }
        for (const auto& [key, member] : value.items()) {
            path.emplace_back(key);
            walk(member, path, object, depth + 1, found);
            path.pop_back();
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size() && i < maxElements; ++i) {
            // Kept as a number, so that type can tell an array index from a key made of digits.
            path.emplace_back(static_cast<std::int64_t>(i));
            walk(value[i], path, object, depth + 1, found);
            path.pop_back();
        }
    }
}

// Unwraps a property to a plain value. A user value that exists wins; otherwise the "value" member
// is resolved in turn, and null comes out if there is none. A user name goes into keys before its
// lookup, so names without a value are kept too.
nlohmann::json resolveProperty(const nlohmann::json* value, int depth, const WESceneValues& values,
                               std::set<std::string>& keys) {
    if (value == nullptr) return nullptr;
    const auto* user = sceneMember(*value, "user");
    const auto* given = sceneMember(*value, "value");
    if ((user == nullptr && given == nullptr) || depth > maxResolveDepth) return *value;
    if (user != nullptr && user->is_string()) {
        const std::string& name = user->get_ref<const std::string&>();
        keys.insert(name);
        if (const auto found = values.user.find(name); found != values.user.end()) return found->second.toJSON();
    } else if (const auto* name = user ? sceneMember(*user, "name") : nullptr; name != nullptr && name->is_string()) {
        // This form yields a boolean, not the user value itself: with condition "on", a user value
        // "on" gives true and "off" gives false. A condition that is absent or has no text gives
        // false.
        keys.insert(name->get<std::string>());
        if (const auto found = values.user.find(name->get<std::string>()); found != values.user.end()) {
            const auto* condition = sceneMember(*user, "condition");
            const auto wanted = condition ? WESceneValues::text(*condition) : std::nullopt;
            const auto have = WESceneValues::text(found->second.toJSON());
            return wanted.has_value() && have == wanted;
        }
    }
    return resolveProperty(given, depth + 1, values, keys);
}

}  // namespace

std::string WESceneScriptBinding::pathText() const {
    std::string text;
    for (const PathComponent& component : path) {
        if (!text.empty()) text += '.';
        if (const auto* key = std::get_if<std::string>(&component))
            text += *key;
        else
            text += std::to_string(std::get<std::int64_t>(component));
    }
    return text;
}

std::string WESceneScriptBindings::label(const std::string& name, const std::optional<std::int64_t>& id) {
    return (name.empty() ? "?" : name) + " (id " + (id ? std::to_string(*id) : "?") + ")";
}

// Decides from the path alone, without looking at the value. The first check that applies wins, so
// one key can differ by place: color is a vec3 on an object but a number under instanceoverride.
ValueType WESceneScriptBindings::type(const std::vector<PathComponent>& path) {
    const auto isKey = [](const PathComponent& component, std::string_view key) {
        const auto* text = std::get_if<std::string>(&component);
        return text != nullptr && *text == key;
    };
    if (path.empty()) return ValueType::number;
    // Comes before the lookup by key, so a shader constant called color or visible is still a
    // constant.
    if (path.size() >= 3 && isKey(path.front(), "effects")) {
        for (const PathComponent& component : path)
            if (isKey(component, "constantshadervalues")) return ValueType::constant;
    }
    // Must stay ahead of the std::get<std::string> below, which would throw on a path ending in an
    // index.
    if (std::holds_alternative<std::int64_t>(path.back())) return ValueType::number;
    if (isKey(path.front(), "instanceoverride")) return ValueType::number;
    // Matched on the whole key: bloom is a boolean, while bloomstrength falls through to number.
    static const std::array<std::pair<std::string_view, ValueType>, 23> byKey = {{
        {"text", ValueType::string},
        {"font", ValueType::string},
        {"horizontalalign", ValueType::string},
        {"verticalalign", ValueType::string},
        {"anchor", ValueType::string},
        {"name", ValueType::string},
        {"alignment", ValueType::string},
        {"visible", ValueType::boolean},
        {"solid", ValueType::boolean},
        {"perspective", ValueType::boolean},
        {"opaquebackground", ValueType::boolean},
        {"limitrows", ValueType::boolean},
        {"limitwidth", ValueType::boolean},
        {"limituseellipsis", ValueType::boolean},
        {"blockalign", ValueType::boolean},
        {"bloom", ValueType::boolean},
        {"origin", ValueType::vec3},
        {"scale", ValueType::vec3},
        {"color", ValueType::vec3},
        {"backgroundcolor", ValueType::vec3},
        {"clearcolor", ValueType::vec3},
        {"angles", ValueType::degrees},
        {"parallaxDepth", ValueType::vec2},
    }};
    const std::string& last = std::get<std::string>(path.back());
    for (const auto& [key, type] : byKey)
        if (last == key) return type;
    if (last == "padding" || last == "spacing" || last == "size") return ValueType::vec2;
    return ValueType::number;
}

// Gathers the scripted values first, "general" before the objects, then admits them in that order
// under the limits. A refused value is skipped and the rest go on, so earlier ones have first
// claim on the budget.
WESceneScriptBindings::WESceneScriptBindings(const nlohmann::json& scene, const WESceneGraph& graph) {
    std::vector<Found> found;
    if (const auto* general = sceneMember(scene, "general"); general != nullptr && general->is_object()) {
        for (const auto& [key, member] : general->items())
            if (carriesScript(member)) found.push_back({-1, {key}, &member});
    }
    for (const auto& object : graph.objects) {
        if (!object.json.is_object()) continue;
        for (const auto& [key, member] : object.json.items()) {
            // Only these two members are searched in depth; any other must carry the script
            // itself, so one nested inside "text" is not found.
            if (key == "effects" || key == "instanceoverride") {
                std::vector<PathComponent> path{key};
                walk(member, path, object.index, 0, found);
            } else if (carriesScript(member)) {
                found.push_back({object.index, {key}, &member});
            }
        }
    }

    std::unordered_map<std::string, std::int64_t> sourceIndex;
    std::size_t totalBytes = 0;
    std::size_t overBindings = 0;
    for (Found& entry : found) {
        // Relies on carriesScript having accepted the value: the const operator[] needs the key to
        // exist, and get_ref throws on anything but a string.
        const std::string& source = (*entry.json)["script"].get_ref<const std::string&>();
        WESceneScriptBinding binding;
        binding.object = entry.object;
        binding.path = std::move(entry.path);
        const std::string path = binding.pathText();
        std::string label = "general ";
        if (entry.object >= 0) {
            const auto& object = graph.objects[static_cast<std::size_t>(entry.object)];
            label = WESceneScriptBindings::label(object.name, object.id) + " ";
        }
        // Checked before the source is looked at, so a binding past the limit adds no source and
        // no line of its own.
        if (bindings.size() >= maxBindings) {
            ++overBindings;
            continue;
        }
        // A text already taken is shared and skips the size checks, so it is admitted even when
        // the budget is used up. A refused text is not remembered, so each further use is judged
        // again.
        if (const auto known = sourceIndex.find(source); known != sourceIndex.end()) {
            binding.source = known->second;
        } else if (source.size() > maxSourceBytes) {
            diagnostics.push_back(label + path + ": script left out: " + std::to_string(source.size() / 1024) +
                                  " KB, over 2 MB");
            continue;
        } else if (sources.size() >= maxSources || totalBytes + source.size() > maxTotalBytes) {
            diagnostics.push_back(label + path +
                                  ": script left out: the scene's scripts are over 1024 sources or 8 MB");
            continue;
        } else {
            binding.source = static_cast<std::int64_t>(sources.size());
            sourceIndex.emplace(source, binding.source);
            sources.push_back(source);
            totalBytes += source.size();
        }
        // Given only on admission, so refused values leave no gaps and the index equals the
        // position in bindings.
        binding.index = static_cast<std::int64_t>(bindings.size());
        binding.property = path;
        binding.type = type(binding.path);
        binding.json = *entry.json;
        if (const auto* properties = sceneMember(binding.json, "scriptproperties"))
            binding.scriptProperties = *properties;
        bindings.push_back(std::move(binding));
    }
    if (overBindings > 0) diagnostics.push_back(std::to_string(overBindings) + " script bindings left out: over 2048");
}

// Resolves each property from depth 0 and gathers the user names met in all of them into one set.
// Both results are empty when the script properties are not an object.
std::pair<std::map<std::string, nlohmann::json>, std::set<std::string>> WESceneScriptBindings::scriptProperties(
    const WESceneScriptBinding& binding, const WESceneValues& values) {
    std::map<std::string, nlohmann::json> properties;
    std::set<std::string> keys;
    if (!binding.scriptProperties.is_object()) return {properties, keys};
    for (const auto& [key, value] : binding.scriptProperties.items())
        properties.emplace(key, resolveProperty(&value, 0, values, keys));
    return {properties, keys};
}

}  // namespace vorlith
