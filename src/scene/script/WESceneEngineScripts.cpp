// The start of scripts: everything the scripts need to begin, handed to the host as one
// set-up record, and what they change at start taken over. The same record, kept, starts
// a new host after the old one was released. Also the taking over of what the scripts
// changed after every call into them, and what a playhead they set shows.

#include "scene/engine/WESceneEngineCore.h"
#include "scene/graph/WESceneMatrix.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>

namespace vorlith {

namespace {

// Seconds east of UTC at an instant in a zone: a named zone from the system's zone data
// (an unknown name counts as UTC), the system's own zone for none.
double zoneOffset(const std::string& zone, double seconds) {
    // A clock far outside any calendar has no zone to speak of.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12) return 0;
    if (zone.empty()) {
        // Rounded down and not toward zero, so that an instant before 1970 falls in the right
        // second: -0.5 becomes -1.
        const auto at = static_cast<std::time_t>(std::floor(seconds));
        tzset();  // the user may have moved to another zone since the last frame
        std::tm local{};
        return localtime_r(&at, &local) ? static_cast<double>(local.tm_gmtoff) : 0;
    }
    // Gives null for a name it doesn't know, which the next line turns into UTC.
    GTimeZone* named = g_time_zone_new_identifier(zone.c_str());
    if (named == nullptr) return 0;
    // The offset belongs to an interval of the zone, not to the zone as a whole, so daylight
    // saving at that very instant is respected.
    const gint interval =
        g_time_zone_find_interval(named, G_TIME_TYPE_UNIVERSAL, static_cast<gint64>(std::floor(seconds)));
    const double offset = interval >= 0 ? g_time_zone_get_offset(named, interval) : 0;
    // The zone is a counted reference held here; this function runs for every set of inputs, so it
    // must be given back each time.
    g_time_zone_unref(named);
    return offset;
}

// Differs from == in two cases: a NaN equals itself if its bits match, so it doesn't count as a
// change at each frame, and 0.0 differs from -0.0.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two draws of 32 bits, one for each half of the seed.
std::uint64_t freshSeed() {
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
}

}  // namespace

// Gathers the set-up from the engine's present state, starts the host and keeps both only if that
// worked. The kept set-up is what tells a later call that it is a restart: tables built at the
// first start then stay as they are, while texts, slot values, playheads and script properties are
// read anew. Needs a loaded graph.
void WESceneEngineCore::startScripts(const std::shared_ptr<WESceneScripts>& host, const std::string& baseClasses,
                                     const std::vector<ScriptOutput>& outputs,
                                     const std::map<std::string, std::string>& modules,
                                     const std::function<bool()>& shouldContinue) {
    // Has to be read now, because the set-up is stored further down and the first-start steps
    // after that still depend on the answer.
    const bool firstStart = !r_.scriptSetup.has_value();
    const WESceneGraph& graph = *r_.graph;

    r_.textBinding = r_.scriptLayout.textBindings;
    r_.scriptOutputs = outputs;
    r_.scriptModules = modules;
    r_.scriptBaseClasses = baseClasses;

    // The host may outlive the engine; its questions then go unanswered.
    const std::weak_ptr<WESceneEngineCore> engine = weak_from_this();
    // The engine holds the host and the host holds these functions; a strong pointer in them would
    // close a circle and neither would ever be freed.
    host->textSize = [engine](std::int64_t object, const std::string& text, const std::string& font) {
        const auto alive = engine.lock();
        return alive ? alive->services_.scriptTextSize(*alive, object, text, font) : std::array<double, 2>{0, 0};
    };
    host->createLayer = [engine](const std::string& request) {
        const auto alive = engine.lock();
        return alive ? alive->services_.createLayer(*alive, request) : std::string("{}");
    };
    host->layerConfig = [engine](std::int64_t layer) {
        const auto alive = engine.lock();
        return alive ? alive->services_.layerConfig(*alive, layer) : std::string("{}");
    };

    // Built once for the engine's life. A restart must not reset these, as they describe the
    // running scene and not the host.
    if (firstStart) {
        r_.visibilityAt.assign(graph.objects.size(), 0);
        r_.effectsAt.assign(r_.layers.size(), 0);
        for (const WESceneDraw& draw : r_.draws) {
            // A draw with a negative object belongs to no scene object and gets no entry.
            if (draw.object >= 0) r_.drawsOfObject[draw.object].push_back(draw.id);
        }
        r_.own.clear();
        for (std::size_t o = 0; o < graph.objects.size(); ++o) r_.own.push_back(ownValue(static_cast<std::int64_t>(o)));
        // A paused playhead is never advanced by a frame, so its slot gets the value of its
        // start position here, before the scripts first read it.
        advancePlayheads(0, true);
    }

    // The text as it stands in the live values, including what scripts have written since loading.
    // An object out of range, of another kind or without a stored string gives an empty one.
    const auto currentText = [&](std::int64_t object) {
        if (object < 0 || static_cast<std::size_t>(object) >= graph.objects.size() ||
            graph.objects[static_cast<std::size_t>(object)].kind != WESceneGraph::Kind::text) {
            return std::string();
        }
        const auto found = r_.live.values.find({object, "text"});
        const auto* text = found != r_.live.values.end() ? std::get_if<std::string>(&found->second) : nullptr;
        return text != nullptr ? *text : std::string();
    };
    const std::string userProperties = userPropertiesJSON(std::nullopt);

    nlohmann::json record = r_.scriptLayout.scene.is_object() ? r_.scriptLayout.scene : nlohmann::json::object();
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : r_.scriptLayout.textRows) {
        if (row.empty()) continue;
        // Puts the current text in second place and moves the rest along: a row [4, "a"] whose
        // object now reads "hello" becomes [4, "hello", "a"]. The layout's own rows aren't
        // altered, so the next start can do the same again.
        nlohmann::json rewritten = nlohmann::json::array({row.front()});
        const auto& first = row.front();
        rewritten.push_back(first.is_number_integer() ? currentText(first.get<std::int64_t>()) : std::string());
        for (std::size_t i = 1; i < row.size(); ++i) rewritten.push_back(row[i]);
        rows.push_back(std::move(rewritten));
    }
    record["texts"] = std::move(rows);
    record["userProperties"] = userProperties;

