#pragma once

// A scriptable script host: it starts, fails with `Unavailable` or another error, answers
// entry calls with canned change streams, holds shared arrays, and records every call. It
// keeps the real host's contract: released hosts run nothing and hand out no arrays, an
// array of another length turns the host off, and change streams are queued by `apply`.
//
// A change stream here is a JSON array of changes, one object each:
//   {"object": o, "text": t}                 the string text layer o shows
//   {"object": o, "key": k, "text": t}       one string style of text layer o
//   {"slot": k, "value": [x, y, z, w]}       a slot write
//   {"head": h, "playhead": [playing, anchorTime, anchorPosition, rate]}
//   {"failed": b, "text": why}               binding b stops for good
//   {"destroyed": o}                         object o destroyed; its bindings retire
//   {"order": [o, ...]}                      a new drawing order
// As the real host, a failed binding enters `failed` once, with its first reason.

#include "scene/script/WESceneScripts.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

class FakeWESceneScripts final : public WESceneScripts {
public:
    struct Call {
        std::string entry;
        nlohmann::json arguments;
        std::optional<std::int64_t> binding;
        double limit = 0;
        double remaining = 0;
    };
    struct PropertiesCall {
        std::set<std::string> changed;
        std::string properties;
        std::map<std::int64_t, std::string> scriptProperties;
        Inputs inputs;
    };

    // --- What it does ---
    std::optional<std::string> unavailable;                     // `start` fails with `Unavailable`
    std::optional<std::string> failure;                         // `start` fails with another error
    std::vector<Change> changesAtStart;                         // queued by a successful start
    std::map<std::string, std::optional<std::string>> streams;  // by entry; "[]" otherwise
    std::map<std::string, std::vector<double>> arrays;
    std::function<void(FakeWESceneScripts&)> duringStart;

    // --- What it saw ---
    std::vector<std::string> calls;
    std::optional<Setup> setup;
    std::optional<Inputs> inputs;
    std::vector<Call> hostCalls;
    std::vector<PropertiesCall> propertiesCalls;

    static std::string stream(const std::vector<Change>& changes) {
        nlohmann::json list = nlohmann::json::array();
        for (const Change& change : changes) {
            switch (change.kind) {
                case Change::Kind::text: list.push_back({{"object", change.object}, {"text", change.text}}); break;
                case Change::Kind::string:
                    list.push_back({{"object", change.object}, {"key", change.key}, {"text", change.text}});
                    break;
                case Change::Kind::slot: list.push_back({{"slot", change.slot}, {"value", change.value}}); break;
                case Change::Kind::head: {
                    const WEScenePlayhead& p = change.playhead;
                    list.push_back(
                        {{"head", change.slot}, {"playhead", {p.playing, p.anchorTime, p.anchorPosition, p.rate}}});
                    break;
                }
                case Change::Kind::failed: list.push_back({{"failed", change.binding}, {"text", change.text}}); break;
                case Change::Kind::destroyed: list.push_back({{"destroyed", change.object}}); break;
                case Change::Kind::order: list.push_back({{"order", change.order}}); break;
            }
        }
        return list.dump();
    }

    void start(const Setup& given, const Inputs& at, const std::function<bool()>& shouldContinue) override {
        calls.push_back("start");
        setup = given;
        inputs = at;
        if (duringStart) duringStart(*this);
        if (unavailable) throw Unavailable(*unavailable);
        if (failure) throw Error(*failure);
        if (!shouldContinue()) throw Unavailable("stopped");
        queued.insert(queued.end(), changesAtStart.begin(), changesAtStart.end());
    }

    void release() override {
        calls.push_back("release");
        released = true;
        arrays.clear();
    }

    std::optional<std::span<double>> pointer(const std::string& name, std::int64_t count) override {
        if (released) return std::nullopt;
        const auto found = arrays.find(name);
        if (found == arrays.end()) return std::nullopt;
        if (static_cast<std::int64_t>(found->second.size()) != count) {
            isOff = true;
            calls.push_back("off: the " + name + " array changed");
            return std::nullopt;
        }
        return std::span<double>(found->second);
    }

    std::optional<std::string> callHost(const std::string& entry, const nlohmann::json& arguments,
                                        std::optional<std::int64_t> binding, Budget& cost) override {
        calls.push_back("call " + entry);
        hostCalls.push_back({entry, arguments, binding, cost.limit, cost.remaining});
        if (released || isOff) return std::nullopt;
        const auto found = streams.find(entry);
        return found != streams.end() ? found->second : std::optional<std::string>("[]");
    }

