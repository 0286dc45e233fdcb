#pragma once

// The script stage: the script host on JavaScriptCore with its prelude, the script layout
// and bindings, and the engine's side of scripts and of the layers scripts make. It may use
// every stage below it and the engine's state, never the frame, whose live state it changes.
//
// What the load takes from the script host: its settings, the host itself, the bindings of
// scene properties to scripts and the script transform. The host's own operations, and how
// it runs scripts, belong to the script host.

#include "core/script/WEScriptTransform.h"
#include "platform/base/Error.h"
#include "scene/graph/WESceneLive.h"
#include "scene/graph/WESceneValues.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorlith {

struct WESceneGraph;

struct WESceneScriptEnvironment {
    // Seconds since 1970 at which a fixed clock starts the scene; none: the wall clock.
    std::function<double()> clock;
    std::optional<std::uint64_t> randomSeed;
    std::string language = "en-us";
    // A zone name such as "Asia/Kolkata"; empty: the system's own zone, as it changes.
    std::string timeZone;
    bool enabled = true;
    std::int64_t maxGrowth = 67108864;
    bool reportsUnknownMembers = false;
};

// One scene property that carries a script.
struct WESceneScriptBinding {
    // A member name of a JSON object, or a position in a JSON array.
    using PathComponent = std::variant<std::string, std::int64_t>;
    // What kind of value the property takes; `constant` is a shader constant of an effect.
    enum class ValueType { string, number, boolean, vec2, vec3, degrees, constant };

    std::int64_t index = 0;
    std::int64_t object = -1;  // negative: a property of the scene's "general" section
    std::string property;      // the path text, such as "origin" or "effects.0.visible"
    std::int64_t source = 0;   // index into the sources
    nlohmann::json scriptProperties = nlohmann::json::object();
    std::vector<PathComponent> path;
    ValueType type = ValueType::number;
    nlohmann::json json = nlohmann::json::object();  // the scripted property's whole object

    // The path's components joined with ".", indices in decimal.
    std::string pathText() const;
};

struct WESceneScriptBindings {
    // A scene's budgets for its scripts.
    static constexpr std::size_t maxBindings = 2048;
    static constexpr std::size_t maxSources = 1024;
    static constexpr std::size_t maxSourceBytes = 2097152;
    static constexpr std::size_t maxTotalBytes = 8388608;

    std::vector<WESceneScriptBinding> bindings;
    std::vector<std::string> sources;
    std::vector<std::string> diagnostics;

    // Every property whose value is an object carrying a "script" text: the general
    // section's first level, each object's own members, and anything within its "effects"
    // and "instanceoverride"; members taken in the byte order of their keys.
    WESceneScriptBindings(const nlohmann::json& scene, const WESceneGraph& graph);
    WESceneScriptBindings() = default;

    // The binding's "scriptproperties" with user-property bindings resolved, and the ids of
    // the user properties read (also those that do not exist).
    static std::pair<std::map<std::string, nlohmann::json>, std::set<std::string>> scriptProperties(
        const WESceneScriptBinding& binding, const WESceneValues& values);
    static WESceneScriptBinding::ValueType type(const std::vector<WESceneScriptBinding::PathComponent>& path);
    // An object's name (or "?"), then " (id ", its id (or "?") and ")".
    static std::string label(const std::string& name, const std::optional<std::int64_t>& id);
};

// Why scripts, or one script, cannot run.
class WESceneScriptsUnavailable : public Error {
public:
    explicit WESceneScriptsUnavailable(const std::string& description) : Error(description) {}
    std::string description() const { return what(); }
};

// One script source as the load hands it to the host: transformed, or why it cannot run.
using WESceneScriptOutput = std::variant<WEScriptTransform::Output, WESceneScriptsUnavailable>;

// An animation whose position scripts may move; its clock belongs to the frame loop.
struct WEScenePlayhead {
    bool playing = false;
    // Its position at script time t: anchorPosition + (t - anchorTime) * rate while playing.
    double anchorTime = 0;
    double anchorPosition = 0;
    double rate = 1;
    friend bool operator==(const WEScenePlayhead&, const WEScenePlayhead&) = default;
    double position(double time) const {
        return playing ? anchorPosition + (time - anchorTime) * rate : anchorPosition;
    }
};