    WESceneScripts::Setup setup;
    setup.outputs = outputs;
    setup.modules = modules;
    setup.layout = json(record);
    // Kinds and values share the slot's index. The values are in the mirrored form the scripts
    // work with, which takeScriptChanges turns back with fromMirror.
    for (std::size_t k = 0; k < r_.live.slots.size(); ++k) {
        setup.kinds.push_back(r_.live.slots[k].kind);
        setup.values.push_back(r_.live.mirrored(static_cast<std::int64_t>(k)));
    }
    // The playheads as they are now, so after a restart they go on from where they were.
    setup.heads = r_.scriptLayout.heads;
    setup.userProperties = userProperties;
    setup.language = r_.environment.language;
    // A seed from the environment makes a run repeatable; without one each start draws its own.
    setup.seed = r_.environment.randomSeed ? *r_.environment.randomSeed : freshSeed();
    setup.canvas = graph.general.canvas;
    setup.reserved = {r_.scriptLayout.reserved.start, r_.scriptLayout.reserved.end};
    setup.destroyed.assign(r_.interaction.destroyed.begin(), r_.interaction.destroyed.end());  // increasing
    // Copied on purpose: the properties are rewritten below and the copy is moved away, while the
    // layout's binding must remain for the next start.
    for (WESceneScripts::Binding binding : r_.scriptLayout.bindings) {
        if (r_.interaction.destroyed.contains(binding.object)) continue;
        // Properties are worked out again from the current values, so a user setting changed since
        // loading reaches the scripts. A binding without properties, or with an index out of
        // range, goes on as it is.
        if (binding.scriptProperties && binding.index >= 0 &&
            static_cast<std::size_t>(binding.index) < r_.scriptBindings.size()) {
            binding.scriptProperties = json(WESceneScriptBindings::scriptProperties(
                                                r_.scriptBindings[static_cast<std::size_t>(binding.index)], r_.values)
                                                .first);
        }
        setup.bindings.push_back(std::move(binding));
    }

    const WESceneScripts::Inputs inputs = scriptInputs(r_.scriptTime.value_or(0), r_.scriptFrametime, r_.scriptOutput);
    try {
        // Only the unavailable error is handled here; anything else that start throws passes on to
        // the caller.
        host->start(setup, inputs, shouldContinue);
    } catch (const WESceneScriptsUnavailable& unavailable) {
        // The flag keeps the host from being released twice. Returning here leaves r_.scripts and
        // r_.scriptSetup as they were before the call.
        if (!host->released) {
            host->release();
            host->released = true;
        }
        note("scripts unavailable: " + unavailable.description());
        return;
    }

