#pragma once

#include "scene/WESceneDrawPlan.h"
#include "scene/WESceneLive.h"
#include "scene/WESceneScripts.h"
#include "scene/WESceneTimeline.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {

struct WESceneGraph;
struct WESceneLayer;
struct WESceneSound;
struct WESceneTextObject;

// The layout of live slots that scripts and playheads drive.
struct WESceneScriptLayout {
    struct Role {
        enum class Kind {
            object,
            text,
            effect,
            override,
            video,
            sound,
            puppet,
            particle,
            bloom,
            constant,
            light,
            other
        };
        Kind kind = Kind::other;
        std::int64_t first = 0;   // the payload: field, text, layer, system, video, sound, puppet or control
        std::int64_t second = 0;  // an effect's index within its layer
    };
    struct Target {
        enum class Kind { timeline, sheet, video, puppet };
        Kind kind = Kind::timeline;
        std::int64_t slot = 0;            // a timeline's live slot
        std::vector<std::int64_t> draws;  // a sheet's draws
        std::int64_t index = 0;           // the video or puppet
        WESceneTimeline timeline{};       // what a timeline head plays
    };
    struct Range {
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool empty() const { return end <= start; }
    };
    // Everything the layout is made from.
    struct Scene {
        const WESceneGraph* graph = nullptr;
        const WESceneValues* values = nullptr;
        const WESceneScriptBindings* bindings = nullptr;
        const std::vector<WESceneLayer>* layers = nullptr;
        const std::vector<WESceneDraw>* draws = nullptr;
        const std::vector<std::shared_ptr<WESceneTextObject>>* texts = nullptr;
        const std::vector<std::shared_ptr<WESceneParticleSystem>>* particles = nullptr;
        std::vector<std::pair<double, std::vector<std::int64_t>>> videos;  // (duration, objects)
        const std::vector<WESceneSound>* sounds = nullptr;
        const std::vector<std::shared_ptr<WEScenePuppet>>* puppets = nullptr;
        std::int64_t reserve = 0;
    };

    // The text styles that are strings, in the order they are handed to scripts.
    static constexpr std::array<const char*, 4> textStrings = {"font", "horizontalalign", "verticalalign", "anchor"};
    // The instance-override keys that have live slots.
    static constexpr std::array<const char*, 8> overrideFields = {"alpha",    "color", "colorn", "count",
                                                                  "lifetime", "rate",  "size",   "speed"};
    // A text object's twelve text slots, from its first one.
    enum TextSlot : std::int64_t {
        pointsize,
        padding,
        spacing,
        maxrows,
        maxwidth,
        limitrows,
        limitwidth,
        limituseellipsis,
        blockalign,
        opaquebackground,
        backgroundcolor,
        backgroundbrightness,
    };

    std::vector<WEScenePlayhead> heads;
    std::vector<Target> targets;
    std::vector<Role> roles;
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> soundSlots;  // sound → (state, volume)
    std::map<std::int64_t, std::int64_t> particleSlots;
    std::map<std::int64_t, std::int64_t> textSlots;
    Range reserved;
    std::vector<std::vector<std::pair<std::string, std::int64_t>>> constants;  // per draw: (uniform, slot)
    std::vector<WESceneScripts::Binding> bindings;
    std::map<std::int64_t, std::int64_t> textBindings;
    nlohmann::json scene = nlohmann::json::object();
    std::vector<std::vector<nlohmann::json>> textRows;
    std::vector<std::string> diagnostics;
};

// A quad of the scene that presses and cursor hooks test against.
struct WESceneQuad {
    std::int64_t object = 0;
    std::int64_t draw = 0;
};

class WESceneDrawBuilder;

// The interaction state of scripts: hooks, destroyed layers, controls, made layers.
struct WESceneInteraction {
    std::set<std::int64_t> hooked;
    std::set<std::int64_t> destroyed;
    bool away = false;
    std::set<std::int64_t> controlsChanged;
    std::set<std::int64_t> touchedOverrides;
    std::shared_ptr<WESceneDrawBuilder> builder;
    std::vector<WESceneQuad> quads;
    bool loaded = false;
};

}  // namespace vorlith
