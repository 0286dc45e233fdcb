#pragma once

// The JavaScriptCore host of one loaded scene's scripts. It owns one context group and one
// context, runs the prelude in it and then every binding's module, and drives them only
// through the prelude's entries, each call under a CPU budget that a watchdog enforces from
// inside the running script. Script code is foreign: nothing it does throws out of here.

#include "core/script/WEScriptTransform.h"
#include "platform/log/Logger.h"
#include "scene/script/WESceneScriptCallGuard.h"
#include "scene/script/WESceneScripts.h"

#include <JavaScriptCore/JavaScript.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

// The engine reaches it through `WESceneScriptHostSeam`, which turns the engine's setup,
// inputs and change queue into the host's own.
class WESceneScriptHost : public WESceneScriptState {
public:
    using Unavailable = WESceneScriptsUnavailable;

    // The state of one playhead as the scripts and the engine share it.
    struct Playhead {
        double anchorTime = 0;
        double anchorPosition = 0;
        double rate = 1;
        bool playing = false;
        bool operator==(const Playhead&) const = default;
    };

    struct Binding {
        std::int64_t index = 0;
        std::int64_t object = -1;
        std::int64_t source = 0;
        std::optional<std::string> scriptProperties;
        std::set<std::string> userKeys;
        std::int64_t slot = -1;
        std::string prop;
        std::int64_t ownerEffect = -1;
        std::int64_t ownerPass = -1;
        std::int64_t head = -1;
    };

    struct TextChange {
        std::int64_t object;
        std::string text;
        bool operator==(const TextChange&) const = default;
    };
    struct StringChange {
        std::int64_t object;
        std::string prop;
        std::string value;
        bool operator==(const StringChange&) const = default;
    };
    struct SlotChange {
        std::int64_t slot;
        std::array<double, 4> values;
        bool operator==(const SlotChange&) const = default;
    };
    struct HeadChange {
        std::int64_t head;
        Playhead state;
        bool operator==(const HeadChange&) const = default;
    };
    struct FailedChange {
        std::int64_t binding;
        std::string reason;
        bool operator==(const FailedChange&) const = default;
    };
    struct DestroyedChange {
        std::int64_t object;
        bool operator==(const DestroyedChange&) const = default;
    };
    struct OrderChange {
        std::vector<std::int64_t> order;
        bool operator==(const OrderChange&) const = default;
    };
    using Change =
        std::variant<TextChange, StringChange, SlotChange, HeadChange, FailedChange, DestroyedChange, OrderChange>;

    using Output = std::variant<WEScriptTransform::Output, Unavailable>;

    struct Setup {
        std::vector<Binding> bindings;
        std::vector<Output> outputs;
        std::map<std::string, std::string> modules;
        std::string layout = "{}";
        std::vector<std::uint8_t> kinds;  // 1 number … 6 degrees
        std::vector<std::array<double, 4>> values;
        std::vector<Playhead> heads;
        std::string userProperties = "{}";
        std::string language = "en-us";
        std::uint64_t seed = 0;
        std::array<double, 2> canvas{1, 1};
        std::pair<std::int64_t, std::int64_t> reserved{0, 0};
        std::vector<std::int64_t> destroyed;
    };

    struct Inputs {
        double instant = 0;
        double runtime = 0;
        double frametime = 0;
        double utcOffset = 0;
        double timeOfDay = 0;
        std::array<double, 2> outputSize{1, 1};
        std::array<double, 2> pointer{0, 0};
        std::array<double, 2> pointerPixels{0, 0};
        bool button = false;
    };

    // Thrown by `start` when the loader asked to stop.
    class Cancelled : public Error {
    public:
        Cancelled() : Error("cancelled") {}
    };

    struct Watchdog {
        JSContextGroupRef group = nullptr;
        std::int64_t maxGrowth = 67108864;
        std::uint64_t started = 0;
        std::uint64_t limit = 0;
        std::int64_t footprint = 0;
        std::optional<std::string> reason;
        bool stoppedPromiseJobs = false;
        // Whether the running call is of one of the prelude's entries, and how many of them
        // run (the prelude counts them): none, in such a call, means its promise jobs run.
        bool entry = false;
        std::int32_t* entriesRunning = nullptr;
        // The process's last bound on the running call, where it has one.
        WESceneScriptCallGuard::Watch* watch = nullptr;

        void begin(double seconds);
        // Hands the call's start and limit to the guard.
        void publish() const;
        bool inPromiseJobs() const { return entry && entriesRunning && *entriesRunning <= 0; }
        static bool callback(JSContextRef context, void* watchdog);
    };

    static constexpr double unlimited = std::numeric_limits<double>::infinity();

    // Throws `Unavailable`.
    WESceneScriptHost(const std::string& baseClasses, std::int64_t maxGrowth, bool auditsMembers);
    ~WESceneScriptHost();
    WESceneScriptHost(const WESceneScriptHost&) = delete;
    WESceneScriptHost& operator=(const WESceneScriptHost&) = delete;

    void release();
    bool isTicking() const;
    bool runs(std::int64_t binding) const;
    std::optional<std::array<double, 4>> mirror(std::int64_t slot);
    void setSlot(std::int64_t slot, const std::array<double, 4>& values);
    void setAudio(const std::vector<std::vector<float>>& bands);
    std::int64_t countMediaHooks() const;
    bool takesMedia() const;
    std::set<std::int64_t> objects(std::int64_t withHook) const;