    // Both must be set before takeScriptChanges, which returns at once while there is no host.
    // addCreatedPuppets also reads the number of heads from the kept set-up.
    r_.scriptSetup = std::move(setup);
    r_.scripts = host;
    // Noted once; a restart would only repeat the same line.
    if (firstStart) {
        if (host->registersAudio) r_.usesAudio = true;
        if (host->mediaHooks > 0) {
            note(std::to_string(host->mediaHooks) + " media hook" + (host->mediaHooks == 1 ? "" : "s") +
                 " in the scripts never called (the media information is off)");
        }
    }
    bindingsChanged();
    // What the scripts changed while starting is waiting in the host's queue.
    takeScriptChanges();
    r_.mediaFeed.told.reset();  // the new scripts hear the current media as news
    applyLive();
    if (firstStart) {
        // The whole of r_.own goes into the states here, so the list of single changes is out of
        // date and is emptied.
        r_.base = graph.states(r_.own);
        r_.states = r_.base;
        r_.ownChanged.clear();
    }
}

// Empties the host's queue and applies the changes in the order the scripts made them. Each change
// is checked against the scene before use, as its numbers come from script code. Work that
// concerns several changes at once, such as a failed binding or newly made layers, waits until the
// loop is done.
void WESceneEngineCore::takeScriptChanges() {
    if (!r_.scripts) return;
    const std::shared_ptr<WESceneScripts> host = r_.scripts;  // a nested start may replace it
    using Kind = WESceneScripts::Change::Kind;
    // The queue is swapped for an empty one first, so whatever is queued while these are handled
    // lands in a new list and doesn't disturb the loop.
    const std::vector<WESceneScripts::Change> changes = std::exchange(host->queued, {});
    const auto objects = static_cast<std::int64_t>(r_.graph ? r_.graph->objects.size() : 0);
    // Scripts may name any number; only the scene's objects take texts, so what scripts
    // write here stays bounded by the scene.
    const auto known = [&](std::int64_t object) {
        return object >= 0 && object < objects && !r_.interaction.destroyed.contains(object);
    };
    bool failed = false;
    for (const WESceneScripts::Change& change : changes) {
        switch (change.kind) {
            case Kind::text: {
                if (!known(change.object)) break;
                // Cleaned before the comparison, because the stored text is clean too; a script
                // that writes the same string every frame then causes no new layout.
                const WESceneLive::Value cleaned(WESceneTextLayout::clean(change.text));
                const auto stored = r_.live.values.find({change.object, "text"});
                if (stored != r_.live.values.end() && stored->second == cleaned) break;
                r_.live.write(cleaned, change.object, "text");
                // The frame lays the new string out; a heartbeat must ask for that frame.
                if (r_.textOfObject.contains(change.object) && objectVisible(change.object)) r_.shownChanged = true;
                break;
            }
            case Kind::string:
                if (!known(change.object)) break;
                // Kept even if the object has no drawn text; only one that has is marked for
                // another layout.
                r_.textStrings[change.object][change.key] = change.text;
                if (const auto text = r_.textOfObject.find(change.object); text != r_.textOfObject.end()) {
                    r_.textsChanged.insert(text->second);
                    if (objectVisible(change.object)) r_.shownChanged = true;
                }
                break;
            case Kind::slot:
                if (change.slot < 0 || static_cast<std::size_t>(change.slot) >= r_.live.slots.size()) break;
                // A destroyed object's slots keep their value; the scripts are told it again.
                if (const auto owner = r_.live.slots[static_cast<std::size_t>(change.slot)].object;
                    owner >= 0 && r_.interaction.destroyed.contains(owner)) {
                    writeScriptSlot(change.slot);
                    break;
                }
                // set tells whether the value really changed, and only then do the parts depending
                // on the slot hear of it.
                if (r_.live.set(change.slot, r_.live.fromMirror(change.slot, change.value))) slotChanged(change.slot);
                break;
            case Kind::head: {
                if (change.slot < 0 || static_cast<std::size_t>(change.slot) >= r_.scriptLayout.heads.size()) break;
                WEScenePlayhead& head = r_.scriptLayout.heads[static_cast<std::size_t>(change.slot)];
                // The old playhead is kept to compare what was shown before with what is shown
                // now.
                const WEScenePlayhead before = std::exchange(head, change.playhead);
                // Marks the head so that advancePlayheads evaluates it once even if it is paused;
                // otherwise a jump on a paused timeline would never reach its slot.
                r_.movedHeads.insert(change.slot);
                if (before.playing != head.playing) {
                    r_.playingFlipped = true;
                    if (headShows(change.slot)) r_.shownChanged = true;
                } else if (headShows(change.slot)) {
                    // Both playheads are read at the same time, so only a visible difference asks
                    // for a frame. On a sheet whose frames end at 0.1 and 0.2, a jump from 0.12 to
                    // 0.15 stays in frame 1 and asks for none.
                    const double at = r_.scriptTime.value_or(0);
                    if (headValue(change.slot, before, at) != headValue(change.slot, head, at)) r_.shownChanged = true;
                }
                break;
            }
            // Only remembered here: the bindings are looked through once after the loop, however
            // many failed.
            case Kind::failed: failed = true; break;
            // The insert reports true only for an object not yet in the set, so destroying it
            // again doesn't hide it a second time.
            case Kind::destroyed:
                if (change.object < 0 || static_cast<std::size_t>(change.object) >= r_.states.size()) break;
                // Hiding also takes the layer out of what the pointer can hit.
                if (r_.interaction.destroyed.insert(change.object).second) hideDestroyed();
                break;
            case Kind::order: applyOrder(change.order); break;
        }
    }
    for (const std::string& line : std::exchange(host->notes, {})) note(line);
    // The binding that failed may have been what read the pointer or kept time moving.
    if (failed) {
        bindingsChanged();
        const Dependence dependence = dependencies();
        r_.timeOtherwise = dependence.time;
        r_.dependsOnPointer = dependence.pointer;
    }
    // Made layers are built before their bindings are started, so a new script finds its layer in
    // place.
    if (!r_.interaction.created.empty()) buildCreated();
    if (!r_.interaction.createdBindings.empty() || !r_.interaction.createdSources.empty()) startCreatedBindings();
}

