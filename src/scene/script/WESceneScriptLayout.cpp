// The numbering of a scene's live slots and playheads, which the engine, the host and the
// prelude share: the order in which this file hands out numbers is part of that contract.
// One pass, before any script runs; every shortage ends a step or passes an item over.

#include "scene/script/WESceneScriptLayout.h"

#include "core/we/WEPuppetSkeleton.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/graph/WESceneGraph.h"
#include "scene/resources/WESceneResources.h"
#include "scene/text/WESceneText.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace vorlith {

namespace {

using Kind = WESceneLive::Slot::Kind;
using Json = nlohmann::json;
using RoleKind = WESceneScriptLayout::Role::Kind;

// Entries past these two limits get no slots and no rows: effects() walks positions 0 to 255 of an
// object's effect list and positions 0 to 63 of an effect's pass list, whatever the scene holds
// beyond them.
constexpr std::size_t maxEffects = 256;
constexpr std::size_t maxPasses = 64;

// Turns a mode into the integer that the description's rows carry. Both overloads must keep the
// same mapping, because timeline rows and puppet layer rows use the same codes. The return after
// the switch covers a value outside the enumerators and reads it as loop.
std::int64_t modeNumber(WESceneTimeline::Mode mode) {
    switch (mode) {
        case WESceneTimeline::Mode::loop: return 0;
        case WESceneTimeline::Mode::mirror: return 1;
        case WESceneTimeline::Mode::single: return 2;
    }
    return 0;
}

std::int64_t modeNumber(WEPuppetSkeleton::Animation::Mode mode) {
    switch (mode) {
        case WEPuppetSkeleton::Animation::Mode::loop: return 0;
        case WEPuppetSkeleton::Animation::Mode::mirror: return 1;
        case WEPuppetSkeleton::Animation::Mode::single: return 2;
    }
    return 0;
}

// Gives the count of numbers a timeline must supply for a slot. Degrees are fixed at three here;
// other kinds take the count from WESceneLive.
std::size_t componentCount(Kind kind) { return kind == Kind::degrees ? 3 : WESceneLive::components(kind); }

// Picks the kind from a count of numbers, clamped to 1 to 4 first: 0 numbers still give a plain
// number, and 6 numbers give a vec4.
Kind kindForCount(std::size_t n) {
    switch (std::clamp<std::size_t>(n, 1, 4)) {
        case 1: return Kind::number;
        case 2: return Kind::vec2;
        case 3: return Kind::vec3;
        default: return Kind::vec4;
    }
}

// The pointer refers into the given object, so it is valid only while that object lives unchanged.
// A non-object or a missing key gives null, which lets callers chain lookups without testing the
// type first.
const Json* member(const Json& object, const std::string& key) {
    return object.is_object() && object.contains(key) ? &object[key] : nullptr;
}

// Copies the value, so a slot's raw JSON doesn't depend on the scene's own tree. An absent value
// becomes JSON null, the same raw that claims without any stored value pass.
Json orNull(const Json* value) { return value ? *value : Json(); }

// The numbers of a constant's value, or of its "value" when it is an object.
std::size_t constantCount(const Json& value) {
    // A constant may be written bare or wrapped with a script or animation. The bare form is tried
    // first, then the wrapped "value"; if neither holds numbers the count is 1, so that
    // kindForCount still yields a usable kind.
    if (const auto found = WESceneValues::numbersOf(&value)) return found->size();
    if (value.is_object())
        if (const auto found = WESceneValues::numbersOf(sceneMember(value, "value"))) return found->size();
    return 1;
}

// Builds the layout; lives only while the layout is made.
class Build {
public:
    // Dereferences scene.graph and scene.values at once, so the caller must have checked both for
    // null. Everything else is held by reference, so the scene, the live state and the layout must
    // outlive this object.
    Build(const WESceneScriptLayout::Scene& scene, WESceneLive& live, WESceneScriptLayout& layout)
        : scene_(scene), graph_(*scene.graph), values_(*scene.values), live_(live), out_(layout) {}

    // Slot and head numbers are positions in growing lists, so moving a step renumbers what
    // follows it. There are also data dependencies: valueTimelines() scans slots claimed by
    // effects(), instanceOverrides(), particleSystems() and bindings(); bindingHeads() needs both
    // timeline steps; roles() must follow videos(), the last step that claims slots; and
    // description() moves the collected rows out, so it comes last.
    void run() {
        objectSlots();
        texts();
        spareTexts();
        effects();
        instanceOverrides();
        particleSystems();
        solids();
        general();
        sounds();
        puppetLayers();
        spareLayers();
        bindings();
        propertyTimelines();
        valueTimelines();
        sheets();
        videos();
        bindingHeads();
        drawConstants();
        roles();
        description();
    }

private:
    // Returns the slot number for an object and path, creating the slot if needed, or nothing when
    // no slot is free. Object -1 stands for the scene itself. On creation the slot is appended to
    // slots, numbers and bases together, so one number indexes all three.
    std::optional<std::int64_t> claim(std::int64_t object, const std::string& path, Kind kind, const Json& raw,
                                      double fill) {
        // A path claimed before keeps its number, and the new kind, raw and fill are ignored: the
        // first claim decides them. A known path is also found when no slots are free, since this
        // test comes before the capacity test.
        if (const auto known = live_.slot(object, path)) return known;
        if (live_.freeSlots() <= 0) return std::nullopt;
        WESceneLive::Slot slot{object, path, kind, raw, {fill, 0, 0, 0}};
        // The value has to be computed before the slot is moved into the list. It is stored twice
        // below, once as the current number and once as the base.
        const auto value = WESceneLive::base(slot, values_);
        const auto number = static_cast<std::int64_t>(live_.slots.size());
        live_.slotIndex[{object, path}] = number;
        live_.slots.push_back(std::move(slot));
        live_.numbers.push_back(value);
        live_.bases.push_back(value);
        return number;
    }