// The engine's seam to the script host of one scene; shared. The host that runs scripts
// derives from it; the engine only calls these operations and reads these fields, on the
// one thread that drives it.
// What the engine reads of a script host, which the host keeps current.
struct WESceneScriptState {
    // Seconds of script CPU time.
    struct Budget {
        double remaining = 0;
        double limit = 0;
    };

    bool ticking = false;
    bool isOff = false;
    bool released = false;
    std::int64_t memory = 0;
    bool registersAudio = false;
    std::int64_t mediaHooks = 0;
    std::int64_t slotCount = 0;
    Budget load{1.0, 1.0};
};

class WESceneScripts : public WESceneScriptState {
public:
    using Unavailable = WESceneScriptsUnavailable;

    // A binding as the host holds it: which user properties its script properties read.
    struct Binding {
        std::int64_t index = 0;
        std::int64_t object = -1;
        std::optional<std::string> scriptProperties;  // JSON text
        std::set<std::string> userKeys;
        std::int64_t source = 0;  // index into the setup's outputs
        std::int64_t slot = -1;   // the scripted property's live slot, or -1
        std::string prop{};       // a property the host sets by name, such as "text"
        std::int64_t ownerEffect = -1;
        std::int64_t ownerPass = -1;
        std::int64_t head = -1;  // the playhead of the timeline that animates the slot
        friend bool operator==(const Binding&, const Binding&) = default;
    };

    // What one call into the scripts sees of the world.
    struct Inputs {
        double time = 0;
        double runTime = 0;
        double frametime = 1.0 / 60.0;
        double timeOfDay = 0;                                // fraction of the local day
        double utcOffset = 0;                                // seconds
        std::optional<std::array<double, 2>> pointer;        // scene units
        std::optional<std::array<double, 2>> outputPointer;  // output pixels
        bool pointerDown = false;
        bool pressed = false;
        std::optional<std::array<std::int64_t, 2>> output;
        double instant = 0;  // milliseconds since 1970 of the scripts' clock
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    // Everything the scripts need to begin; the engine keeps it to start a new host later.
    struct Setup {
        std::vector<Binding> bindings;
        std::vector<WESceneScriptOutput> outputs;
        std::map<std::string, std::string> modules;
        std::string layout;  // JSON text
        std::vector<WESceneLive::Slot::Kind> kinds;
        std::vector<std::array<double, 4>> values;
        std::vector<WEScenePlayhead> heads;
        std::string userProperties;  // JSON text
        std::string language;
        std::uint64_t seed = 0;
        std::array<double, 2> canvas{0, 0};
        std::pair<std::int64_t, std::int64_t> reserved{0, 0};  // [first, end) of the script-made objects
        std::vector<std::int64_t> destroyed;
    };

    // One change the scripts made, queued by `apply` until the engine takes it, in the
    // order the scripts made them.
    struct Change {
        // `text`: the string a text layer shows, in `object` and `text`. `string`: one of a
        // text layer's string styles, in `object`, `key` and `text`. `slot`: a slot write.
        // `head`: a moved playhead's number in `slot` with its state in `playhead`.
        // `failed`: a binding that stopped for good, in `binding`, with why in `text`.
        // `destroyed`: the object in `object`. `order`: the new drawing order in `order`.
        enum class Kind { text, string, slot, head, failed, destroyed, order };
        Kind kind = Kind::slot;
        std::int64_t slot = 0;  // a slot write: the slot and its value as scripts see it
        std::array<double, 4> value{0, 0, 0, 0};
        std::int64_t object = -1;
        std::string key;
        std::string text;
        std::vector<std::int64_t> order{};
        WEScenePlayhead playhead{};
        std::int64_t binding = -1;
        friend bool operator==(const Change&, const Change&) = default;
    };

    virtual ~WESceneScripts() = default;

