#pragma once

// What the load takes from the script host: its settings, the host itself, the bindings of
// scene properties to scripts and the script transform. The host's own operations, and how
// it runs scripts, belong to the script host.

#include "core/script/WEScriptTransform.h"
#include "platform/base/Error.h"
#include "scene/WESceneValues.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {

struct WESceneGraph;

struct WESceneScriptEnvironment {
    std::function<double()> clock;
    std::optional<std::uint64_t> randomSeed;
    std::string language = "en-us";
    std::string timeZone = "UTC";
    bool enabled = true;
    std::int64_t maxGrowth = 268435456;
    bool reportsUnknownMembers = false;
};

// One scene property that carries a script.
struct WESceneScriptBinding {
    std::int64_t index = 0;
    std::int64_t object = -1;  // negative: a scene-level property
    std::string property;      // the member name, such as "origin"
    std::int64_t source = 0;   // index into the sources
    nlohmann::json scriptProperties = nlohmann::json::object();
};

struct WESceneScriptBindings {
    std::vector<WESceneScriptBinding> bindings;
    std::vector<std::string> sources;
    std::vector<std::string> diagnostics;

    // One binding per object member whose value is an object carrying a "script" text.
    WESceneScriptBindings(const nlohmann::json& scene, const WESceneGraph& graph);
    WESceneScriptBindings() = default;

    // The binding's "scriptproperties" with user-property bindings resolved, and the ids of
    // the user properties read.
    static std::pair<std::map<std::string, nlohmann::json>, std::set<std::string>> scriptProperties(
        const WESceneScriptBinding& binding, const WESceneValues& values);
};

// Why scripts, or one script, cannot run.
class WESceneScriptsUnavailable : public Error {
public:
    explicit WESceneScriptsUnavailable(const std::string& description) : Error(description) {}
    std::string description() const { return what(); }
};

// The script host of one scene; shared. Made by the host's own code, which derives from it.
class WESceneScripts {
public:
    using Unavailable = WESceneScriptsUnavailable;
    struct Budget {
        double remaining = 0;
        double limit = 0;
    };
    // What the start of scripts fills and the engine keeps for a reload.
    struct Setup {
        nlohmann::json scene = nlohmann::json::object();
    };

    virtual ~WESceneScripts() = default;

    bool ticking = false;
    bool isOff = false;
    bool released = false;
    std::int64_t memory = 0;
    bool registersAudio = false;
    std::int64_t mediaHooks = 0;
    std::int64_t slotCount = 0;
    Budget load{1.0, 1.0};
};

}  // namespace vorlith