    std::int64_t objectCount() const { return static_cast<std::int64_t>(graph_.objects.size()); }
    // Gives null for -1 and for reserved indexes past the graph's own objects. Callers rely on
    // this to treat such an index as an object with no stored JSON.
    const WESceneGraph::Object* object(std::int64_t index) const {
        return index >= 0 && index < objectCount() ? &graph_.objects[static_cast<std::size_t>(index)] : nullptr;
    }

    // Appends a playhead and its target as a pair, so heads and targets always share an index.
    // Callers that need the number earlier read heads.size() beforehand; that matches as long as
    // no other head is added in between.
    std::int64_t addHead(double rate, bool playing, WESceneScriptLayout::Target target) {
        const auto head = static_cast<std::int64_t>(out_.heads.size());
        WEScenePlayhead playhead;
        playhead.rate = rate;
        playhead.playing = playing;
        out_.heads.push_back(playhead);
        out_.targets.push_back(std::move(target));
        return head;
    }

    // Step 1.
    void objectSlots() {
        // These slots must come first: propertyTimelines() and roles() compute an object's slots
        // as 8 times its index plus a row, which holds only if the block starts at slot 0.
        live_.addObjects(graph_, values_, scene_.reserve);
        // The reserved range is half open and begins right after the graph's objects. With 10
        // objects and a reserve of 4 it is 10 to 14, covering indexes 10 to 13; a negative reserve
        // makes it empty.
        out_.reserved = {objectCount(), objectCount() + std::max<std::int64_t>(0, scene_.reserve)};
        if (scene_.texts)
            for (std::size_t t = 0; t < scene_.texts->size(); ++t)
                textIndex_[(*scene_.texts)[t]->object] = static_cast<std::int64_t>(t);
    }

    // Step 2.
    void texts() {
        std::int64_t skipped = 0;
        for (const auto& object : graph_.objects) {
            if (object.kind != WESceneGraph::Kind::text) continue;
            // Twelve is the size of textFields. Testing for all of them up front means a text gets
            // its whole block or none of it. Because skipped texts are counted rather than ending
            // the loop, the diagnostic below can give the total.
            if (live_.freeSlots() < 12) {
                ++skipped;
                continue;
            }
            const auto& fields = WESceneScriptLayout::textFields;
            // The first field is claimed apart from the rest because its number identifies the
            // block. The others follow directly, so field k sits at first + k: with first at 200,
            // "padding" is 201 and the last field 211. roles() depends on this run having no gaps.
            const auto first =
                claim(object.index, fields[0].path, fields[0].kind, orNull(member(object.json, fields[0].path)), 32);
            if (!first) {
                ++skipped;
                continue;
            }
            for (std::size_t k = 1; k < fields.size(); ++k)
                claim(object.index, fields[k].path, fields[k].kind, orNull(member(object.json, fields[k].path)),
                      fields[k].fill);
            out_.textSlots[object.index] = *first;
            std::vector<Json> row{object.index, *first};
            for (const char* name : WESceneScriptLayout::textStrings) {
                // String settings have no numeric slot, so their resolved values travel in the
                // text's row after the object index and first slot, in the order of textStrings. A
                // value that is missing or doesn't resolve to a string takes its fallback, which
                // keeps every row the same length.
                const auto resolved = values_.resolve(member(object.json, name));
                const std::string fallback = std::string(name) == "font"     ? "systemfont_arial"
                                             : std::string(name) == "anchor" ? "none"
                                                                             : "center";
                row.push_back(resolved && resolved->is_string() ? *resolved : Json(fallback));
            }
            out_.textRows.push_back(std::move(row));
        }
        if (skipped > 0)
            out_.diagnostics.push_back(std::to_string(skipped) +
                                       " texts past the scripts' slot limit: their layout fields keep their stored "
                                       "values");
    }

    // Step 3.
    void spareTexts() {
        for (std::int64_t r = out_.reserved.start; r < out_.reserved.end; ++r) {
            if (live_.freeSlots() < 12) return;
            // Taken before the claims, this becomes the number of the first field, since nothing
            // has yet claimed these paths for a reserved index. The raw value is null, so each
            // field has just its fill to start from.
            const auto first = static_cast<std::int64_t>(live_.slots.size());
            for (const auto& field : WESceneScriptLayout::textFields)
                claim(r, field.path, field.kind, Json(), field.fill);
            out_.spareTexts[r] = first;
        }
    }