    // Throws `Unavailable` or `Cancelled`.
    void start(const Setup& setup, const Inputs& inputs, const std::function<bool()>& shouldContinue);
    void tick(const Inputs& inputs);
    void dispatch(const std::optional<std::string>& media, const std::optional<std::string>& cursor,
                  const std::optional<std::string>& animationEvents, const Inputs& inputs);
    void userPropertiesChanged(const std::set<std::string>& keys, const std::string& properties,
                               const std::map<std::int64_t, std::string>& scriptProperties, const Inputs& inputs);
    void resized(const Inputs& inputs);
    std::vector<Output> addBindings(const std::vector<Binding>& added, const std::vector<std::string>& sources,
                                    const Inputs& inputs);
    // The engine's own calls of `setText`, `setString`, `sizes` and `puppets`.
    void engineCall(const std::string& entry, const std::vector<std::variant<double, std::string>>& arguments);
    void account(double cpu, double runtime);

    // Set by the engine before start.
    std::function<std::array<double, 2>(std::int64_t, const std::string&, const std::string&)> textSize;
    std::function<std::string(const std::string&)> createLayer;
    std::function<std::string(std::int64_t)> layerConfig;

    std::array<double, 2> canvas{1, 1};
    std::int64_t headCount = 0;
    std::map<std::int64_t, Binding> bindings;
    std::map<std::int64_t, std::string> failed;
    std::map<std::int64_t, std::int64_t> hooks;
    bool timersWaiting = false;
    std::int64_t strikes = 0;
    std::int64_t slowTicks = 0;
    std::optional<double> pausedUntil;
    std::int64_t softShutdowns = 0;
    std::vector<std::string> diagnostics;
    double measuredAt = 0;
    std::int64_t measuredFootprint = 0;
    std::vector<Output> outputs;
    std::map<std::string, std::string> moduleSources;
    std::vector<Change> changes;
    std::set<std::int64_t> retired;
    std::vector<std::string> notes;
    double lastRuntime = 0;
    // The most CPU time one call took, as a multiple of that call's limit: the script's own run
    // and the host's reading of what it changed. The watchdog keeps it near 1; a call that the
    // watchdog cannot reach shows here.
    double heaviestCall = 0;

private:
    using Argument = std::variant<double, std::string, JSValueRef>;
    struct Factory {
        JSObjectRef function = nullptr;
        std::vector<std::string> imports;
    };

    // Creation, evaluation and calls.
    std::optional<JSValueRef> evaluate(const std::string& source, const std::string& url, const std::string& expect,
                                       Budget& cost);
    std::optional<JSValueRef> call(JSObjectRef function, const std::vector<JSValueRef>& arguments, Budget& cost);
    std::optional<std::string> callHost(const std::string& entry, const std::vector<Argument>& arguments,
                                        std::optional<std::int64_t> binding, Budget& cost);
    JSObjectRef makeFunction(const WEScriptTransform::Output& output, const std::string& url);
    // Has JavaScriptCore compile a factory's code before it first runs: a factory called
    // without arguments returns before the module's first statement.
    void compile(JSObjectRef function, const Budget& cost);
    std::variant<Factory, Unavailable> factory(std::int64_t source, Budget& cost);
    std::optional<JSObjectRef> module(const std::string& name, int depth, Budget& cost);
    void instantiate(const Binding& binding, Budget& cost);
    void fail(std::int64_t binding, const std::string& reason);
    void note(const std::string& text);
    void releaseSteps();
    void keep(std::map<std::string, JSObjectRef>& table, const std::string& name, JSObjectRef value);
    JSObjectRef property(JSObjectRef object, const std::string& name);

    // The contract with the prelude.
    template <typename Element>
    Element* pointer(const std::string& name, std::size_t count);
    void collect();
    void apply(const std::optional<std::string>& stream);
    void write(const Inputs& inputs);
    // After a stopped tick or dispatched entry: a strike, the culprit's failure, and what the
    // call queued, read under the same budget.
    void stopped(Budget& cost);
    // Charges the host's own work for the call just made (reading what it changed) to its budget.
    void charge(Budget& cost, double seconds);
    void applyCharged(const std::optional<std::string>& stream, Budget& cost);
    void applyEntry(const std::string& entry, const std::vector<Argument>& arguments,
                    std::optional<std::int64_t> binding, Budget& cost);
    bool liveBinding(std::int64_t index) const;
    void hostLog(std::int64_t level, std::int64_t binding, const std::string& line);
    static JSValueRef hostLogCallback(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
    static JSValueRef hostSizeCallback(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
    static JSValueRef hostCreateCallback(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                         JSValueRef*);
    static JSValueRef hostConfigCallback(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                         JSValueRef*);
    static JSValueRef hostMatcherCallback(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                          JSValueRef*);

    // Budgets and the watchdog.
    void strike(const std::string& reason);
    void overran(const std::string& what, std::int64_t skipped);
    void turnOff(const std::string& reason);
    void measureMemory(double at);
    void lookAtGrowth();
    void syncSeam();

    JSContextGroupRef group_ = nullptr;
    JSGlobalContextRef context_ = nullptr;
    JSObjectRef host_ = nullptr;
    // The CPU time the host's own work took inside the running call (loading the bounded
    // matcher), which the call's budget does not pay.
    double hostWork_ = 0;
    std::map<std::string, JSObjectRef> functions_;
    std::map<std::string, JSObjectRef> arrays_;
    Watchdog watchdog_;
    // The CPU time and the limit of the latest call, with the host's work after it.
    struct CallCost {
        double spent = 0;
        double limit = 1;
    } lastCall_;
    std::int64_t logLines_ = 0;
    double logMinute_ = -1.0;
    std::map<std::string, std::optional<JSObjectRef>> modules_;
    std::map<std::int64_t, std::variant<Factory, Unavailable>> factories_;
    platform::Logger log_{"com.vorlith.scene", "SceneScript"};

    friend class WESceneScriptHostTestAccess;
    friend class WESceneScriptHostSeam;
};

}  // namespace vorlith
