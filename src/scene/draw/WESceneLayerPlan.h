#pragma once

#include "scene/graph/WESceneGraph.h"
#include "scene/graph/WESceneValues.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlith {

class WESceneFiles;

// A survey of the scene made once before any draw is built: which image objects would be
// compose or full-screen layers, which compose layer each object draws into, which compose
// layers have members that can show, which objects another object's effect reads as a
// layer composite, and which effects of an object are planned at all.
struct LayerPlan {
    enum class Kind { image, compose, fullscreen, shape };
    using Instance = std::pair<std::int64_t, nlohmann::json>;  // instance number, instance

    static constexpr std::size_t maxAncestors = 32;
    static constexpr std::size_t maxCompositeNames = 16;
    static constexpr std::string_view compositePrefix = "_rt_imagelayercomposite_";

    std::map<std::int64_t, Kind> kinds;  // image objects whose model file could be read
    std::map<std::int64_t, std::int64_t> canvas;
    std::set<std::int64_t> hasMembers;
    std::set<std::int64_t> referenced;
    WESceneValues values;
    std::shared_ptr<const WESceneGraph> graph;
    bool allEffects = false;

    LayerPlan() = default;
    // Never fails: files that cannot be read only leave entries out.
    LayerPlan(std::shared_ptr<const WESceneGraph> graph, WESceneFiles& files, WESceneValues values,
              const std::vector<WESceneGraph::State>& states, bool allEffects);

    // The plan of one object a script made: only its own kind, from its model file.
    LayerPlan(const WESceneGraph::Object& created, std::shared_ptr<const WESceneGraph> graph, WESceneFiles& files,
              WESceneValues values);

    std::vector<Instance> effects(const WESceneGraph::Object& object) const;
    // (the effect's folder, why it is not rendered), in file order.
    std::vector<std::pair<std::string, std::string>> effectsLeftOut(const WESceneGraph::Object& object) const;
    std::optional<std::string> leftOut(const nlohmann::json& instance) const;
    std::optional<Kind> kind(std::int64_t object) const;
    std::optional<std::int64_t> canvasOf(std::int64_t object) const;

    // The object id a layer-composite name names: the prefix, the id and an optional "_"
    // with a suffix.
    static std::optional<std::int64_t> compositeID(std::string_view name);
    // A path without its last component: "effects/blur/effect.json" is "effects/blur".
    static std::string folder(std::string_view path);
};

}  // namespace vorlith