    // Runs the scripts' start. Throws `Unavailable` when they cannot run, or another error.
    virtual void start(const Setup& setup, const Inputs& inputs, const std::function<bool()>& shouldContinue) = 0;
    // Drops the script context; the host runs nothing afterwards and `released` is true.
    virtual void release() = 0;
    // A writable view of the shared array `name` when it holds exactly `count` numbers.
    // Nothing when released or without such an array; a different length turns the host
    // off ("the <name> array changed").
    virtual std::optional<std::span<double>> pointer(const std::string& name, std::int64_t count) = 0;
    // Calls a prelude entry under the budget and the watchdog; the change stream, or
    // nothing when the call was stopped or failed.
    virtual std::optional<std::string> callHost(const std::string& entry, const nlohmann::json& arguments,
                                                std::optional<std::int64_t> binding, Budget& cost) = 0;
    // Parses a change stream into `queued`.
    virtual void apply(const std::optional<std::string>& stream) = 0;
    // Tells the scripts which user properties changed: nothing when off, released or the
    // set is empty.
    virtual void userPropertiesChanged(const std::set<std::string>& changed, const std::string& properties,
                                       const std::map<std::int64_t, std::string>& scriptProperties,
                                       const Inputs& inputs) = 0;

    std::map<std::int64_t, Binding> bindings;
    // Bindings that stopped for good, with why; and those of layers scripts destroyed.
    std::map<std::int64_t, std::string> failed;
    std::set<std::int64_t> retired;
    std::vector<Change> queued;
    // Lines for the engine's diagnostics, taken with the changes.
    std::vector<std::string> notes;

    // The engine's answers to the scripts' questions; they do not keep the engine alive.
    std::function<std::array<double, 2>(std::int64_t object, const std::string& text, const std::string& font)>
        textSize;
    std::function<std::string(const std::string& request)> createLayer;
    std::function<std::string(std::int64_t layer)> layerConfig;

    // --- The per-frame exchange; a host that runs scripts overrides these ---
    // While set, the scripts rest until the frame time reaches it.
    std::optional<double> pausedUntil;
    // Writes the inputs for the scripts and runs their per-frame tick, queueing changes.
    virtual void tick(const Inputs& inputs) { (void)inputs; }
    // Tells the scripts the output size changed.
    virtual void resized(const Inputs& inputs) { (void)inputs; }
    // The engine's audio spectrum bands, for scripts that listen.
    virtual void setAudio(const std::vector<std::vector<float>>& bands) { (void)bands; }
    // Charges the seconds a frame spent for the scripts at that run time.
    virtual void account(double seconds, double runtime) {
        (void)seconds;
        (void)runtime;
    }
    // The objects of live bindings whose hooks include one of the bits of `withHook`
    // (32 any cursor hook, 64 "animationEvent", 128 a press hook); -1 for the scene's own.
    virtual std::set<std::int64_t> objects(std::int64_t withHook) const {
        (void)withHook;
        return {};
    }
    // Transforms the sources of layers scripts made and starts their bindings, queueing
    // what their first run changed; one output per source. A host that cannot take
    // bindings after its start gives every source as unavailable.
    virtual std::vector<WESceneScriptOutput> addBindings(const std::vector<Binding>& added,
                                                         const std::vector<std::string>& sources,
                                                         const Inputs& inputs) {
        (void)added;
        (void)inputs;
        return std::vector<WESceneScriptOutput>(
            sources.size(), WESceneScriptsUnavailable("this host takes no bindings after its start"));
    }
    // Hands media events (a JSON text) to the scripts' media hooks, with the inputs of now. A
    // host that runs scripts dispatches them as it does cursor calls: a runaway hook counts a
    // strike and fails its binding.
    virtual void dispatchMedia(const std::string& media, const Inputs& inputs) {
        (void)inputs;
        Budget budget{std::numeric_limits<double>::infinity(), 0.05};
        apply(callHost("media", nlohmann::json::array({media}), std::nullopt, budget));
    }
    // Hands the step's cursor calls and animation events (JSON texts) to the scripts.
    virtual void dispatch(const std::optional<std::string>& cursor, const std::optional<std::string>& animationEvents,
                          const Inputs& inputs) {
        (void)cursor;
        (void)animationEvents;
        (void)inputs;
    }
};

}  // namespace vorlith
