/*
 * Builds a host's setup and inputs in memory, runs the host on them and turns its changes into
 * text that tests can compare. A test adjusts the scene and binds its scripts first, since start
 * passes the setup to the host; after that it ticks. Both take and tick empty the host's change
 * list, so each result holds what came since the one before. The free functions at the end filter
 * or print such a result.
 */
#pragma once

// A small scripted scene for the script host's tests: two objects (an image and a text), their
// slots, a playhead, and the means to bind scripts, start the host and tick it.

#include "scene/script/WESceneScriptHost.h"
#include "testing/CaptureLogSink.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlith::testing::scripts {

using Host = WESceneScriptHost;

// Our own stand-in for the assets' base classes: just the vector classes the prelude needs.
const std::string testBaseClasses = R"(
globalThis.Vec2 = class Vec2 { constructor(x = 0, y = 0) { this.x = x; this.y = y; } };
globalThis.Vec3 = class Vec3 { constructor(x = 0, y = 0, z = 0) { this.x = x; this.y = y; this.z = z; } };
)";

// Two objects: 0 an image, 1 a text; eight slots each, then the text's twelve fields.
const std::string testLayout = R"({"names":["picture","caption"],"kinds":["image","text"],"ids":[7,8],
"slotObjects":2,"images":[[0,640,480,"center"]],"texts":[[1,"hello",16,"Sans","left","top","center"]],
"effects":[[0,0,"glow",15,[[0,[["strength",27]]]]]],"timelines":[[0,0,"spin",30,30,1]],
"scene":{"clearenabled":true,"clearcolor":[0.1,0.2,0.3]},
"userProperties":"{\"tint\":{\"type\":\"color\",\"value\":\"1 0 0\"},\"speed\":{\"type\":\"slider\",\"value\":2}}"})";

// These are the host's kind codes, the same 1 to 6 that the seam's hostSetup produces; 5 has no
// name here because no test slot uses it.
constexpr std::uint8_t vec3 = 4, number = 1, boolean = 2, vec2 = 3, degrees = 6;

struct ScriptScene {
    ScriptScene() {
        // A slot's number is its place in these lists, 8 × object + position: the text's fourth
        // slot, a number, is 8 + 3 = 11.
        for (int object = 0; object < 2; ++object)
            for (std::uint8_t kind : {vec3, vec3, degrees, number, vec3, number, boolean, vec2})
                add(kind, {0, 0, 0, 0});
        for (int field = 0; field < 12; ++field) add(number, {0, 0, 0, 0});  // 16 … 27
        setup.layout = testLayout;
        // One playhead for the one timeline in the layout.
        setup.heads = {Host::Playhead{0, 0, 1, true}};
        setup.userProperties = R"({"speed":{"type":"slider","value":2}})";
        setup.seed = 42;
        setup.canvas = {1920, 1080};
        setup.reserved = {2, 4};
        inputs.instant = 1.7e12;
        // Deliberately unequal to the canvas in effect: a script that reads one size for the other
        // gets a different number.
        inputs.outputSize = {800, 600};
    }
    // Replaces the two objects with `count` text layers named "t0", "t1", …, each with its eight
    // slots and then, after all of those, its twelve text fields; every text starts empty.
    void textLayers(int count) {
        // Kinds and values are cleared together because they run in parallel. Bindings, outputs
        // and the playhead stay as they are.
        setup.kinds.clear();
        setup.values.clear();
        std::string names, kinds, texts;
        for (int object = 0; object < count; ++object) {
            for (std::uint8_t kind : {vec3, vec3, degrees, number, vec3, number, boolean, vec2})
                add(kind, {0, 0, 0, 0});
            const std::string comma = object ? "," : "";
            names += comma + "\"t" + std::to_string(object) + "\"";
            kinds += comma + "\"text\"";
            // The third entry is the slot where the layer's text fields begin: with 20 layers,
            // layer 3 has 8 × 20 + 12 × 3 = 196.
            texts += comma + "[" + std::to_string(object) + ",\"\"," + std::to_string(8 * count + 12 * object) +
                     ",\"Sans\",\"left\",\"top\",\"center\"]";
        }
        // Added only after every layer's eight slots, or the numbers written into the layout would
        // point at the wrong slots.
        for (int field = 0; field < 12 * count; ++field) add(number, {0, 0, 0, 0});
        setup.layout = "{\"names\":[" + names + "],\"kinds\":[" + kinds + "],\"slotObjects\":" + std::to_string(count) +
                       ",\"texts\":[" + texts + "]}";
        setup.reserved = {count, count};
    }
    // The only place where slots are added, so kind and value always share an index.
    void add(std::uint8_t kind, std::array<double, 4> value) {
        setup.kinds.push_back(kind);
        setup.values.push_back(value);
    }
    // A binding of `source` on object `object`'s slot; returns its index.
    std::int64_t bind(std::int64_t object, std::int64_t slot, const std::string& source, std::string prop = "",
                      std::optional<std::string> scriptProperties = std::nullopt) {
        Host::Binding binding;
        // Index and source are the sizes before anything is added, which makes them the positions
        // of the entries appended below.
        binding.index = static_cast<std::int64_t>(setup.bindings.size());
        binding.object = object;
        binding.slot = slot;
        binding.prop = std::move(prop);
        binding.scriptProperties = std::move(scriptProperties);
        binding.source = static_cast<std::int64_t>(setup.outputs.size());
        try {
            setup.outputs.emplace_back(WEScriptTransform::transform(source));
        } catch (const WEScriptTransform::Failure& failure) {
            // A script that cannot be transformed does not throw here: the failure is stored as
            // its output, so the binding keeps its index and the host meets the failure at start.
            setup.outputs.emplace_back(Host::Unavailable(failure.what()));
        }
        setup.bindings.push_back(binding);
        return binding.index;
    }
    // The default growth is 64 × 1024 × 1024. A second start replaces the host, which ends the
    // reference returned by the first. The callback never asks the host to stop.
    Host& start(std::int64_t maxGrowth = 67108864) {
        host = std::make_unique<Host>(testBaseClasses, maxGrowth, false);
        host->start(setup, inputs, [] { return true; });
        return *host;
    }
    std::vector<Host::Change> tick(double runtime) {
        // The runtime is absolute, so the frame time must be worked out before the old runtime is
        // overwritten: after tick(0.1), tick(0.2) gives a frame of 0.1.
        inputs.frametime = runtime - inputs.runtime;
        inputs.runtime = runtime;
        host->tick(inputs);
        return take();
    }
    // Needs a started host. Call it after start to keep the changes of starting apart from those
    // of the first tick.
    std::vector<Host::Change> take() { return std::exchange(host->changes, {}); }