WESceneScripts::Inputs WESceneEngineCore::scriptInputs(double time, double frametime,
                                                       const std::optional<std::array<std::int64_t, 2>>& output) const {
    WESceneScripts::Inputs inputs;
    inputs.time = time;
    inputs.runTime = time;
    inputs.frametime = frametime;
    inputs.output = output;
    // A fixed clock gives the date the scene starts at; the scripts' instant moves with the scene.
    const double seconds =
        r_.environment.clock
            ? r_.environment.clock() + (std::isfinite(time) ? time : 0)
            : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Whole milliseconds, rounded down.
    inputs.instant = std::floor(seconds * 1000);
    const double offset = zoneOffset(r_.environment.timeZone, seconds);
    inputs.utcOffset = offset;
    const double local = seconds + offset;
    // The fraction of the local day, from 0 up to 1. A local time of 90000 seconds is one day and
    // 3600 seconds, so about 0.042. Rounding down also suits times before 1970: -3600 gives 82800
    // of 86400, about 0.958.
    inputs.timeOfDay = std::isfinite(local) ? (local - 86400 * std::floor(local / 86400)) / 86400 : 0;
    inputs.pointerDown = r_.pointerDown;
    inputs.pressed = r_.pressFrame;
    inputs.outputPointer = r_.pointerPixels;

    // The pointer unprojected into the scene; the canvas centre while there is no pointer.
    const auto& canvas = r_.graph ? r_.graph->general.canvas : r_.canvasSize;
    inputs.pointer = std::array<double, 2>{canvas[0] * 0.5, canvas[1] * 0.5};
    // Without a positive output size the divisions below have no meaning, and the canvas centre
    // stays.
    if (output && (*output)[0] > 0 && (*output)[1] > 0) {
        const auto width = static_cast<double>((*output)[0]), height = static_cast<double>((*output)[1]);
        const auto [x, y] = r_.pointerPixels.value_or(std::array<double, 2>{width / 2, height / 2});
        // Pixels become clip coordinates from -1 to 1, with y turned over because pixel rows count
        // downward. On a 1920 by 1080 output, pixel (480, 270) becomes (-0.5, 0.5).
        const WESceneVector4 p =
            sceneInverse(hitProjection(*output)) * WESceneVector4{2 * x / width - 1, 1 - 2 * y / height, 0.5, 1};
        // The division by the fourth component undoes the perspective; where it is 0 there is no
        // such point and the canvas centre stays.
        if (p[3] != 0) inputs.pointer = std::array<double, 2>{p[0] / p[3], p[1] / p[3]};
    }
    return inputs;
}

