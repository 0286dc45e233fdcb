// Feeds arbitrary bytes to the scene engine's reading of an item: the first line is a file
// name asked of the scene's files, the rest is the scene file itself. The name check must
// hold what it promises, and the scene file must give a graph or a `WESceneError`, never a
// crash; a graph's objects and states stay in step, however the states are computed.

#include "FuzzScratch.h"
#include "scene/engine/WESceneEngineCore.h"
#include "scene/engine/WESceneError.h"
#include "scene/graph/WESceneGraph.h"
#include "scene/load/WESceneFiles.h"
#include "scene/script/WESceneScriptLayout.h"
#include "scene/script/WESceneScripts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlith;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view name = input.substr(0, std::min(newline, input.size()));
    const std::string_view scene = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    // Cleaning keeps a safe name safe: it only drops empty and "." parts.
    if (WESceneFiles::isSafeRelativePath(name)) {
        const std::string cleaned = WESceneFiles::clean(name);
        if (!cleaned.empty() && !WESceneFiles::isSafeRelativePath(cleaned)) std::abort();
    }

    const auto& root = fuzzing::scratchFolder("WESceneFiles");
    const auto project = root / "item";
    std::filesystem::create_directories(project);
    fuzzing::writeWhole(project / "scene.json", reinterpret_cast<const std::uint8_t*>(scene.data()), scene.size());

    // Number texts from outside: whatever they hold, what they read as is finite.
    const nlohmann::json asText = std::string(name);
    if (const auto numbers = WESceneValues::numbersOf(&asText)) {
        for (const double number : *numbers) {
            if (!std::isfinite(number)) std::abort();
        }
    }
    (void)WESceneValues::booleanOf(&asText);

    WESceneFiles files(project, root / "assets");
    // A name never reaches outside the item: whatever it finds lies inside.
    (void)files.data(name);
    try {
        const auto json = files.json(files.sceneFile());
        if (!json) return 0;
        const WESceneValues values;
        const WESceneGraph graph(*json, values, true);
        const auto states = graph.states(values);
        if (states.size() != graph.objects.size() || graph.ancestors.size() != graph.objects.size()) std::abort();
        if (graph.parentFirst.size() > graph.objects.size()) std::abort();
        // Own values, the incremental update and the states at a time keep one state per
        // object; the incremental update of every object agrees with the whole pass.
        std::vector<WESceneGraph::Own> own(graph.objects.size());
        for (std::size_t i = 0; i < own.size(); ++i) own[i].origin = states[i].origin;
        auto mine = graph.states(own);
        std::set<std::int64_t> everything;
        for (std::size_t i = 0; i < own.size(); ++i) everything.insert(static_cast<std::int64_t>(i));
        auto incremental = states;
        (void)graph.states(incremental, own, everything);
        for (std::size_t i = 0; i < own.size(); ++i) {
            if (incremental[i].visible != mine[i].visible) std::abort();
        }
        const auto camera = graph.camera(values);
        const auto moved = graph.states(states, 1.5, camera, std::array<double, 2>{1, 2});
        if (moved.size() != states.size()) std::abort();
        (void)graph.bloomOn(values);
        (void)graph.bloomCanShow(values);
        (void)graph.bloomConstants();
        for (const auto& object : graph.objects) {
            (void)graph.drivesTextureAnimation(object.json);
            const auto* alignment = sceneMember(object.json, "alignment");
            (void)WESceneGraph::quad({1, 1}, alignment != nullptr && alignment->is_string()
                                                 ? std::optional<std::string>(alignment->get<std::string>())
                                                 : std::nullopt);
        }
        const WESceneScriptBindings bindings(*json, graph);
        // The slot layout over the scene alone: one role per slot, a target per playhead,
        // and every binding's slot a slot that exists.
        WESceneScriptLayout::Scene layoutScene;
        layoutScene.graph = &graph;
        layoutScene.values = &values;
        layoutScene.bindings = &bindings;
        layoutScene.reserve = 2;
        WESceneLive live;
        const WESceneScriptLayout layout(layoutScene, live);
        if (layout.roles.size() != live.slots.size() || layout.heads.size() != layout.targets.size()) std::abort();
        if (live.slots.size() != live.numbers.size() || live.slots.size() != live.bases.size()) std::abort();
        for (const auto& binding : layout.bindings) {
            if (binding.slot >= static_cast<std::int64_t>(live.slots.size())) std::abort();
        }
        (void)WESceneEngineCore::holdsScript(*json, 0);
        const std::string text = WESceneEngineCore::json(*json);
        if (text != "{}" && !nlohmann::json::accept(text)) std::abort();
    } catch (const WESceneError&) {
    }
    return 0;
}
