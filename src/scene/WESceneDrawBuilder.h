#pragma once

#include "platform/gpu/PixelFormat.h"
#include "scene/WESceneDrawPlan.h"
#include "scene/WESceneGraph.h"
#include "scene/WESceneScriptLayout.h"
#include "scene/WESceneText.h"
#include "scene/WESceneValues.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

class WESceneFiles;
class WEScenePipelineCache;
struct WESceneTextures;

// The scene's point lights.
struct WESceneLights {
    std::vector<std::int64_t> objects;
    std::vector<std::string> diagnostics;
    bool unsupported = false;
    bool shadows = false;

    WESceneLights() = default;
    // One light per light object; notes on the ones left out.
    WESceneLights(const WESceneGraph& graph, const WESceneValues& values);
};

// Turns the scene's objects into a draw plan. The load makes one with `Setup` and asks it
// to build once; a copy may be kept to build the layers scripts make later.
class WESceneDrawBuilder {
public:
    struct Setup {
        std::shared_ptr<const WESceneGraph> graph;
        std::shared_ptr<WESceneFiles> files;
        std::shared_ptr<WESceneTextures> textures;
        std::shared_ptr<WEScenePipelineCache> cache;
        WESceneValues values;
        platform::gpu::PixelFormat targetFormat = platform::gpu::PixelFormat::rgba8Unorm;
        std::function<bool()> shouldContinue;
        std::vector<std::string> diagnostics;
        WESceneLights lights;
        bool drawsText = true;
    };

    struct Built {
        std::vector<WESceneStep> steps;
        std::vector<WESceneLayer> layers;
        std::vector<WESceneDraw> draws;
        std::vector<WESceneDraw> bloom;
        std::vector<std::shared_ptr<WESceneParticleSystem>> particles;
        std::vector<std::shared_ptr<WESceneTextObject>> texts;
        std::vector<std::shared_ptr<WEScenePuppet>> puppets;
    };

    explicit WESceneDrawBuilder(Setup setup) : setup_(std::move(setup)) {}
    virtual ~WESceneDrawBuilder() = default;

    // Builds the plan for the states; throws `WESceneError` or the pipeline cache's error.
    virtual Built build(const std::vector<WESceneGraph::State>& states) = 0;
    // A copy with the same files, loader, cache, tables and counters.
    virtual std::shared_ptr<WESceneDrawBuilder> copy() const = 0;
    // The builder's font set, made on first use when the build made none.
    virtual const WESceneFonts& fonts() = 0;

    const Setup& setup() const { return setup_; }
    std::vector<std::string>& diagnostics() { return setup_.diagnostics; }
    WESceneLights& lights() { return setup_.lights; }

    bool allEffects = false;
    std::set<std::int64_t> scriptShown;
    std::vector<WESceneQuad> quads;
    std::map<std::int64_t, std::int64_t> puppetMeshes;  // object → mesh; the load reads the keys

    // "name (id N)", "?" for an empty name or a missing id.
    static std::string label(const WESceneGraph::Object& object);
    // A text object's "text" resolved against the values, or nothing for a label binding or
    // a condition object; text is cut to 4096 characters, numbers written as text.
    static std::optional<std::string> text(const nlohmann::json* value, const WESceneValues& values,
                                           const std::set<std::string>& labels);

    // A live value an override reader may take instead of the scene's: a number or text.
    using LiveOverride = std::function<std::optional<std::variant<double, std::string>>(const std::string& key)>;
    // A text object's style from its keys, resolved against the values.
    static WESceneTextStyle textStyle(const nlohmann::json& object, const WESceneValues& values, bool padded);
    // A particle system's instance overrides; the live lookup, when given, is asked for
    // every key of the member and every key that has a live slot.
    static WEParticleOverrides particleOverrides(const nlohmann::json* member, const WESceneValues& values,
                                                 const LiveOverride& live);

protected:
    Setup setup_;
};

}  // namespace vorlith