// Writes the value of each timeline at the given time into its slot and, if it changed, into the
// scripts' copy. Heads of sheets, videos and puppets have no slot to fill here and are passed
// over. With all set, paused heads are evaluated too.
void WESceneEngineCore::advancePlayheads(double time, bool all) {
    if (!r_.graph->scriptsApply) {
        r_.movedHeads.clear();
        return;
    }
    const auto& layout = r_.scriptLayout;
    // Head i drives target i; the loop ends with the shorter of the two lists.
    for (std::size_t i = 0; i < layout.targets.size() && i < layout.heads.size(); ++i) {
        const auto& target = layout.targets[i];
        if (target.kind != WESceneScriptLayout::Target::Kind::timeline || !target.timeline) continue;
        const WEScenePlayhead& head = layout.heads[i];
        // A paused head that nobody moved gives the same value as last time, so it is left out.
        if (!all && !head.playing && !r_.movedHeads.contains(static_cast<std::int64_t>(i))) continue;
        if (target.slot < 0 || static_cast<std::size_t>(target.slot) >= r_.live.numbers.size()) continue;
        const auto slot = static_cast<std::size_t>(target.slot);
        const auto values = target.timeline->values(target.timeline->frames(head.position(time)));
        // Starts from the present value, so components the timeline doesn't supply keep what they
        // had.
        std::array<double, 4> value = r_.live.numbers[slot];
        for (std::size_t k = 0; k < values.size() && k < 4; ++k) value[k] = values[k];
        // Only the components the slot's kind uses decide, bit for bit, whether it changed.
        const std::size_t used = WESceneLive::components(r_.live.slots[slot].kind);
        bool changed = false;
        for (std::size_t k = 0; k < used && k < 4; ++k)
            changed = changed || !sameBits(value[k], r_.live.numbers[slot][k]);
        if (!changed) continue;
        r_.live.numbers[slot] = value;
        // A slot past the number the host was started with has no room in its array and is updated
        // in the engine only.
        if (r_.scripts && !r_.scripts->released && target.slot < r_.scripts->slotCount) {
            if (const auto shared = r_.scripts->pointer("vals", r_.scripts->slotCount * 4)) {
                // The scripts' form of the value, four numbers a slot: slot 3 fills indexes 12 to
                // 15.
                const auto mirrored = r_.live.mirrored(target.slot);
                std::copy(mirrored.begin(), mirrored.end(), shared->begin() + static_cast<std::ptrdiff_t>(slot * 4));
            }
        }
        // Called last, when the engine and the shared array already agree on the new value.
        slotChanged(target.slot);
    }
    r_.movedHeads.clear();
}

// What a playhead would show at a given time, without changing anything. The playhead is passed in
// and not read from the layout, which lets takeScriptChanges compare the old and the new one on
// the same target. An empty result means there is nothing to show, so two of them compare as
// equal.
std::vector<double> WESceneEngineCore::headValue(std::int64_t index, const WEScenePlayhead& playhead,
                                                 double time) const {
    const auto& targets = r_.scriptLayout.targets;
    if (index < 0 || static_cast<std::size_t>(index) >= targets.size()) return {};
    const auto& target = targets[static_cast<std::size_t>(index)];
    const double p = playhead.position(time);
    switch (target.kind) {
        case WESceneScriptLayout::Target::Kind::timeline:
            if (!target.timeline) return {};
            return target.timeline->values(target.timeline->frames(p));
        case WESceneScriptLayout::Target::Kind::sheet: {
            if (target.draws.empty()) return {};
            // The first draw stands for all draws of the target.
            const std::int64_t id = target.draws.front();
            if (id < 0 || static_cast<std::size_t>(id) >= r_.draws.size()) return {};
            const auto& sheet = r_.draws[static_cast<std::size_t>(id)].sheet;
            if (!sheet) return {};
            // The ends are running times, so the last one is the length of the whole sheet.
            const double total = sheet->ends.empty() ? 0 : sheet->ends.back();
            // Written as not greater than 0 so that a NaN length is caught as well; each of these
            // cases shows frame 0.
            if (sheet->frames.empty() || !(total > 0) || !std::isfinite(p)) return {0};
            // fmod keeps the sign of p, hence the correction below: with a length of 0.3, position
            // -0.1 becomes 0.2.
            double m = std::fmod(p, total);
            if (m < 0) m += total;
            // Finds the first end after m, so a frame is over at its own end: with ends 0.1, 0.2
            // and 0.3, m = 0.2 gives frame 2.
            const auto frame = std::upper_bound(sheet->ends.begin(), sheet->ends.end(), m) - sheet->ends.begin();
            // Adding the length to a tiny negative remainder can round to the full length, which
            // lies past every end; the limit then keeps the last frame.
            return {static_cast<double>(std::min<std::ptrdiff_t>(frame, std::ssize(sheet->ends) - 1))};
        }
        case WESceneScriptLayout::Target::Kind::puppet:
        case WESceneScriptLayout::Target::Kind::video: break;
    }
    // A video's frames belong to its decoder, a puppet's pose to its layers; the head gives
    // its position.
    return {p};
}

}  // namespace vorlith