    // Step 4.
    void effects() {
        for (const auto& object : graph_.objects) {
            const Json* list = member(object.json, "effects");
            if (!list || !list->is_array()) continue;
            // The index e is the position in the stored list and goes into the path, so an entry
            // skipped for not being an object still uses up its number. Later effects keep the
            // path that a script binding for them would name.
            for (std::size_t e = 0; e < list->size() && e < maxEffects; ++e) {
                const Json& entry = (*list)[e];
                if (!entry.is_object()) continue;
                const std::string prefix = "effects." + std::to_string(e);
                const auto visible =
                    claim(object.index, prefix + ".visible", Kind::boolean, orNull(member(entry, "visible")), 1);
                // Running out here ends this object's effects; the outer loop still goes on to the
                // next object. No row is made for an effect without a visibility slot.
                if (!visible) break;
                Json passes = Json::array();
                const Json* given = member(entry, "passes");
                for (std::size_t p = 0; given && given->is_array() && p < given->size() && p < maxPasses; ++p) {
                    const Json* constants = member((*given)[p], "constantshadervalues");
                    if (!constants || !constants->is_object()) continue;
                    // One scripted constant is enough to give slots to all constants of its pass,
                    // including the plain ones. A pass with no scripted constant gets none and is
                    // missing from the effect's list of passes.
                    const bool scripted = std::any_of(constants->begin(), constants->end(), [](const Json& value) {
                        return WESceneGraph::isScripted(&value);
                    });
                    if (!scripted) continue;
                    Json pairs = Json::array();
                    for (const auto& [name, value] : constants->items()) {
                        const auto slot = claim(
                            object.index, prefix + ".passes." + std::to_string(p) + ".constantshadervalues." + name,
                            kindForCount(constantCount(value)), value, 0);
                        // On a shortage the constants claimed so far stay valid, and the pass is
                        // still listed with that shorter set of pairs.
                        if (!slot) break;
                        pairs.push_back(Json::array({name, *slot}));
                        // Keyed by object, effect position and pass position, the same triple that
                        // drawConstants() builds from a draw's effect site. The inner map goes
                        // from constant name to slot.
                        constantSlots_[{object.index, static_cast<std::int64_t>(e), static_cast<std::int64_t>(p)}]
                                      [name] = *slot;
                    }
                    passes.push_back(Json::array({p, std::move(pairs)}));
                }
                std::string name;
                // An effect without a name string of its own is called after the folder of its
                // file: "effects/blur/effect.json" gives "effects/blur". A file path with no slash
                // gives an empty name.
                if (const Json* named = member(entry, "name"); named && named->is_string()) {
                    name = *named;
                } else if (const Json* file = member(entry, "file"); file && file->is_string()) {
                    const std::string path = *file;
                    const auto slash = path.rfind('/');
                    name = slash == std::string::npos ? "" : path.substr(0, slash);
                }
                // The row number differs from e as soon as an earlier object has effects or an
                // entry was skipped. bindings() uses this map to turn an effect position in a path
                // into a row of the description.
                effectIndex_[{object.index, static_cast<std::int64_t>(e)}] =
                    static_cast<std::int64_t>(effectRows_.size());
                effectRows_.push_back(Json::array({object.index, e, name, *visible, std::move(passes)}));
            }
        }
    }

    // Step 5.
    void instanceOverrides() {
        for (const auto& object : graph_.objects) {
            if (object.kind != WESceneGraph::Kind::particle) continue;
            const Json* overrides = member(object.json, "instanceoverride");
            if (!overrides || !overrides->is_object()) continue;
            for (const auto& [key, value] : overrides->items()) {
                // Only scripted overrides are claimed here, whatever their key. particleSystems()
                // later asks for a fixed set of names on the same path prefix and gets these slots
                // back where the two overlap.
                if (!WESceneGraph::isScripted(&value)) continue;
                // Colours and control points are claimed as three components and other keys as one
                // number. This must agree with the test in particleSystems(), because the kind of
                // the first claim stays in force.
                const bool vector = key == "color" || key == "colorn" || key.starts_with("controlpoint");
                claim(object.index, "instanceoverride." + key, vector ? Kind::vec3 : Kind::number, value, 1);
            }
        }
    }

    // Step 6.
    void particleSystems() {
        if (!scene_.particles) return;
        const auto& fields = WESceneScriptLayout::overrideFields;
        for (std::size_t i = 0; i < scene_.particles->size(); ++i) {
            // Room is required for the two own slots plus all override fields, even if some of
            // those were already claimed as scripted. A system is therefore set up completely or
            // the step ends, and later systems have no entry in particleSlots.
            if (live_.freeSlots() < static_cast<std::int64_t>(fields.size() + 2)) return;
            const std::int64_t o = (*scene_.particles)[i]->object;
            const auto* found = object(o);
            const Json* io = found ? member(found->json, "instanceoverride") : nullptr;
            const auto control = claim(o, "particle.control", Kind::vec4, Json(), 0);
            const auto alive = control ? claim(o, "particle.live", Kind::number, Json(), 1) : std::nullopt;
            if (!control || !alive) return;
            // The control slot is claimed with fill 0 and then given 1, 0, 0, 0 through set, as a
            // fill reaches the first component but is applied while the slot is being made.
            live_.set(*control, {1, 0, 0, 0});
            Json overrides = Json::object();
            for (const char* name : fields) {
                const bool point = std::string(name).starts_with("controlpoint");
                const bool vector = point || std::string(name) == "colorn";
                const Json raw = io && io->is_object() ? orNull(member(*io, name)) : Json();
                // An override that instanceOverrides() claimed comes back with its existing
                // number, kind and value, so the fill given here (0 for control points, otherwise
                // 1) matters just for names that had no slot.
                if (const auto slot = claim(o, std::string("instanceoverride.") + name,
                                            vector ? Kind::vec3 : Kind::number, raw, point ? 0 : 1))
                    overrides[name] = *slot;
            }
            out_.particleSlots[static_cast<std::int64_t>(i)] = {*control, *alive};
            particleRows_.push_back(Json::array({o, *control, *alive, std::move(overrides)}));
        }
    }

    // Step 7.
    void solids() {
        // Runs through the reserved indexes as well: with 10 objects and 4 reserved, i goes from 0
        // to 13. Reserved ones have no graph object and always qualify, while graph objects
        // qualify only as images or texts.
        for (std::int64_t i = 0; i < out_.reserved.end; ++i) {
            const auto* found = object(i);
            if (found && found->kind != WESceneGraph::Kind::image && found->kind != WESceneGraph::Kind::text) continue;
            const auto slot =
                claim(i, "solid", Kind::boolean, found ? orNull(member(found->json, "solid")) : Json(), 1);
            if (!slot) return;
            solidRows_.push_back(Json::array({i, *slot}));
        }
    }

