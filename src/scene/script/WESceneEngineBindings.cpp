// What follows a change of the set of script bindings: whether the scripts read the
// pointer, and the start of the bindings of layers scripts made.

#include "scene/engine/WESceneEngineCore.h"

#include <utility>

namespace vorlith {

void WESceneEngineCore::bindingsChanged() {
    const auto& host = r_.scripts;
    if (!host) return;
    bool found = false;
    if (!host->isOff && !host->released) {
        for (const WESceneScripts::Binding& binding : r_.scriptLayout.bindings) {
            if (!host->bindings.contains(binding.index) || host->failed.contains(binding.index) ||
                host->retired.contains(binding.index)) {
                continue;
            }
            if (binding.source < 0 || static_cast<std::size_t>(binding.source) >= r_.scriptOutputs.size()) continue;
            const auto* output =
                std::get_if<WEScriptTransform::Output>(&r_.scriptOutputs[static_cast<std::size_t>(binding.source)]);
            if (output != nullptr && output->mentionsInput) {
                found = true;
                break;
            }
        }
    }
    r_.scriptsReadPointer = found;
    // By default the cursor's and the animation events' preparation.
    services_.bindingsChanged(*this);
}

void WESceneEngineCore::startCreatedBindings() {
    auto& interaction = r_.interaction;
    const std::shared_ptr<WESceneScripts> host = r_.scripts;
    const double time = r_.scriptTime.value_or(0);
    if (interaction.startingBindings || !host || host->isOff || host->released ||
        (host->pausedUntil && *host->pausedUntil > time)) {
        return;
    }
    interaction.startingBindings = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{interaction.startingBindings};

    std::vector<WESceneScripts::Binding> bindings;
    // A layer destroyed before its bindings started never starts them.
    for (WESceneScripts::Binding& binding : std::exchange(interaction.createdBindings, {}))
        if (!interaction.destroyed.contains(binding.object)) bindings.push_back(std::move(binding));
    const std::vector<std::string> sources = interaction.createdSources;
    const WESceneScripts::Inputs inputs = scriptInputs(time, r_.scriptFrametime, r_.scriptOutput);
    std::vector<ScriptOutput> outputs = host->addBindings(bindings, sources, inputs);
    // Bindings find their source by its position: one output per source, whatever the host gave.
    outputs.resize(sources.size(), WESceneScriptsUnavailable("the script host gave no output for it"));
    r_.scriptOutputs.insert(r_.scriptOutputs.end(), outputs.begin(), outputs.end());
    const auto taken = std::min(sources.size(), interaction.createdSources.size());
    interaction.createdSources.erase(interaction.createdSources.begin(),
                                     interaction.createdSources.begin() + static_cast<std::ptrdiff_t>(taken));

    bindingsChanged();
    const Dependence dependence = dependencies();
    r_.timeOtherwise = dependence.time;
    r_.dependsOnPointer = dependence.pointer;
    takeScriptChanges();
}

}  // namespace vorlith
