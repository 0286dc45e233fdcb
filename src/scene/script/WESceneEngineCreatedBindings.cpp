// The scripts of layers that scripts make: bound like the scene's own, to the new layer's
// slots or to properties the host sets by name, under the scene's source and binding
// budgets. Scripts inside the new layer's effects or particle overrides are reported, not run.

#include "scene/engine/WESceneEngineCore.h"

#include <algorithm>

namespace vorlith {

namespace {

// The value passed in is depth 0, so eight levels are searched, 0 to 7; a script below that counts
// as absent.
constexpr int maxScriptDepth = 7;
constexpr std::size_t maxScriptElements = 1024;

// The pointer leads into the given value and holds only while that value lives unchanged. A script
// member that isn't text gives null, as if there were none.
const std::string* scriptText(const nlohmann::json& value) {
    const auto* script = sceneMember(value, "script");
    return script != nullptr && script->is_string() ? &script->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Depth-first search that ends at the first script text. Objects are searched through their
// members, arrays through their first 1024 elements.
bool WESceneEngineCore::holdsScript(const nlohmann::json& value, int depth) {
    if (depth > maxScriptDepth) return false;
    if (value.is_object()) {
        if (scriptText(value)) return true;
        return std::any_of(value.begin(), value.end(),
                           [&](const nlohmann::json& member) { return holdsScript(member, depth + 1); });
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size() && i < maxScriptElements; ++i)
            if (holdsScript(value[i], depth + 1)) return true;
    }
    return false;
}

// Takes each scripted member through the same gates: a target, a source number, room for the
// binding. A member that fails one is named in a single note at the end and the others go on.
// createLayer calls this last, since it needs the object in the graph and its live slots assigned.
void WESceneEngineCore::bindConfiguration(std::int64_t layer,
                                          const std::vector<std::pair<std::string, nlohmann::json>>& scripted,
                                          bool nested) {
    if (scripted.empty() && !nested) return;
    auto& interaction = r_.interaction;
    // Filled once, at the first call that has work, from the scene's own bindings. A text used by
    // several bindings adds its bytes once, since only the first emplace succeeds.
    if (!interaction.sourceIndex) {
        interaction.sourceIndex.emplace();
        for (const WESceneScriptBinding& binding : r_.scriptBindings) {
            const std::string* text = scriptText(binding.json);
            if (text && interaction.sourceIndex->emplace(*text, binding.source).second)
                interaction.sourceBytes += static_cast<std::int64_t>(text->size());
        }
    }
    std::vector<std::string> refused;
    if (nested) refused.push_back("effects or particle overrides");

    const WESceneGraph::Object* object =
        r_.graph && layer >= 0 && static_cast<std::size_t>(layer) < r_.graph->objects.size()
            ? &r_.graph->objects[static_cast<std::size_t>(layer)]
            : nullptr;
    const bool textLayer = object && object->kind == WESceneGraph::Kind::text;
    std::vector<std::pair<std::string, nlohmann::json>> members = scripted;
    // Binding numbers follow key order, not the order of the argument: wobble, text, origin are
    // taken as origin, text, wobble.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [key, json] : members) {
        const std::string* source = scriptText(json);
        if (!json.is_object() || !source) continue;
        WESceneScriptBinding binding;
        binding.object = layer;
        binding.path = {key};
        binding.property = key;
        binding.type = WESceneScriptBindings::type(binding.path);
        binding.json = json;

        WESceneScripts::Binding record;
        // The number is the place this binding takes in scriptBindings. A refused member adds
        // nothing there, so the next member gets the same number.
        record.index = static_cast<std::int64_t>(r_.scriptBindings.size());
        record.object = layer;
        const bool named =
            key == "text" || key == "font" || key == "horizontalalign" || key == "verticalalign" || key == "anchor";
        if (textLayer && named) {
            record.prop = key;
        } else if (key == "name" || key == "alignment") {
            record.prop = key;
        } else if (binding.type != WESceneScriptBinding::ValueType::string) {
            // A property that isn't a string needs a slot to write to. This is tested before the
            // source is registered, so a refusal here uses none of the source budget.
            const auto slot = r_.live.slot(layer, key);
            if (!slot) {
                refused.push_back(key);
                continue;
            }
            record.slot = *slot;
        }

        if (const auto known = interaction.sourceIndex->find(*source); known != interaction.sourceIndex->end()) {
            record.source = known->second;
        } else {
            const auto n = static_cast<std::int64_t>(source->size());
            // New sources are numbered after those with an output and those still waiting: with 1
            // output and 2 waiting the next is 3. The number must match the order in
            // createdSources.
            const auto handed = static_cast<std::int64_t>(r_.scriptOutputs.size());
            const auto waiting = static_cast<std::int64_t>(interaction.createdSources.size());
            if (handed + waiting > static_cast<std::int64_t>(WESceneScriptBindings::maxSources) - 1 ||
                interaction.sourceBytes + n > static_cast<std::int64_t>(WESceneScriptBindings::maxTotalBytes)) {
                refused.push_back(key);
                continue;
            }
            interaction.createdSources.push_back(*source);
            interaction.sourceIndex->emplace(*source, handed + waiting);
            interaction.sourceBytes += n;
            record.source = handed + waiting;
        }
        if (r_.scriptBindings.size() > WESceneScriptBindings::maxBindings - 1) {
            refused.push_back(key);  // a source registered above stays registered
            continue;
        }

        binding.source = record.source;
        if (const auto* properties = sceneMember(json, "scriptproperties")) binding.scriptProperties = *properties;
        auto [properties, keys] = WESceneScriptBindings::scriptProperties(binding, r_.values);
        record.userKeys = std::move(keys);
        // Only a configuration with this member sets the text, be it an empty object; otherwise
        // the record keeps its default.
        if (json.contains("scriptproperties")) {
            nlohmann::json text = nlohmann::json::object();
            for (auto& [name, value] : properties) text[name] = std::move(value);
            record.scriptProperties = WESceneEngineCore::json(text);
        }
        binding.index = record.index;
        r_.scriptBindings.push_back(std::move(binding));
        // The layout takes its copy before the record is moved away on the next line.
        r_.scriptLayout.bindings.push_back(record);
        interaction.createdBindings.push_back(std::move(record));
    }

    if (refused.empty()) return;
    std::string joined;
    for (const std::string& name : refused) joined += (joined.empty() ? "" : ", ") + name;
    note(WESceneScriptBindings::label(object ? object->name : std::string(), object ? object->id : std::nullopt) +
         ": the scripts on " + joined + " of a layer made by a script don't run");
}

}  // namespace vorlith