    // Step 8.
    void general() {
        const Json& json = graph_.generalJSON;
        const std::tuple<const char*, Kind, double> settings[] = {
            {"bloom", Kind::boolean, 1}, {"bloomstrength", Kind::number, 2}, {"bloomthreshold", Kind::number, 0}};
        for (const auto& [path, kind, fill] : settings) {
            // The threshold gets a slot only if the scene states it. The other two are claimed
            // regardless, with their fills, so generalSlots_ can hold a name that the scene's JSON
            // lacks; drawConstants() tests for that again.
            if (std::string(path) == "bloomthreshold" && !member(json, path)) continue;
            if (const auto slot = claim(-1, path, kind, orNull(member(json, path)), fill)) generalSlots_[path] = *slot;
        }
    }

    // Step 9.
    void sounds() {
        if (!scene_.sounds) return;
        for (std::size_t i = 0; i < scene_.sounds->size(); ++i) {
            // State and volume are needed as a pair, so the step ends before a sound could get one
            // without the other. Sounds after that point have no entry in soundSlots and no row.
            if (live_.freeSlots() < 2) return;
            const WESceneSound& sound = (*scene_.sounds)[i];
            const auto* found = object(sound.object);
            const auto state = claim(sound.object, "sound.state", Kind::vec2, Json(), sound.startsSilent ? 0 : 1);
            const auto volume = state ? claim(sound.object, "volume", Kind::number,
                                              found ? orNull(member(found->json, "volume")) : Json(), 1)
                                      : std::nullopt;
            if (!state || !volume) return;
            out_.soundSlots[static_cast<std::int64_t>(i)] = {*state, *volume};
            // The sound's tracks are not read here yet: their mode comes from the scene
            // file and their total length is unknown (0).
            const Json* mode = found ? member(found->json, "playbackmode") : nullptr;
            // This flag is 1 for single and 0 for anything else, including a missing mode. It
            // isn't the code from modeNumber, where single is 2.
            const bool single = mode && mode->is_string() && *mode == "single";
            soundRows_.push_back(Json::array({sound.object, *state, *volume, single ? 1 : 0, 0.0}));
        }
    }

    // Step 10.
    void puppetLayers() {
        if (!scene_.puppets) return;
        // Writes one list per puppet with one entry per layer, so both positions stay usable as
        // indexes. A layer that gets no slots leaves an empty entry behind instead of shifting the
        // ones after it; in the JSON rows it is simply left out.
        for (std::size_t q = 0; q < scene_.puppets->size(); ++q) {
            const WEScenePuppet& puppet = *(*scene_.puppets)[q];
            std::vector<std::optional<WESceneScriptLayout::PuppetLayer>> entries;
            Json rows = Json::array();
            for (std::size_t k = 0; k < puppet.layers.size(); ++k) {
                const Json& layer = puppet.layers[k];
                // The path uses the layer's stored index if it has one, while the target below
                // records the position k. The two can differ, so one must not be used in place of
                // the other.
                const std::string prefix = WESceneScriptLayout::puppetLayerPrefix(layer, k);
                if (live_.freeSlots() < 2) {
                    entries.emplace_back();
                    continue;
                }
                const auto blend =
                    claim(puppet.object, prefix + "blend", Kind::number, orNull(member(layer, "blend")), 1);
                const auto visible =
                    blend ? claim(puppet.object, prefix + "visible", Kind::boolean, orNull(member(layer, "visible")), 1)
                          : std::nullopt;
                if (!blend || !visible) {
                    entries.emplace_back();
                    continue;
                }
                // Read before addHead() runs so that the row and the entry can carry the number
                // the new head is about to get. Adding another head between here and that call
                // would break the match.
                const auto head = static_cast<std::int64_t>(out_.heads.size());
                const WESceneScriptLayout::PuppetLayer entry{head, *blend, *visible};
                rows.push_back(WESceneScriptLayout::puppetLayerRow(puppet, k, entry));
                entries.push_back(entry);
                WESceneScriptLayout::Target target;
                target.kind = WESceneScriptLayout::Target::Kind::puppet;
                target.index = static_cast<std::int64_t>(q);
                target.layer = static_cast<std::int64_t>(k);
                addHead(WESceneScriptLayout::puppetLayerRate(layer), true, std::move(target));
            }
            out_.puppetLayers.push_back(std::move(entries));
            puppetRows_.push_back(Json::array({puppet.object, std::move(rows)}));
        }
    }

    // Step 11.
    void spareLayers() {
        // Spare layers exist only when the scene reserves objects. They belong to object -1 with
        // paths such as "spare.0.blend", so they can't collide with the "animationlayers." paths
        // of real puppets.
        if (scene_.reserve < 1) return;
        for (std::int64_t i = 0; i < WESceneScriptLayout::maxSpareLayers; ++i) {
            if (live_.freeSlots() < 2) return;
            const std::string prefix = "spare." + std::to_string(i);
            const auto blend = claim(-1, prefix + ".blend", Kind::number, Json(), 1);
            const auto visible = blend ? claim(-1, prefix + ".visible", Kind::boolean, Json(), 1) : std::nullopt;
            if (!blend || !visible) return;
            out_.spareLayers.push_back({static_cast<std::int64_t>(out_.heads.size()), *blend, *visible});
            WESceneScriptLayout::Target target;
            target.kind = WESceneScriptLayout::Target::Kind::puppet;
            // With -1 for both puppet and layer the head is tied to no puppet, and it is added
            // paused with rate 1. The two slots and the head are numbered all the same.
            target.index = -1;
            target.layer = -1;
            addHead(1, false, std::move(target));
        }
    }

