// The start of scripts: everything the scripts need to begin, handed to the host as one
// set-up record, and what they change at start taken over. The same record, kept, starts
// a new host after the old one was released.

#include "scene/WESceneEngine.h"

#include <algorithm>
#include <random>

namespace vorlith {

namespace {

// Joins two draws of the random source into one 64-bit seed: the first fills the upper 32 bits,
// the second the lower. With 32-bit draws the halves do not overlap, so the XOR simply combines
// them.
std::uint64_t freshSeed() {
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
}

}  // namespace

void WESceneEngine::startScripts(const std::shared_ptr<WESceneScripts>& host, const std::string& baseClasses,
                                 const std::vector<ScriptOutput>& outputs,
                                 const std::map<std::string, std::string>& modules,
                                 const std::function<bool()>& shouldContinue) {
    // The kept record exists only once a host has started, so it tells a first start from a
    // restart. It must be read before the record is replaced further down. A restart leaves the
    // per-object tables and the base states as they are.
    const bool firstStart = !r_.scriptSetup.has_value();
    const WESceneGraph& graph = *r_.graph;

    r_.textBinding = r_.scriptLayout.textBindings;
    r_.scriptOutputs = outputs;
    r_.scriptModules = modules;
    r_.scriptBaseClasses = baseClasses;

    // The host may outlive the engine; its questions then go unanswered.
    const std::weak_ptr<WESceneEngine> engine = weak_from_this();
    // The callbacks hold the engine weakly because the engine keeps the host in `r_.scripts`; a
    // shared pointer here would close a cycle and neither would be freed. A question that comes
    // too late gets a size of 0 by 0, or "{}" from the two callbacks below.
    host->textSize = [engine](std::int64_t object, const std::string& text, const std::string& font) {
        const auto alive = engine.lock();
        return alive ? alive->services_.scriptTextSize(*alive, object, text, font) : std::array<double, 2>{0, 0};
    };
    host->createLayer = [engine](const std::string& request) {
        const auto alive = engine.lock();
        return alive ? alive->services_.createLayer(*alive, request) : std::string("{}");
    };
    host->layerConfig = [engine](std::int64_t layer) {
        const auto alive = engine.lock();
        return alive ? alive->services_.layerConfig(*alive, layer) : std::string("{}");
    };

    if (firstStart) {
        r_.visibilityAt.assign(graph.objects.size(), 0);
        r_.effectsAt.assign(r_.layers.size(), 0);
        // Groups draw ids by object, so one object can own several; draws with a negative object
        // belong to none and are passed over.
        for (const WESceneDraw& draw : r_.draws) {
            if (draw.object >= 0) r_.drawsOfObject[draw.object].push_back(draw.id);
        }
        r_.own.clear();
        for (std::size_t o = 0; o < graph.objects.size(); ++o) r_.own.push_back(ownValue(static_cast<std::int64_t>(o)));
        services_.advancePlayheads(*this, 0, true);
    }

    // The text comes from the live value slot, not from the scene's JSON, so a restarted host gets
    // the text as it stands now. An index out of range, an object of another kind, a missing slot
    // or a value that is not a string gives empty text.
    const auto currentText = [&](std::int64_t object) {
        if (object < 0 || static_cast<std::size_t>(object) >= graph.objects.size() ||
            graph.objects[static_cast<std::size_t>(object)].kind != WESceneGraph::Kind::text) {
            return std::string();
        }
        const auto found = r_.live.values.find({object, "text"});
        const auto* text = found != r_.live.values.end() ? std::get_if<std::string>(&found->second) : nullptr;
        return text != nullptr ? *text : std::string();
    };
    const std::string userProperties = userPropertiesJSON(std::nullopt);

    // Anything but an object is replaced by an empty one, since nlohmann's string-keyed `[]` below
    // throws on an array or a plain value.
    nlohmann::json record = r_.scriptLayout.scene.is_object() ? r_.scriptLayout.scene : nlohmann::json::object();
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : r_.scriptLayout.textRows) {
        if (row.empty()) continue;
        // The object's current text is inserted as the second element and the rest moves up one
        // place: [7, "a", "b"] becomes [7, current text, "a", "b"]. Empty rows are dropped.
        nlohmann::json rewritten = nlohmann::json::array({row.front()});
        const auto& first = row.front();
        rewritten.push_back(first.is_number_integer() ? currentText(first.get<std::int64_t>()) : std::string());
        for (std::size_t i = 1; i < row.size(); ++i) rewritten.push_back(row[i]);
        rows.push_back(std::move(rewritten));
    }
    record["texts"] = std::move(rows);
    record["userProperties"] = userProperties;

