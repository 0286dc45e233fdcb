/*
 * Carries each engine call over to the script host: arguments are rebuilt as the host's own
 * structures, the host does the work, and collect() then brings the result back. Collecting
 * overwrites the seam's state with the host's, but appends changes and notes to the seam's queues,
 * so those of several calls add up in order. The host's lists are emptied on the way, which is why
 * a change is handed over once. setAudio and objects skip this step, so whatever they leave in the
 * host waits for the next call that collects.
 */
#include "scene/script/WESceneScriptHostSeam.h"

#include <utility>

namespace vorlith {

namespace {

// The braces fill the host's playhead by position, and the engine's own playhead starts with
// playing instead; change() does the reverse mapping.
WESceneScriptHost::Playhead hostPlayhead(const WEScenePlayhead& head) {
    return {head.anchorTime, head.anchorPosition, head.rate, head.playing};
}

}  // namespace

WESceneScriptHostSeam::WESceneScriptHostSeam(const std::string& baseClasses, std::int64_t maxGrowth, bool auditsMembers)
    : host_(std::make_unique<WESceneScriptHost>(baseClasses, maxGrowth, auditsMembers)) {
    // Makes the state a new host begins with readable on the seam even before start.
    collect();
}

WESceneScriptHost::Setup WESceneScriptHostSeam::hostSetup(const Setup& setup) {
    WESceneScriptHost::Setup made;
    for (const Binding& binding : setup.bindings) {
        // Filled by position: index, object and source are all integers, so swapping two would
        // still compile. addBindings repeats this list and collect() reverses it, so a new field
        // belongs in all three.
        made.bindings.push_back({binding.index, binding.object, binding.source, binding.scriptProperties,
                                 binding.userKeys, binding.slot, binding.prop, binding.ownerEffect, binding.ownerPass,
                                 binding.head});
    }
    made.outputs = setup.outputs;
    made.modules = setup.modules;
    made.layout = setup.layout;
    // The scripts' kind codes run from 1 (number) to 6 (degrees), in the order of the kinds.
    for (const WESceneLive::Slot::Kind kind : setup.kinds) made.kinds.push_back(static_cast<std::uint8_t>(kind) + 1);
    made.values = setup.values;
    for (const WEScenePlayhead& head : setup.heads) made.heads.push_back(hostPlayhead(head));
    made.userProperties = setup.userProperties;
    made.language = setup.language;
    made.seed = setup.seed;
    made.canvas = setup.canvas;
    made.reserved = setup.reserved;
    made.destroyed = setup.destroyed;
    return made;
}

// The order matters here: the output size is settled first because the pointer's fallback is
// computed from it.
WESceneScriptHost::Inputs WESceneScriptHostSeam::hostInputs(const Inputs& inputs, const std::array<double, 2>& canvas) {
    WESceneScriptHost::Inputs made;
    made.outputSize = canvas;  // until there is an output
    made.instant = inputs.instant;
    made.runtime = inputs.runTime;
    made.frametime = inputs.frametime;
    // An offset of 7200 seconds becomes 120.
    made.utcOffset = inputs.utcOffset / 60;  // the scripts count minutes
    made.timeOfDay = inputs.timeOfDay;
    if (inputs.output)
        made.outputSize = {static_cast<double>((*inputs.output)[0]), static_cast<double>((*inputs.output)[1])};
    // Without a pointer the host's default position stays.
    if (inputs.pointer) made.pointer = *inputs.pointer;
    // Without a pointer in pixels the middle of the output stands in: a 1920 by 1080 canvas and no
    // output give 960, 540.
    made.pointerPixels = inputs.outputPointer ? *inputs.outputPointer
                                              : std::array<double, 2>{made.outputSize[0] / 2, made.outputSize[1] / 2};
    made.button = inputs.pointerDown;
    return made;
}

// Flattens the host's variant into the engine's single struct, where fields are shared between
// kinds. A new alternative in the variant needs a branch here, or it comes out as a default
// Change.
WESceneScripts::Change WESceneScriptHostSeam::change(const WESceneScriptHost::Change& from) {
    Change made;
    if (const auto* text = std::get_if<WESceneScriptHost::TextChange>(&from)) {
        made.kind = Change::Kind::text;
        made.object = text->object;
        made.text = text->text;
    } else if (const auto* string = std::get_if<WESceneScriptHost::StringChange>(&from)) {
        made.kind = Change::Kind::string;
        made.object = string->object;
        made.key = string->prop;
        made.text = string->value;
    } else if (const auto* slot = std::get_if<WESceneScriptHost::SlotChange>(&from)) {
        // The kind is not set in this branch, so slot changes rely on the default kind of Change.
        made.slot = slot->slot;
        made.value = slot->values;
    } else if (const auto* head = std::get_if<WESceneScriptHost::HeadChange>(&from)) {
        made.kind = Change::Kind::head;
        // For a head change, slot holds the playhead's index, not a slot number.
        made.slot = head->head;
        made.playhead = {head->state.playing, head->state.anchorTime, head->state.anchorPosition, head->state.rate};
    } else if (const auto* destroyed = std::get_if<WESceneScriptHost::DestroyedChange>(&from)) {
        made.kind = Change::Kind::destroyed;
        made.object = destroyed->object;
    } else if (const auto* order = std::get_if<WESceneScriptHost::OrderChange>(&from)) {
        made.kind = Change::Kind::order;
        made.order = order->order;
    } else if (const auto* failed = std::get_if<WESceneScriptHost::FailedChange>(&from)) {
        made.kind = Change::Kind::failed;
        made.binding = failed->binding;
        // A failure's reason travels in text, the field that also holds a layer's new text.
        made.text = failed->reason;
    }
    return made;
}

void WESceneScriptHostSeam::collect() {
    // The engine may have marked the seam released; the host's own state is the truth otherwise.
    const bool releasedHere = released;
    // Both casts go to the shared base, so only that part is copied. It overwrites released too,
    // hence the copy taken above and the merge below: once set on the seam, released stays set.
    static_cast<WESceneScriptState&>(*this) = static_cast<const WESceneScriptState&>(*host_);
    released = released || releasedHere;
    pausedUntil = host_->pausedUntil;
    // The exchange leaves the host with an empty list, so the next collect cannot queue the same
    // change again.
    for (const WESceneScriptHost::Change& made : std::exchange(host_->changes, {})) queued.push_back(change(made));
    for (std::string& line : std::exchange(host_->notes, {})) notes.push_back(std::move(line));
    failed = host_->failed;
    retired = host_->retired;
    // Rebuilt from nothing, so a binding the host no longer holds disappears here as well.
    bindings.clear();
    for (const auto& [index, binding] : host_->bindings) {
        // The engine's order differs from the host's: source comes after the properties and user
        // keys, not before them.
        bindings[index] = {binding.index, binding.object, binding.scriptProperties, binding.userKeys,  binding.source,
                           binding.slot,  binding.prop,   binding.ownerEffect,      binding.ownerPass, binding.head};
    }
}

void WESceneScriptHostSeam::start(const Setup& setup, const Inputs& inputs,
                                  const std::function<bool()>& shouldContinue) {
    // These are handed over before the host starts so that it has them during start. Setting them
    // on the seam afterwards does not reach the host.
    host_->textSize = textSize;
    host_->createLayer = createLayer;
    host_->layerConfig = layerConfig;
    try {
        host_->start(hostSetup(setup), hostInputs(inputs, setup.canvas), shouldContinue);
    } catch (...) {
        // Notes and state from a failed start still reach the engine; the bare throw then passes
        // on the same exception.
        collect();
        throw;
    }
    collect();
}

void WESceneScriptHostSeam::release() {
    host_->release();
    collect();
    // Set after collecting, so the seam counts as released whatever the host's own flag says, and
    // later collects keep it so.
    released = true;
}

std::optional<std::span<double>> WESceneScriptHostSeam::pointer(const std::string& name, std::int64_t count) {
    // A negative count must be turned away before the cast below, where -1 would become the
    // largest size.
    if (count < 0 || host_->released) return std::nullopt;
    // Only the arrays of doubles may be seen as doubles.
    const auto array = host_->arrays_.find(name);
    if (array == host_->arrays_.end() ||
        JSValueGetTypedArrayType(host_->context_, array->second, nullptr) != kJSTypedArrayTypeFloat64Array) {
        return std::nullopt;
    }
    double* found = host_->pointer<double>(name, static_cast<std::size_t>(count));
    // Collected before the null check, so anything the host noted about a refused request is not
    // held back.
    collect();
    if (!found) return std::nullopt;
    // The span owns nothing: it is valid only as long as the array's storage.
    return std::span<double>(found, static_cast<std::size_t>(count));
}

std::optional<std::string> WESceneScriptHostSeam::callHost(const std::string& entry, const nlohmann::json& arguments,
                                                           std::optional<std::int64_t> binding, Budget& cost) {
    std::vector<WESceneScriptHost::Argument> given;
    // Anything but a JSON array, null included, means a call without arguments.
    if (arguments.is_array()) {
        for (const nlohmann::json& argument : arguments) {
            // Numbers become doubles and strings stay as they are; the rest goes over as JSON
            // text. So [3, "a", {"k":1}, true] gives 3.0, a, {"k":1} and true, the last two as
            // strings.
            if (argument.is_number())
                given.emplace_back(argument.get<double>());
            else if (argument.is_string())
                given.emplace_back(argument.get<std::string>());
            else
                given.emplace_back(argument.dump());
        }
    }
    auto stream = host_->callHost(entry, given, binding, cost);
    collect();
    return stream;
}

void WESceneScriptHostSeam::apply(const std::optional<std::string>& stream) {
    host_->apply(stream);
    collect();
}

void WESceneScriptHostSeam::userPropertiesChanged(const std::set<std::string>& changed, const std::string& properties,
                                                  const std::map<std::int64_t, std::string>& scriptProperties,
                                                  const Inputs& inputs) {
    // After start the fallback size comes from the canvas the host holds, since the seam keeps no
    // copy of the setup. The other calls that take inputs do the same.
    host_->userPropertiesChanged(changed, properties, scriptProperties, hostInputs(inputs, host_->canvas));
    collect();
}

void WESceneScriptHostSeam::tick(const Inputs& inputs) {
    host_->tick(hostInputs(inputs, host_->canvas));
    collect();
}

void WESceneScriptHostSeam::resized(const Inputs& inputs) {
    host_->resized(hostInputs(inputs, host_->canvas));
    collect();
}

// No collect follows, so this call leaves the seam's state and queues as they were.
void WESceneScriptHostSeam::setAudio(const std::vector<std::vector<float>>& bands) { host_->setAudio(bands); }

void WESceneScriptHostSeam::account(double seconds, double runtime) {
    host_->account(seconds, runtime);
    collect();
}

std::vector<WESceneScriptOutput> WESceneScriptHostSeam::addBindings(const std::vector<Binding>& added,
                                                                    const std::vector<std::string>& sources,
                                                                    const Inputs& inputs) {
    std::vector<WESceneScriptHost::Binding> given;
    for (const Binding& binding : added) {
        given.push_back({binding.index, binding.object, binding.source, binding.scriptProperties, binding.userKeys,
                         binding.slot, binding.prop, binding.ownerEffect, binding.ownerPass, binding.head});
    }
    // The sources go to the host as text, unlike in start, where the setup brings finished
    // outputs; the host returns the outputs for them. The collect below adds the new bindings to
    // the seam's map.
    auto outputs = host_->addBindings(given, sources, hostInputs(inputs, host_->canvas));
    collect();
    return outputs;
}

// Asks the host directly, because a const method cannot collect.
std::set<std::int64_t> WESceneScriptHostSeam::objects(std::int64_t withHook) const { return host_->objects(withHook); }

void WESceneScriptHostSeam::dispatchMedia(const std::string& media, const Inputs& inputs) {
    // Media, cursor and animation events share one host call; nullopt marks the kinds that are not
    // being delivered.
    host_->dispatch(media, std::nullopt, std::nullopt, hostInputs(inputs, host_->canvas));
    collect();
}

void WESceneScriptHostSeam::dispatch(const std::optional<std::string>& cursor,
                                     const std::optional<std::string>& animationEvents, const Inputs& inputs) {
    host_->dispatch(std::nullopt, cursor, animationEvents, hostInputs(inputs, host_->canvas));
    collect();
}

}  // namespace vorlith