    // Step 12.
    void bindings() {
        if (!scene_.bindings) return;
        const auto& found = scene_.bindings->bindings;
        // Each binding yields exactly one record, also when it gets no slot, so a record's index
        // equals its position in the source list. Negative object numbers are folded into -1, the
        // scene.
        for (std::size_t k = 0; k < found.size(); ++k) {
            const WESceneScriptBinding& binding = found[k];
            WESceneScripts::Binding record;
            record.index = static_cast<std::int64_t>(k);
            record.object = binding.object >= 0 ? binding.object : -1;
            record.source = binding.source;
            auto [properties, keys] = WESceneScriptBindings::scriptProperties(binding, values_);
            // The properties are passed on as JSON text, and only if the binding has a
            // "scriptproperties" key at all. An empty set is written as "{}", which stays distinct
            // from no set.
            if (binding.json.is_object() && binding.json.contains("scriptproperties")) {
                Json text = Json::object();
                for (auto& [key, value] : properties) text[key] = std::move(value);
                record.scriptProperties = text.dump();
            }
            record.userKeys = std::move(keys);
            const std::string p = binding.pathText();
            const auto* target = object(record.object);
            const bool isText = target && target->kind == WESceneGraph::Kind::text;
            const bool isString =
                std::find_if(WESceneScriptLayout::textStrings.begin(), WESceneScriptLayout::textStrings.end(),
                             [&](const char* name) { return p == name; }) != WESceneScriptLayout::textStrings.end();
            // The order of these tests decides how a value is reached. A text's own string, its
            // string settings, and any object's name or alignment are named by prop and get no
            // slot. What remains gets a numeric slot unless its type is string; a string that
            // matches none of the earlier cases gets neither.
            if (isText && p == "text") {
                record.prop = "text";
                // The map holds one binding per object, so if a text had two bindings for its
                // string the later one would be kept.
                out_.textBindings[record.object] = record.index;
            } else if (isText && isString) {
                record.prop = p;
            } else if (record.object >= 0 && (p == "name" || p == "alignment")) {
                record.prop = p;
            } else if (binding.type != WESceneScriptBinding::ValueType::string) {
                Kind kind = Kind::number;
                switch (binding.type) {
                    case WESceneScriptBinding::ValueType::boolean: kind = Kind::boolean; break;
                    case WESceneScriptBinding::ValueType::vec2: kind = Kind::vec2; break;
                    case WESceneScriptBinding::ValueType::vec3: kind = Kind::vec3; break;
                    case WESceneScriptBinding::ValueType::degrees: kind = Kind::degrees; break;
                    case WESceneScriptBinding::ValueType::constant: {
                        // A constant's width comes from its stored value: three numbers make a
                        // vec3, and a value without numbers makes a plain number.
                        const auto numbers = WESceneValues::numbersOf(sceneMember(binding.json, "value"));
                        kind = kindForCount(numbers ? numbers->size() : 1);
                        break;
                    }
                    default: break;
                }
                // If an earlier step claimed this path, the binding shares that slot and the kind
                // worked out above has no effect. If no slot is free the record holds -1, which
                // bindingHeads() skips.
                record.slot = claim(record.object, p, kind, binding.json, 0).value_or(-1);
            }
            // The owner: effects.<e>, and for a pass constant effects.<e>.passes.<p>.
            const auto& path = binding.path;
            // The path parts are typed, names as strings and positions as integers, hence the
            // tests by type. For effects, 2, passes, 1 and a constant's name, part 1 is the effect
            // position 2 and part 3 the pass position 1.
            const auto* first = path.size() >= 2 ? std::get_if<std::string>(&path[0]) : nullptr;
            const auto* effect = path.size() >= 2 ? std::get_if<std::int64_t>(&path[1]) : nullptr;
            if (first && *first == "effects" && effect) {
                // An effect that effects() passed over has no row, so the owner becomes -1 and the
                // pass is left unset. The owner is a row number, whereas ownerPass keeps the
                // stored pass position.
                const auto row = effectIndex_.find({record.object, *effect});
                record.ownerEffect = row != effectIndex_.end() ? row->second : -1;
                if (record.ownerEffect >= 0 && path.size() >= 4)
                    if (const auto* pass = std::get_if<std::int64_t>(&path[3])) record.ownerPass = *pass;
            }
            out_.bindings.push_back(std::move(record));
        }
    }

    // Adds the row, the head and the target for one timeline of a slot. The binding may be null;
    // it serves only to find the name under animation, options, name, and without a string there
    // the name stays empty. A paused timeline still gets its head, which then starts out not
    // playing.
    void addTimeline(std::int64_t slot, const WESceneTimeline& timeline, std::int64_t object, const Json* binding) {
        std::string name;
        if (binding) {
            const Json* animation = member(*binding, "animation");
            const Json* options = animation ? member(*animation, "options") : nullptr;
            const Json* given = options ? member(*options, "name") : nullptr;
            if (given && given->is_string()) name = *given;
        }
        const auto head = static_cast<std::int64_t>(out_.heads.size());
        // Lets bindingHeads() find the head from a slot. A second timeline for the same slot would
        // replace the first in this map, though both would keep their heads and rows.
        timelineHeads_[slot] = head;
        timelineRows_.push_back(
            Json::array({head, object, name, timeline.fps, timeline.length, modeNumber(timeline.mode)}));
        WESceneScriptLayout::Target target;
        target.kind = WESceneScriptLayout::Target::Kind::timeline;
        target.slot = slot;
        target.timeline = timeline;
        addHead(1, !timeline.paused, std::move(target));
    }

    // Step 13.
    void propertyTimelines() {
        for (const auto& entry : graph_.timelines) {
            const auto* found = object(entry.object);
            for (const auto& [property, timeline] : entry.timelines) {
                const auto k = static_cast<std::int64_t>(property);  // origin … brightness: rows 0 … 5
                const Json* binding = found ? member(found->json, std::string(toString(property))) : nullptr;
                // Each object owns 8 consecutive slots, so the slot is computed rather than looked
                // up: property row 2 of object 3 is slot 8 * 3 + 2 = 26.
                addTimeline(8 * entry.object + k, timeline, entry.object,
                            binding && binding->is_object() ? binding : nullptr);
            }
        }
    }