    ::vorlith::testing::CaptureLogSink log;  // notes go to the log too; keep them out of the test output
    Host::Setup setup;
    Host::Inputs inputs;
    // Declared last and so destroyed first, while the log sink above still exists to catch what
    // the host logs.
    std::unique_ptr<Host> host;
};

template <typename Kind>
std::vector<Kind> only(const std::vector<Host::Change>& changes) {
    // Copies the changes of one type in their order; no match gives an empty list.
    std::vector<Kind> found;
    for (const Host::Change& change : changes)
        if (const auto* kind = std::get_if<Kind>(&change)) found.push_back(*kind);
    return found;
}

// The last change to the slot wins, and only its first component is returned; nullopt means the
// slot was not changed, which differs from a change to 0.
inline std::optional<double> slotValue(const std::vector<Host::Change>& changes, std::int64_t slot) {
    std::optional<double> value;
    for (const auto& change : only<Host::SlotChange>(changes))
        if (change.slot == slot) value = change.values[0];
    return value;
}

// A change as one line, for exact lists: long texts show their first eight units and length.
inline std::string describe(const Host::Change& change) {
    // Up to 16 chars appear whole. A text of 4,096 letters a becomes "aaaaaaaa…" (4096), where the
    // length counts the bytes of the string.
    const auto shown = [](const std::string& text) {
        return text.size() > 16 ? "\"" + text.substr(0, 8) + "…\" (" + std::to_string(text.size()) + ")"
                                : "\"" + text + "\"";
    };
    // to_string writes six decimals and the zeros are then cut: 0.25 goes from 0.250000 to 0.25,
    // and 100 from 100.000000 to 100. and then 100. The point keeps the zeros before it from being
    // cut. Differences beyond the sixth decimal do not show.
    const auto number = [](double value) {
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    };
    if (const auto* text = std::get_if<Host::TextChange>(&change))
        return "text " + std::to_string(text->object) + " = " + shown(text->text);
    if (const auto* string = std::get_if<Host::StringChange>(&change))
        return "string " + std::to_string(string->object) + " " + string->prop + " = " + shown(string->value);
    if (const auto* slot = std::get_if<Host::SlotChange>(&change)) {
        return "slot " + std::to_string(slot->slot) + " = " + number(slot->values[0]) + " " + number(slot->values[1]) +
               " " + number(slot->values[2]) + " " + number(slot->values[3]);
    }
    if (const auto* failed = std::get_if<Host::FailedChange>(&change))
        return "failed " + std::to_string(failed->binding) + ": " + failed->reason;
    if (const auto* destroyed = std::get_if<Host::DestroyedChange>(&change))
        return "destroyed " + std::to_string(destroyed->object);
    // Only the index is printed, so a test of the playhead's state must read the change itself,
    // for example through only().
    if (std::holds_alternative<Host::HeadChange>(change))
        return "head " + std::to_string(std::get<Host::HeadChange>(change).head);
    std::string order = "order";
    // By now only an order change is left; for any other type std::get throws.
    for (const std::int64_t object : std::get<Host::OrderChange>(change).order) order += " " + std::to_string(object);
    return order;
}

// One line per change in the host's order, so comparing two lists also checks the order.
inline std::vector<std::string> describe(const std::vector<Host::Change>& changes) {
    std::vector<std::string> lines;
    for (const Host::Change& change : changes) lines.push_back(describe(change));
    return lines;
}

// Searches the diagnostics, not the notes. Matching the beginning lets a test leave out details
// that vary at the end of a line.
inline bool noted(const Host& host, const std::string& prefix) {
    return std::any_of(host.diagnostics.begin(), host.diagnostics.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
}

}  // namespace vorlith::testing::scripts
