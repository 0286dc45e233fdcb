// New user-property values reaching a playing scene: camera, states, bloom, puppets,
// particles, texts, sounds and scripts, each recomputed from the values laid over the
// project's defaults.

#include "platform/base/Text.h"
#include "scene/engine/WESceneEngineCore.h"

#include <limits>

namespace vorlith {

namespace {

// The scripts may take this long for one call made here.
constexpr double scriptCallLimit = 0.05;

std::set<std::string> changedIDs(const std::map<std::string, WEValue>& before,
                                 const std::map<std::string, WEValue>& after) {
    std::set<std::string> changed;
    for (const auto& [id, value] : before) {
        const auto found = after.find(id);
        if (found == after.end() || !(found->second == value)) changed.insert(id);  // NaN never equals
    }
    for (const auto& [id, value] : after) {
        if (!before.contains(id)) changed.insert(id);
    }
    return changed;
}

}  // namespace

std::optional<std::string> WESceneEngineCore::shownText(const WESceneTextObject& text) const {
    if (text.followsLayer) return std::nullopt;
    // A scripted text shows what its binding writes only while that binding runs: one that
    // failed (or a host that is gone) leaves the text empty rather than frozen mid-update.
    if (text.scripted) {
        const auto binding = r_.textBinding.find(text.object);
        const auto& host = r_.scripts;
        if (binding == r_.textBinding.end() || !host || !host->bindings.contains(binding->second) ||
            host->failed.contains(binding->second) || host->retired.contains(binding->second)) {
            return std::nullopt;
        }
    }
    const auto set = r_.live.values.find({text.object, "text"});
    const auto shown = set != r_.live.values.end() ? set->second : baseText(text);
    if (const auto* string = std::get_if<std::string>(&shown)) return *string;
    return std::nullopt;
}

WESceneLive::Value WESceneEngineCore::baseText(const WESceneTextObject& text) const {
    const auto& json = r_.graph->objects[static_cast<std::size_t>(text.object)].json;
    const auto resolved = WESceneDrawBuilder::text(sceneMember(json, "text"), r_.values, r_.labels);
    return resolved ? WESceneLive::Value(*resolved) : WESceneLive::Value();
}

void WESceneEngineCore::callScripts(const std::string& entry, const nlohmann::json& arguments) {
    const auto& host = r_.scripts;
    if (!host || host->isOff || host->released) return;
    WESceneScripts::Budget budget{std::numeric_limits<double>::infinity(), scriptCallLimit};
    host->apply(host->callHost(entry, arguments, std::nullopt, budget));
}

void WESceneEngineCore::setUserProperties(const std::map<std::string, WEValue>& properties) {
    const WESceneGraph& graph = *r_.graph;

    // 1. Texts as they read before.
    std::vector<WESceneLive::Value> textsBefore;
    textsBefore.reserve(r_.texts.size());
    for (const auto& text : r_.texts) textsBefore.push_back(baseText(*text));

    // 2. Every call starts from the defaults: an id the map leaves out goes back to its default.
    const WESceneValues old = r_.values;
    r_.values.user = r_.defaults;
    for (const auto& [id, value] : properties) r_.values.user.insert_or_assign(id, value);

    // 3. Camera.
    r_.camera = graph.camera(r_.values);

    // 4. States and bloom.
    if (graph.scriptsApply) {
        for (const std::int64_t k : r_.live.reseed(r_.values)) {
            writeScriptSlot(k);
            slotChanged(k);
        }
        hideDestroyed();
        applyLive();
        r_.base = graph.states(r_.own);
        r_.ownChanged.clear();
    } else {
        r_.base = graph.states(r_.values);
        r_.bloomOn = graph.bloomOn(r_.values);
    }

    // 5. The next frame recomputes the focus and every uniform.
    r_.states = r_.base;
    r_.statesFocus.reset();
    r_.uniformsSize.reset();

    // 6. Puppets.
    for (const auto& puppet : r_.puppets) {
        for (std::size_t layer = 0; layer < puppet->layers.size(); ++layer)
            services_.refreshPuppetLayer(*puppet, layer, r_.values);
    }
    if (!r_.puppets.empty()) (void)posePuppets(r_.lastTime.value_or(0));

    // 7. Particles: running ones keep going with new overrides; newly shown ones start.
    for (std::size_t i = 0; i < r_.particles.size(); ++i) {
        WESceneParticleSystem& ps = *r_.particles[i];
        const auto& json = graph.objects[static_cast<std::size_t>(ps.object)].json;
        ps.overrides = WESceneDrawBuilder::particleOverrides(
            sceneMember(json, "instanceoverride"), r_.values,
            graph.scriptsApply ? liveOverride(ps.object) : WESceneDrawBuilder::LiveOverride());
        if (ps.simulation) ps.simulation->overrides = ps.overrides;
        if (objectVisible(ps.object) && !ps.simulation) {
            // Bounded by the shared particle budget, not by a cancellation.
            start(static_cast<std::int64_t>(i), [] { return true; });
        }
    }

    // 8. Texts.
    for (std::size_t j = 0; j < r_.texts.size(); ++j) {
        WESceneTextObject& text = *r_.texts[j];
        const auto& json = graph.objects[static_cast<std::size_t>(text.object)].json;
        if (!graph.scriptsApply) {
            text.style = WESceneDrawBuilder::textStyle(json, r_.values, text.style.padded);
            const auto anchor = r_.values.resolve(sceneMember(json, "anchor"));
            text.anchor =
                anchor && anchor->is_string() ? platform::asciiLowercased(anchor->get<std::string>()) : "none";
        } else {
            for (const char* key : WESceneScriptLayout::textStrings) {
                const auto now = r_.values.resolve(sceneMember(json, key));
                if (!now || !now->is_string()) continue;
                const auto before = old.resolve(sceneMember(json, key));
                if (before && before->is_string() && *before == *now) continue;
                const std::string value = now->get<std::string>();
                r_.textStrings[text.object][key] = value;
                callScripts("setString", nlohmann::json::array({static_cast<double>(text.object), key, value}));
            }
            refreshText(text);
        }
        const WESceneLive::Value now = baseText(text);
        if (now == textsBefore[j]) continue;
        if (!r_.live.write(now, text.object, "text") || !r_.scripts) continue;
        const auto stored = r_.live.values.find({text.object, "text"});
        const auto* string = stored != r_.live.values.end() ? std::get_if<std::string>(&stored->second) : nullptr;
        callScripts("setText",
                    nlohmann::json::array({static_cast<double>(text.object), string ? *string : std::string()}));
    }

    // 9. Scripts hear which ids changed and the bindings that read them.
    if (const auto host = r_.scripts) {
        const std::set<std::string> changed = changedIDs(old.user, r_.values.user);
        std::map<std::int64_t, std::string> scriptProperties;
        for (const auto& [index, binding] : host->bindings) {
            if (!binding.scriptProperties || index < 0 || static_cast<std::size_t>(index) >= r_.scriptBindings.size())
                continue;
            const bool reads = std::any_of(binding.userKeys.begin(), binding.userKeys.end(),
                                           [&](const std::string& id) { return changed.contains(id); });
            if (!reads) continue;
            scriptProperties[index] = json(
                WESceneScriptBindings::scriptProperties(r_.scriptBindings[static_cast<std::size_t>(index)], r_.values)
                    .first);
        }
        const std::string propertiesText = userPropertiesJSON(changed);
        const auto inputs = scriptInputs(r_.scriptTime.value_or(0), r_.scriptFrametime, r_.scriptOutput);
        host->userPropertiesChanged(changed, propertiesText, scriptProperties, inputs);
        takeScriptChanges();
        applyLive();
    }

    // 10. What the picture depends on; the host draws again.
    const Dependence dependence = dependencies();
    r_.timeOtherwise = dependence.time;
    r_.dependsOnPointer = dependence.pointer;
    r_.isSettled = false;

    // 11. Sounds.
    if (!r_.sounds.empty()) refreshSounds();
}

}  // namespace vorlith