    // Step 14.
    void valueTimelines() {
        // Finds timelines by scanning the slots instead of the scene, so a constant or override
        // that got no slot has none either. Nothing in the loop adds slots, which keeps the
        // reference to the current one valid.
        for (std::size_t j = 0; j < live_.slots.size(); ++j) {
            const WESceneLive::Slot& slot = live_.slots[j];
            const bool constant = slot.path.find(".constantshadervalues.") != std::string::npos;
            const bool override = slot.path.starts_with("instanceoverride.");
            if (!constant && !override) continue;
            if (!slot.raw.is_object()) continue;
            // The limit is compared with the number of all heads so far, including those of puppet
            // layers, spare layers and property timelines, so these use up part of it.
            if (out_.heads.size() >= WESceneScriptLayout::maxValueTimelines) continue;
            // Overrides need a script to get a timeline here. Constants don't: one that has a slot
            // merely because a neighbour in its pass is scripted can still be animated.
            if (override && !WESceneGraph::isScripted(&slot.raw)) continue;
            if (const auto timeline = WESceneTimeline::make(slot.raw, componentCount(slot.kind)))
                addTimeline(static_cast<std::int64_t>(j), *timeline, slot.object, &slot.raw);
        }
    }

    // Step 15.
    void sheets() {
        if (!scene_.draws) return;
        std::map<std::int64_t, std::int64_t> byObject;
        for (const WESceneDraw& draw : *scene_.draws) {
            // Draws that belong to no object, and sheets with fewer than two frames, have nothing
            // to play and get no head.
            if (draw.object < 0 || !draw.sheet || draw.sheet->frames.size() < 2) continue;
            if (const auto known = byObject.find(draw.object); known != byObject.end()) {
                // Further draws of the same object join its first head, so they advance together.
                // Indexing targets by head number works because addHead() grows both lists in
                // step. The row keeps the frame ends of the first draw's sheet.
                out_.targets[static_cast<std::size_t>(known->second)].draws.push_back(draw.id);
                out_.sheetHeads[draw.id] = known->second;
                continue;
            }
            const auto head = static_cast<std::int64_t>(out_.heads.size());
            byObject[draw.object] = head;
            out_.sheetHeads[draw.id] = head;
            sheetRows_.push_back(Json::array({head, draw.object, draw.sheet->ends}));
            WESceneScriptLayout::Target target;
            target.kind = WESceneScriptLayout::Target::Kind::sheet;
            target.draws = {draw.id};
            addHead(1, true, std::move(target));
        }
    }

    // Step 16.
    void videos() {
        for (std::size_t v = 0; v < scene_.videos.size(); ++v) {
            const auto& [duration, objects] = scene_.videos[v];
            if (objects.empty()) continue;
            // The loop flag lives on the first object that shows the video, and the row lists all
            // of them. A video without objects, or without a free slot, is passed over and has no
            // entry in videoHeads, whose key is the video's position.
            const auto loop = claim(objects.front(), "video.loop", Kind::boolean, Json(), 1);
            if (!loop) continue;
            const auto head = static_cast<std::int64_t>(out_.heads.size());
            out_.videoHeads[static_cast<std::int64_t>(v)] = {head, *loop};
            videoRows_.push_back(Json::array({head, duration, *loop, objects}));
            WESceneScriptLayout::Target target;
            target.kind = WESceneScriptLayout::Target::Kind::video;
            target.index = static_cast<std::int64_t>(v);
            addHead(1, true, std::move(target));
        }
    }

    // Step 17.
    void bindingHeads() {
        // This has to wait until both timeline steps are done, since the records were made before
        // any timeline head existed. A binding whose slot has no timeline gets -1.
        for (auto& record : out_.bindings) {
            if (record.slot < 0) continue;
            const auto head = timelineHeads_.find(record.slot);
            record.head = head != timelineHeads_.end() ? head->second : -1;
        }
    }

    // Step 18. An effect pass's draw takes the scripted constants of that pass; the scene's
    // own draws (bloom) take the general settings. Both are keyed by the names the material
    // uses, so they are matched to uniforms through the program's annotations.
    void drawConstants() {
        if (!scene_.draws) return;
        for (const WESceneDraw& draw : *scene_.draws) {
            // The map is filled with slot numbers in place of real values. Passing it through the
            // draw builder's matching yields uniforms paired with slot numbers, without a second
            // matching rule here.
            Json source = Json::object();
            if (draw.effectSite) {
                const auto found = constantSlots_.find({draw.object, draw.effectSite->first, draw.effectSite->second});
                if (found != constantSlots_.end())
                    for (const auto& [name, slot] : found->second) source[name] = slot;
            } else if (draw.object < 0) {
                for (const auto& [path, slot] : generalSlots_)
                    if (path != "bloom" && member(graph_.generalJSON, path)) source[path] = slot;
            }
            std::vector<std::pair<std::string, std::int64_t>> list;
            if (!source.empty() && draw.program) {
                for (const auto& [uniform, value] : WESceneDrawBuilder::constants(source, *draw.program))
                    if (value && value->is_number_integer()) list.emplace_back(uniform, value->get<std::int64_t>());
            }
            // A list is added for each draw, empty or not, so that constants can be indexed by the
            // draw's position.
            out_.constants.push_back(std::move(list));
        }
    }

