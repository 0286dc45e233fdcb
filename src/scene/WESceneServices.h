#pragma once

// The services list: the subsystems a scene load hands work to (the draw builder, the script
// host and its layout, particle simulations, text layout and rasters, puppet poses), each
// with a working default in WESceneServices.cpp. A subsystem that brings its own replaces
// its entry; tests put fakes in. Only the engine's parts (engine/, load/, script/, frame/)
// and its tests use it.

#include "core/particles/WEParticleBudget.h"
#include "core/script/WEScriptTransform.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/particles/WESceneParticleRun.h"
#include "scene/script/WESceneScriptLayout.h"
#include "scene/script/WESceneScripts.h"
#include "scene/text/WESceneText.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorlith {

class WESceneEngineCore;

struct WESceneServices {
    // What a puppet's animation layers give at a time.
    struct LayerInputs {
        std::vector<double> positions;
        std::vector<double> weights;
        bool moving = false;
    };

    std::function<std::shared_ptr<WESceneDrawBuilder>(WESceneDrawBuilder::Setup)> makeBuilder;
    // Throws `WESceneScripts::Unavailable` when scripts cannot run.
    std::function<std::shared_ptr<WESceneScripts>(const std::string& baseClasses, std::int64_t maxGrowth,
                                                  bool auditsMembers)>
        makeScripts;
    // Throws `WEScriptTransform::Failure`.
    std::function<WEScriptTransform::Output(const std::string& source)> transform;
    std::function<WESceneScriptLayout(const WESceneScriptLayout::Scene&, WESceneLive&)> scriptLayout;
    std::function<void(WESceneEngineCore&, const std::shared_ptr<WESceneScripts>&, const std::string& baseClasses,
                       const std::vector<WESceneScriptOutput>&, const std::map<std::string, std::string>& modules,
                       const std::function<bool()>& shouldContinue)>
        startScripts;
    std::function<void(WESceneEngineCore&, const std::vector<std::int64_t>& objects, WESceneDrawBuilder&)> keepHitBoxes;
    std::function<void(WESceneEngineCore&, std::int64_t system, const std::shared_ptr<WESceneParticleRun>&)>
        startControls;
    std::function<std::shared_ptr<WESceneParticleRun>(const WEParticleTemplate&, std::uint64_t seed,
                                                      const WEParticleOverrides&, WEParticleBudget&,
                                                      std::int64_t depth)>
        makeSimulation;
    std::function<void(WESceneEngineCore&, WESceneTextObject&)> layOut;
    std::function<WESceneTextUpload(const WESceneTextLayout&, const std::array<double, 3>& color)> raster;
    std::function<LayerInputs(WESceneEngineCore&, std::int64_t puppet, double time)> layerInputs;
    std::function<void(WEScenePuppet&, const std::vector<double>& positions, const std::vector<double>& weights)> pose;
    // Recomputes what depends on the set of script bindings.
    std::function<void(WESceneEngineCore&)> bindingsChanged;
    // Re-reads a puppet animation layer's values that may follow user properties.
    std::function<void(WEScenePuppet&, std::size_t layer, const WESceneValues&)> refreshPuppetLayer;
    // Applies the requests of the particle controls in `interaction.controlsChanged`
    // and leaves there what stays pending.
    std::function<void(WESceneEngineCore&)> applyParticleControls;
    // Hands the media the engine holds to the scripts when it is news to them.
    std::function<void(WESceneEngineCore&)> deliverMedia;
    // The engine's side of script-made layers and of text measuring.
    std::function<std::string(WESceneEngineCore&, const std::string& request)> createLayer;
    std::function<std::string(WESceneEngineCore&, std::int64_t layer)> layerConfig;
    std::function<std::array<double, 2>(WESceneEngineCore&, std::int64_t object, const std::string& text,
                                        const std::string& font)>
        scriptTextSize;
    // Gives the puppets among the objects just built for scripts their animation
    // layers; nothing while unset.
    std::function<void(WESceneEngineCore&, const std::vector<std::int64_t>& built, WESceneDrawBuilder&)>
        addCreatedPuppets;

    // The defaults: each does the least its caller relies on.
    static WESceneServices standard();
};

}  // namespace vorlith
