/*
 * Collects the scripts attached to members of the objects' JSON, making one binding per scripted
 * member and storing each distinct source text once. Bindings refer to sources by index, so both
 * lists must keep their order. `scriptProperties` later turns one binding's stored properties into
 * values and names the user properties they refer to.
 */
#include "scene/WESceneGraph.h"
#include "scene/WESceneScripts.h"

namespace vorlith {

WESceneScriptBindings::WESceneScriptBindings(const nlohmann::json&, const WESceneGraph& graph) {
    std::map<std::string, std::int64_t> sourceIndex;
    for (const auto& object : graph.objects) {
        for (const auto& [key, member] : object.json.items()) {
            const auto* script = sceneMember(member, "script");
            if (script == nullptr || !script->is_string()) continue;
            const std::string& source = script->get_ref<const std::string&>();
            // A source already seen keeps its first index, so sources A, B, A give 0, 1, 0. The
            // size is taken before the push, which makes it the new entry's position.
            auto [found, added] = sourceIndex.emplace(source, static_cast<std::int64_t>(sources.size()));
            if (added) sources.push_back(source);
            WESceneScriptBinding binding;
            binding.index = static_cast<std::int64_t>(bindings.size());
            binding.object = object.index;
            binding.property = key;
            binding.source = found->second;
            if (const auto* properties = sceneMember(member, "scriptproperties");
                properties && properties->is_object()) {
                binding.scriptProperties = *properties;
            }
            bindings.push_back(std::move(binding));
        }
    }
}

std::pair<std::map<std::string, nlohmann::json>, std::set<std::string>> WESceneScriptBindings::scriptProperties(
    const WESceneScriptBinding& binding, const WESceneValues& values) {
    std::map<std::string, nlohmann::json> properties;
    std::set<std::string> keys;
    if (!binding.scriptProperties.is_object()) return {properties, keys};
    for (const auto& [key, value] : binding.scriptProperties.items()) {
        // The user key is recorded even when the value below does not resolve and is left out.
        if (const auto* user = sceneMember(value, "user"); user != nullptr && user->is_string()) {
            keys.insert(user->get<std::string>());
        }
        if (auto resolved = values.resolve(&value)) properties.emplace(key, std::move(*resolved));
    }
    return {properties, keys};
}

}  // namespace vorlith