    // Step 19.
    void roles() {
        // One role per slot, with the default role for those that no rule below matches. The first
        // loop goes by slot and stops at the first rule that fits; the loops after it go by layer,
        // video, sound, puppet and particle system, and overwrite what the first one set.
        out_.roles.assign(live_.slots.size(), {});
        const std::int64_t objectSlots = 8 * live_.objectCount;
        for (std::size_t u = 0; u < live_.slots.size(); ++u) {
            const WESceneLive::Slot& slot = live_.slots[u];
            const auto at = static_cast<std::int64_t>(u);
            auto& role = out_.roles[u];
            const std::int64_t o = slot.object;
            // Scene-wide slots are settled first, because object -1 must not reach the lookups
            // below. The spare layers' slots also end here and keep the default role.
            if (o < 0) {
                if (slot.path == "bloom" || slot.path == "bloomstrength" || slot.path == "bloomthreshold")
                    role.kind = RoleKind::bloom;
                continue;
            }
            if (at < objectSlots) {
                // The inverse of the formula used for property timelines: slot 26 lies in the
                // block of object 3 and gives row 26 % 8 = 2.
                role = {RoleKind::object, at % 8, 0};
                continue;
            }
            const auto text = textIndex_.find(o);
            const auto first = out_.textSlots.find(o);
            // Slots first to first + 11 are the text's layout block. The role stores the text's
            // position in the scene's list of texts, not the object index, so a text object
            // missing from that list gets no text role.
            if (text != textIndex_.end() && first != out_.textSlots.end() && first->second <= at &&
                at < first->second + 12) {
                role = {RoleKind::text, text->second, 0};
                continue;
            }
            if (slot.path.starts_with("instanceoverride.") && scene_.particles) {
                const auto& systems = *scene_.particles;
                const auto system = std::find_if(systems.begin(), systems.end(),
                                                 [&](const auto& candidate) { return candidate->object == o; });
                // The role holds the position of the first system that belongs to the object. If
                // there is none, the slot falls through to the rules below.
                if (system != systems.end()) {
                    role = {RoleKind::override, static_cast<std::int64_t>(system - systems.begin()), 0};
                    continue;
                }
            }
            if (slot.path.find(".constantshadervalues.") != std::string::npos) {
                role.kind = RoleKind::constant;
                continue;
            }
            const auto* found = object(o);
            if (found && found->kind == WESceneGraph::Kind::light &&
                (slot.path == "intensity" || slot.path == "radius" || slot.path == "exponent"))
                role.kind = RoleKind::light;
        }
        if (scene_.layers) {
            for (std::size_t l = 0; l < scene_.layers->size(); ++l) {
                const WESceneLayer& layer = (*scene_.layers)[l];
                // A layer lists the shown effects of its object in their order there.
                for (std::size_t e = 0; e < layer.effects.size(); ++e) {
                    if (const auto slot = live_.slot(layer.object, "effects." + std::to_string(e) + ".visible"))
                        out_.roles[static_cast<std::size_t>(*slot)] = {RoleKind::effect, static_cast<std::int64_t>(l),
                                                                       static_cast<std::int64_t>(e)};
                }
            }
        }
        for (const auto& [video, slots] : out_.videoHeads)
            out_.roles[static_cast<std::size_t>(slots.second)] = {RoleKind::video, video, 0};
        for (const auto& [sound, slots] : out_.soundSlots) {
            out_.roles[static_cast<std::size_t>(slots.first)] = {RoleKind::sound, sound, 0};
            out_.roles[static_cast<std::size_t>(slots.second)] = {RoleKind::sound, sound, 0};
        }
        for (std::size_t q = 0; q < out_.puppetLayers.size(); ++q) {
            for (const auto& entry : out_.puppetLayers[q]) {
                if (!entry) continue;
                out_.roles[static_cast<std::size_t>(entry->blend)] = {RoleKind::puppet, static_cast<std::int64_t>(q),
                                                                      0};
                out_.roles[static_cast<std::size_t>(entry->visible)] = {RoleKind::puppet, static_cast<std::int64_t>(q),
                                                                        0};
            }
        }
        for (const auto& [system, slots] : out_.particleSlots)
            out_.roles[static_cast<std::size_t>(slots.first)] = {RoleKind::particle, system, 0};
    }

    // Step 20.
    void description() {
        // Names, kinds and ids have one entry per graph object, so the object index works in each
        // of them; a missing id is written as null to keep that alignment.
        Json names = Json::array(), kinds = Json::array(), ids = Json::array(), images = Json::array();
        for (const auto& object : graph_.objects) {
            names.push_back(object.name);
            kinds.push_back(std::string(toString(object.kind)));
            ids.push_back(object.id ? Json(*object.id) : Json());
            if (object.kind != WESceneGraph::Kind::image) continue;
            const auto numbers = WESceneValues::numbers(values_.resolve(member(object.json, "size")));
            // A size with a single number counts as square: 100 gives 100 by 100. With no size at
            // all both sides are 0. Images are a filtered list, so each row carries its object
            // index.
            const double width = numbers && !numbers->empty() ? numbers->front() : 0;
            const double height = numbers && numbers->size() > 1 ? (*numbers)[1] : width;
            const auto alignment = values_.resolve(member(object.json, "alignment"));
            images.push_back(Json::array(
                {object.index, width, height, alignment && alignment->is_string() ? *alignment : Json("center")}));
        }
        Json general = Json::object();
        for (const auto& [path, slot] : generalSlots_) general[path] = slot;
        const Json& settings = graph_.generalJSON;
        // Each colour is requested as three components with 0 as the fallback number.
        const auto vector = [&](const char* key) { return Json(values_.vector(member(settings, key), 3, 0)); };
        Json sceneEntry = {{"clearenabled", values_.boolean(member(settings, "clearenabled")).value_or(true)},
                           {"clearcolor", vector("clearcolor")},
                           {"ambientcolor", vector("ambientcolor")},
                           {"skylightcolor", vector("skylightcolor")}};
        // In nlohmann JSON a brace list made entirely of pairs that begin with a string becomes an
        // object, so each entry here must keep that shape. The row lists are moved out and are
        // left unusable, so this may run only once.
        out_.scene = {{"names", std::move(names)},
                      {"kinds", std::move(kinds)},
                      {"ids", std::move(ids)},
                      {"slotObjects", objectCount()},
                      {"images", std::move(images)},
                      {"effects", std::move(effectRows_)},
                      {"timelines", std::move(timelineRows_)},
                      {"sheets", std::move(sheetRows_)},
                      {"videos", std::move(videoRows_)},
                      {"sounds", std::move(soundRows_)},
                      {"puppets", std::move(puppetRows_)},
                      {"general", std::move(general)},
                      {"solids", std::move(solidRows_)},
                      {"particles", std::move(particleRows_)},
                      {"scene", std::move(sceneEntry)}};
    }

