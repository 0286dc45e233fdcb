#pragma once

// Skeletal animation of puppets: the animation layers an object lists, the bone poses they
// mix into, and the skinning matrices their draws read.

#include "core/we/WEPuppetSkeleton.h"
#include "core/we/WESceneValues.h"
#include "scene/draw/WESceneDrawPlan.h"
#include "scene/engine/WESceneEngineCore.h"
#include "scene/graph/WESceneMatrix.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlith {

// One bone's local transform split into translation, rotation and scale.
struct WEScenePuppetPose {
    std::array<double, 3> position{0, 0, 0};
    WESceneQuaternion rotation;
    std::array<double, 3> scale{1, 1, 1};

    // Translation × rotation × scale.
    WESceneMatrix matrix() const;
    static WEScenePuppetPose of(const WESceneMatrix& matrix);
};

// One entry of an object's "animationlayers".
struct WEScenePuppetLayer {
    std::int64_t index = 0;
    std::string name;
    std::int64_t clip = 0;
    bool additive = false;
    double rate = 1;
    double blend = 1;
    bool visible = true;
    double blendIn = 0;
    nlohmann::json json;

    // Re-reads what may follow user properties.
    void refresh(const WESceneValues& values);
};

namespace scenepuppet {

constexpr std::size_t maxLayers = 64;

// The usable layers of an "animationlayers" list (the first 64 entries); each one left out
// for an animation the skeleton lacks adds a note.
std::vector<WEScenePuppetLayer> layers(const nlohmann::json& entries, const WEPuppetSkeleton& skeleton,
                                       const WESceneValues& values, std::vector<std::string>& notes);

// Mixes the layers' keys over the bind pose into the puppet's world matrices; true when
// one changed.
bool pose(WEScenePuppet& puppet, const std::vector<WEScenePuppetLayer>& layers, const std::vector<double>& positions,
          const std::vector<double>& weights);

// Where each layer's clip stands and how much it counts at a scene time.
WESceneEngineCore::LayerInputs inputs(const WESceneEngineCore::Record& record, std::int64_t puppet,
                                      const std::vector<WEScenePuppetLayer>& layers, double time, double start = 0);

// The engine's puppet services: a puppet's layers read from its animation layers, then
// their inputs at a time and the pose they mix.
WESceneEngineCore::LayerInputs layerInputs(WESceneEngineCore& engine, std::int64_t puppet, double time);
void poseLayers(WEScenePuppet& puppet, const std::vector<double>& positions, const std::vector<double>& weights);

// Twelve floats per bone: columns 0 to 3 of world × inverse bind, without their w row.
std::vector<float> boneData(const WEScenePuppet& puppet);

}  // namespace scenepuppet

}  // namespace vorlith
