#pragma once

// The records of a built draw plan, as far as the load and the frame loop's analysis read
// them: steps, draws, layers and particle systems. The draw builder fills them.

#include "core/we/WEPuppetSkeleton.h"
#include "core/we/WETextureFrame.h"
#include "scene/WESceneMatrix.h"
#include "scene/WESceneTexture.h"
#include "scene/media/WESceneVideo.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

struct WEShaderProgram;
class WEParticleSimulation;

namespace platform::gpu {
class RenderPipelineState;
class Texture;
}  // namespace platform::gpu

// A sprite sheet a draw shows: its frames in texture coordinates of their pages, the pages,
// and when each frame ends (running sums of the durations; a duration that is not a finite
// number above 0 counts as 1/60 s).
struct WESceneSheet {
    std::vector<WETextureFrame> frames;
    std::vector<WESceneTexture> pages;
    std::vector<double> ends;

    WESceneSheet() = default;
    WESceneSheet(std::vector<WETextureFrame> framesIn, std::vector<WESceneTexture> pagesIn)
        : frames(std::move(framesIn)), pages(std::move(pagesIn)) {
        double end = 0;
        for (const auto& frame : frames) {
            end += std::isfinite(frame.duration) && frame.duration > 0 ? frame.duration : 1.0 / 60.0;
            ends.push_back(end);
        }
    }
};

struct WESceneDraw {
    struct Slot {
        enum class Source { texture, buffer, layer, text, frameBuffer, previous };
        std::int64_t index = 0;
        Source source = Source::texture;
        std::shared_ptr<WESceneVideo> video;  // the video feeding a texture, if any
        bool cover = false;                   // a now-playing cover texture
    };

    std::int64_t object = -1;  // negative: no object
    std::shared_ptr<const WEShaderProgram> program;
    std::shared_ptr<platform::gpu::RenderPipelineState> pipeline;  // null: did not compile
    // Shader constants of the material and pass, by uniform name. Values are shared, so
    // that one parsed material's constant is one value wherever it is used.
    std::map<std::string, std::shared_ptr<const nlohmann::json>> constants;
    std::vector<Slot> slots;
    bool feedsObject = false;
    std::optional<WESceneSheet> sheet;
    std::int64_t id = 0;  // index into the engine's draws

    // The names of the program's uniforms, in order; empty without a program.
    std::vector<std::string> uniformNames() const;
};

struct WESceneLayerStep {
    std::int64_t layer = 0;
};
struct WESceneParticlesStep {
    std::int64_t system = 0;
};
struct WESceneTextStep {
    std::int64_t text = 0;
};
using WESceneStep = std::variant<WESceneDraw, WESceneLayerStep, WESceneParticlesStep, WESceneTextStep>;

struct WESceneEffect {
    struct Pass {
        std::optional<WESceneDraw> draw;  // absent for passes that do not draw
    };
    std::vector<Pass> passes;
    // The effect's "visible" value as written, resolved against the user values.
    nlohmann::json visible;
    // The buffers of the layer this effect's passes use: [first, end).
    std::int64_t firstBuffer = 0;
    std::int64_t endBuffer = 0;
};

struct WESceneLayer {
    struct Buffer {
        bool persistent = false;
    };
    std::int64_t object = -1;
    std::optional<WESceneDraw> base;
    std::vector<WESceneStep> members;
    std::vector<WESceneEffect> effects;
    std::vector<Buffer> buffers;
    WESceneDraw composite;
    bool referenced = false;
    bool broken = false;
};

// A particle system's definition, kept as its JSON for the simulation.
struct WEParticleTemplate {
    nlohmann::json json = nlohmann::json::object();
};

// An object's instance overrides of its particle system.
struct WEParticleOverrides {
    double rate = 1, count = 1, size = 1, speed = 1, lifetime = 1, alpha = 1;
    std::array<double, 3> color{1, 1, 1};
    friend bool operator==(const WEParticleOverrides&, const WEParticleOverrides&) = default;
};

// The GPU side of one particle system; shared, the engine starts its simulation.
struct WESceneParticleSystem {
    struct Group {
        WESceneDraw draw;
    };
    std::int64_t object = 0;
    std::shared_ptr<const WEParticleTemplate> particleTemplate;
    WEParticleOverrides overrides;
    std::shared_ptr<WEParticleSimulation> simulation;
    std::vector<Group> groups;
    bool followsPointer = false;
    bool readsAudio = false;

    bool usesAudio() const { return readsAudio; }
};

// A posable puppet; shared. `world` starts in the bind pose.
struct WEScenePuppet {
    std::int64_t object = 0;
    std::shared_ptr<const WEPuppetSkeleton> skeleton;
    std::vector<nlohmann::json> layers;  // its animation layers
    std::map<std::string, std::int64_t> points;
    std::vector<std::int64_t> draws;
    std::vector<WESceneMatrix> world;
    std::vector<WESceneMatrix> inverseBind;
};

}  // namespace vorlith