    // Borrowed references, never owned. The graph and the values are const and are just read,
    // while live_ and out_ are changed by nearly all steps.
    const WESceneScriptLayout::Scene& scene_;
    const WESceneGraph& graph_;
    const WESceneValues& values_;
    WESceneLive& live_;
    WESceneScriptLayout& out_;

    // From object index to position in the scene's list of texts, set up in objectSlots() and read
    // in roles(). An object without a text has no entry.
    std::map<std::int64_t, std::int64_t> textIndex_;
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> effectIndex_;
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::map<std::string, std::int64_t>> constantSlots_;
    std::map<std::string, std::int64_t> generalSlots_;
    // From slot number to head number, filled by addTimeline() and read in bindingHeads().
    std::map<std::int64_t, std::int64_t> timelineHeads_;
    // Rows collected while the steps run and handed over by description(). Starting them as arrays
    // matters: a list that stays empty is then written as [] and not as null.
    Json effectRows_ = Json::array(), timelineRows_ = Json::array(), sheetRows_ = Json::array(),
         videoRows_ = Json::array(), soundRows_ = Json::array(), puppetRows_ = Json::array(),
         solidRows_ = Json::array(), particleRows_ = Json::array();
};

}  // namespace

// The order here is the order of slots within a text's block, for real and reserved texts alike,
// so a field may not be moved without renumbering. The length 12 is also written out in the
// capacity tests of texts() and spareTexts() and in the range test of roles(), and must change
// with it.
const std::array<WESceneScriptLayout::TextField, 12> WESceneScriptLayout::textFields = {{
    {"pointsize", Kind::number, 32},
    {"padding", Kind::vec2, 32},
    {"spacing", Kind::vec2, 0},
    {"maxrows", Kind::number, 1},
    {"maxwidth", Kind::number, 500},
    {"limitrows", Kind::boolean, 0},
    {"limitwidth", Kind::boolean, 0},
    {"limituseellipsis", Kind::boolean, 0},
    {"blockalign", Kind::boolean, 0},
    {"opaquebackground", Kind::boolean, 0},
    {"backgroundcolor", Kind::vec3, 0},
    {"backgroundbrightness", Kind::number, 1},
}};

// Builds the start of a layer's slot paths, ending in a dot so that callers can append a field
// name. A layer at position 0 with index 4 gives "animationlayers.4."; without an index it gives
// "animationlayers.0.". A fractional index loses its fraction.
std::string WESceneScriptLayout::puppetLayerPrefix(const nlohmann::json& layer, std::size_t position) {
    const auto index = WESceneValues::numbersOf(sceneMember(layer, "index"));
    return "animationlayers." +
           std::to_string(index && !index->empty() ? static_cast<std::int64_t>(index->front())
                                                   : static_cast<std::int64_t>(position)) +
           ".";
}

// The first number of the layer's "rate", or 1.0 if there is none. Zero and negative rates are
// returned as they are.
double WESceneScriptLayout::puppetLayerRate(const nlohmann::json& layer) {
    const auto rate = WESceneValues::numbersOf(sceneMember(layer, "rate"));
    return rate && !rate->empty() ? rate->front() : 1.0;
}

// Builds the row the description holds for one layer: head, name, frame rate, frame count, mode,
// blend slot and visible slot. The position must lie within puppet.layers, as it isn't checked.
nlohmann::json WESceneScriptLayout::puppetLayerRow(const WEScenePuppet& puppet, std::size_t position,
                                                   const PuppetLayer& slots) {
    const Json& layer = puppet.layers[position];
    const WEPuppetSkeleton::Animation* animation = nullptr;
    const auto clip = WESceneValues::numbersOf(sceneMember(layer, "animation"));
    // The clip is found by comparing its id as a floating-point number, and if ids repeat the last
    // match is taken. With no skeleton, no clip number or no match, the pointer stays null and the
    // row carries zeros for frame rate, frames and mode.
    if (puppet.skeleton && clip && !clip->empty()) {
        for (const auto& candidate : puppet.skeleton->animations)
            if (static_cast<double>(candidate.id) == clip->front()) animation = &candidate;
    }
    const Json* name = member(layer, "name");
    return Json::array({slots.head, name && name->is_string() ? *name : Json(""), animation ? animation->fps : 0.0,
                        animation ? animation->frames : 0, animation ? modeNumber(animation->mode) : 0, slots.blend,
                        slots.visible});
}

WESceneScriptLayout::WESceneScriptLayout(const Scene& scene, WESceneLive& live) {
    // The layout stays empty without a graph or values, and also if the live state already has
    // slots: the computed object slots assume numbering from 0, so a used state can't be laid out
    // a second time.
    if (!scene.graph || !scene.values || !live.slots.empty()) return;
    Build(scene, live, *this).run();
}

}  // namespace vorlith