    WESceneScripts::Setup setup;
    setup.outputs = outputs;
    setup.modules = modules;
    setup.layout = json(record);
    // `kinds` and `values` run in parallel: entry k of both describes live slot k, so they must be
    // filled together and in slot order.
    for (std::size_t k = 0; k < r_.live.slots.size(); ++k) {
        setup.kinds.push_back(r_.live.slots[k].kind);
        setup.values.push_back(r_.live.mirrored(static_cast<std::int64_t>(k)));
    }
    setup.heads = r_.scriptLayout.heads;
    setup.userProperties = userProperties;
    setup.language = r_.environment.language;
    setup.seed = r_.environment.randomSeed ? *r_.environment.randomSeed : freshSeed();
    setup.canvas = graph.general.canvas;
    setup.reserved = {r_.scriptLayout.reserved.start, r_.scriptLayout.reserved.end};
    setup.destroyed.assign(r_.interaction.destroyed.begin(), r_.interaction.destroyed.end());  // increasing
    // Each binding is copied, because its script properties are rewritten against the current
    // values while the layout keeps its own for the next start. Bindings of destroyed objects are
    // left out, so a new host does not run them again.
    for (WESceneScripts::Binding binding : r_.scriptLayout.bindings) {
        if (r_.interaction.destroyed.contains(binding.object)) continue;
        if (binding.scriptProperties && binding.index >= 0 &&
            static_cast<std::size_t>(binding.index) < r_.scriptBindings.size()) {
            binding.scriptProperties = json(WESceneScriptBindings::scriptProperties(
                                                r_.scriptBindings[static_cast<std::size_t>(binding.index)], r_.values)
                                                .first);
        }
        setup.bindings.push_back(std::move(binding));
    }

    const WESceneScripts::Inputs inputs = scriptInputs(r_.scriptTime.value_or(0), r_.scriptFrametime, r_.scriptOutput);
    // Only unavailable scripts are tolerated: the host is released, unless its flag says it
    // already was, a note is left and the engine does not adopt it. Any other exception leaves
    // this method.
    try {
        host->start(setup, inputs, shouldContinue);
    } catch (const WESceneScriptsUnavailable& unavailable) {
        if (!host->released) {
            host->release();
            host->released = true;
        }
        note("scripts unavailable: " + unavailable.description());
        return;
    }

    // The record and the host are taken over only after `start` returned, so a failed start does
    // not replace the ones held before.
    r_.scriptSetup = std::move(setup);
    r_.scripts = host;
    if (firstStart) {
        if (host->registersAudio) r_.usesAudio = true;
        if (host->mediaHooks > 0) {
            note(std::to_string(host->mediaHooks) + " media hook" + (host->mediaHooks == 1 ? "" : "s") +
                 " in the scripts never called (the media information is off)");
        }
    }
    bindingsChanged();
    takeScriptChanges();
    r_.mediaFeed.told.reset();  // the new scripts hear the current media as news
    applyLive();
    // The base states are computed last, after the script changes and live values went in. The
    // change marks are then dropped, since the base was just made from all of `r_.own`.
    if (firstStart) {
        r_.base = graph.states(r_.own);
        r_.states = r_.base;
        r_.ownChanged.clear();
    }
}

}  // namespace vorlith
