#pragma once

#include "scene/draw/WESceneDrawPlan.h"
#include "scene/graph/WESceneAnimationEvents.h"
#include "scene/graph/WESceneCursor.h"
#include "scene/graph/WESceneHitTest.h"
#include "scene/graph/WESceneLive.h"
#include "scene/graph/WESceneTimeline.h"
#include "scene/script/WESceneScripts.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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
        friend bool operator==(const Role&, const Role&) = default;
    };
    struct Target {
        enum class Kind { timeline, sheet, video, puppet };
        Kind kind = Kind::timeline;
        std::int64_t slot = 0;            // a timeline's live slot
        std::vector<std::int64_t> draws;  // a sheet's draws
        std::int64_t index = 0;           // the video or puppet; -1 for a spare puppet layer
        std::int64_t layer = 0;           // the puppet's animation layer; -1 for a spare one
        std::optional<WESceneTimeline> timeline{};
    };
    // The slots of one puppet animation layer.
    struct PuppetLayer {
        std::int64_t head = 0;
        std::int64_t blend = 0;
        std::int64_t visible = 0;
        friend bool operator==(const PuppetLayer&, const PuppetLayer&) = default;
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
    // The instance-override keys every particle system has a live slot for.
    static constexpr std::array<const char*, 15> overrideFields = {
        "alpha",         "size",          "count",         "speed",         "lifetime",
        "rate",          "colorn",        "controlpoint0", "controlpoint1", "controlpoint2",
        "controlpoint3", "controlpoint4", "controlpoint5", "controlpoint6", "controlpoint7"};
    // A text's twelve layout fields, in the order of its slots (see `TextSlot`).
    struct TextField {
        const char* path;
        WESceneLive::Slot::Kind kind;
        double fill;
    };
    static const std::array<TextField, 12> textFields;
    // Playheads beyond which no value timeline gets one.
    static constexpr std::size_t maxValueTimelines = 1024;
    static constexpr std::int64_t maxSpareLayers = 64;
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

    // The empty layout of a scene without a script host.
    WESceneScriptLayout() = default;
    // Numbers every slot and playhead of a scene whose script host was made, in one pass,
    // extending `live`, which must hold no slots yet.
    WESceneScriptLayout(const Scene& scene, WESceneLive& live);

    // A puppet animation layer's path prefix ("animationlayers.<its index>."), its rate, and
    // its row as scripts read it: [head, name, fps, frames, mode, blend slot, visible slot].
    static std::string puppetLayerPrefix(const nlohmann::json& layer, std::size_t position);
    static double puppetLayerRate(const nlohmann::json& layer);
    static nlohmann::json puppetLayerRow(const WEScenePuppet& puppet, std::size_t position, const PuppetLayer& slots);

    std::vector<WEScenePlayhead> heads;
    std::vector<Target> targets;
    std::vector<Role> roles;
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> soundSlots;     // sound → (state, volume)
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> particleSlots;  // system → (control, live)
    std::map<std::int64_t, std::int64_t> sheetHeads;                              // draw id → playhead
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> videoHeads;     // video → (playhead, loop slot)
    std::map<std::int64_t, std::int64_t> spareTexts;  // reserved object → first of its 12 text slots
    std::vector<std::vector<std::optional<PuppetLayer>>> puppetLayers;  // per puppet, per animation layer
    std::vector<PuppetLayer> spareLayers;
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
    // Per object, its place in the drawing order once scripts reordered layers.
    std::optional<std::vector<std::int64_t>> rank;
    // Per particle system, the control value last applied to its simulation.
    std::map<std::int64_t, std::array<double, 4>> controlsSeen;
    // Bindings of layers made by scripts, and their new sources, not yet handed to the host.
    std::vector<WESceneScripts::Binding> createdBindings;
    std::vector<std::string> createdSources;
    // Set while those bindings start, so that the changes of their first run start no more.
    bool startingBindings = false;
    // Every distinct source's number by its text, once a made layer brought scripts; with
    // the bytes of all of them.
    std::optional<std::map<std::string, std::int64_t>> sourceIndex;
    std::int64_t sourceBytes = 0;
    // Objects scripts made that wait for their draws, in creation order.
    std::vector<std::int64_t> created;
    // Wall time of building made layers that was no CPU time of the render thread.
    double buildWait = 0;
    // The pointer's hover, press and click state, and what the hit test visits: the hooked
    // objects and those that stop propagation, topmost first.
    WESceneCursor cursor;
    std::vector<std::int64_t> candidates;
    // Objects with a press hook, ascending; they ask the desktop for press regions.
    std::vector<std::int64_t> pressable;
    std::set<std::int64_t> stopsPropagation;
    // Image rectangles in object space: filled on first use (missing ones too), and those
    // the draw builder recorded for images without a size.
    std::map<std::int64_t, std::optional<std::array<double, 4>>> bounds;
    std::map<std::int64_t, std::array<double, 4>> quadBounds;
    std::map<std::int64_t, std::vector<WEScenePuppetHitBox>> hitBoxes;
    // Per playhead, the animation events scripts listen to and where it was last step.
    struct Seen {
        WEScenePlayhead head;
        double position = 0;
    };
    std::map<std::int64_t, WESceneAnimationEvents> timelineEvents;
    std::map<std::int64_t, Seen> eventsSeen;
};

}  // namespace vorlith