    void apply(const std::optional<std::string>& text) override {
        if (!text) return;
        const auto list = nlohmann::json::parse(*text, nullptr, false);
        if (!list.is_array()) return;
        for (const auto& entry : list) {
            if (!entry.is_object()) continue;
            Change change;
            if (entry.contains("slot")) {
                change.slot = entry["slot"].get<std::int64_t>();
                for (std::size_t i = 0; i < 4; ++i) change.value[i] = entry["value"][i].get<double>();
            } else if (entry.contains("head")) {
                change.kind = Change::Kind::head;
                change.slot = entry["head"].get<std::int64_t>();
                const auto& p = entry["playhead"];
                change.playhead = {p[0].get<bool>(), p[1].get<double>(), p[2].get<double>(), p[3].get<double>()};
            } else if (entry.contains("failed")) {
                change.kind = Change::Kind::failed;
                change.binding = entry["failed"].get<std::int64_t>();
                change.text = entry.value("text", std::string());
                if (failed.contains(change.binding)) continue;
                failed[change.binding] = change.text;
            } else if (entry.contains("destroyed")) {
                change.kind = Change::Kind::destroyed;
                change.object = entry["destroyed"].get<std::int64_t>();
                for (const auto& [index, binding] : bindings)
                    if (binding.object == change.object && !failed.contains(index)) retired.insert(index);
            } else if (entry.contains("order")) {
                change.kind = Change::Kind::order;
                change.order = entry["order"].get<std::vector<std::int64_t>>();
            } else {
                change.kind = entry.contains("key") ? Change::Kind::string : Change::Kind::text;
                change.object = entry["object"].get<std::int64_t>();
                change.key = entry.value("key", std::string());
                change.text = entry["text"].get<std::string>();
            }
            queued.push_back(std::move(change));
        }
    }

    void userPropertiesChanged(const std::set<std::string>& changed, const std::string& properties,
                               const std::map<std::int64_t, std::string>& scriptProperties, const Inputs& at) override {
        propertiesCalls.push_back({changed, properties, scriptProperties, at});
        if (isOff || released || changed.empty()) return;
        Budget budget{1, 1};
        apply(callHost("userProperties", nlohmann::json::array({properties}), std::nullopt, budget));
        for (const auto& [binding, text] : scriptProperties) {
            apply(callHost("applyUserProperties", nlohmann::json::array({text}), binding, budget));
        }
    }

    // --- The per-frame exchange ---
    std::vector<Change> changesAtTick;  // queued by every tick that runs
    std::vector<Inputs> ticks;
    std::vector<std::pair<double, double>> accounts;  // (seconds, runtime)

    void tick(const Inputs& at) override {
        if (isOff || released) return;
        if (pausedUntil) {
            if (at.runTime < *pausedUntil) return;
            pausedUntil.reset();
        }
        calls.push_back("tick");
        ticks.push_back(at);
        queued.insert(queued.end(), changesAtTick.begin(), changesAtTick.end());
    }
    void resized(const Inputs& at) override {
        if (isOff || released) return;
        calls.push_back("resized");
        inputs = at;
    }
    void setAudio(const std::vector<std::vector<float>>&) override {
        if (!released && registersAudio) calls.push_back("audio");
    }
    void account(double seconds, double runtime) override {
        if (isOff || released) return;
        accounts.emplace_back(seconds, runtime);
    }

    // Bindings added after the start: what each call got, and the output each source gives
    // (by source text; a transform output reading nothing otherwise).
    struct AddCall {
        std::vector<Binding> bindings;
        std::vector<std::string> sources;
        Inputs inputs;
    };
    std::vector<AddCall> addCalls;
    std::map<std::string, WESceneScriptOutput> sourceOutputs;
    std::vector<Change> changesAtAdd;         // queued by every addition that runs
    std::optional<std::size_t> outputsGiven;  // a host that gives fewer outputs than sources
    std::vector<WESceneScriptOutput> addBindings(const std::vector<Binding>& added,
                                                 const std::vector<std::string>& sources, const Inputs& at) override {
        calls.push_back("addBindings");
        addCalls.push_back({added, sources, at});
        std::vector<WESceneScriptOutput> outputs;
        for (const std::string& source : sources) {
            const auto found = sourceOutputs.find(source);
            outputs.push_back(found != sourceOutputs.end() ? found->second
                                                           : WESceneScriptOutput(WEScriptTransform::Output()));
        }
        if (outputsGiven && *outputsGiven < outputs.size()) outputs.resize(*outputsGiven);
        if (isOff || released) return outputs;
        for (const Binding& binding : added) bindings[binding.index] = binding;
        queued.insert(queued.end(), changesAtAdd.begin(), changesAtAdd.end());
        return outputs;
    }

    // The objects whose live bindings have a hook, by hook bit; and the step calls seen.
    std::map<std::int64_t, std::set<std::int64_t>> hooks;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> dispatched;
    std::set<std::int64_t> objects(std::int64_t withHook) const override {
        std::set<std::int64_t> found;
        if (isOff || released) return found;
        for (const auto& [bit, objects] : hooks)
            if (bit & withHook) found.insert(objects.begin(), objects.end());
        return found;
    }
    void dispatch(const std::optional<std::string>& cursor, const std::optional<std::string>& animationEvents,
                  const Inputs&) override {
        if (isOff || released) return;
        dispatched.emplace_back(cursor, animationEvents);
    }
};

}  // namespace vorlith
