// The order of a build: every object prepared all or nothing, then the closing notes,
// bloom, the compile and the plan's steps in the scene's object order.

#include "core/we/WEPuppetMesh.h"
#include "platform/base/Text.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"
#include "scene/resources/WESceneTextures.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

using Json = nlohmann::json;

// Scripts may show these although they are hidden; they are built last, within this
// share of the texture budget.
constexpr std::int64_t maxScriptShownBytes = 268435456;

}  // namespace

std::int64_t WESceneDrawBuilder::blendModeOf(const Json& object, const WESceneValues& values) {
    const auto numbers = WESceneValues::numbers(values.resolve(sceneMember(object, "colorBlendMode")));
    if (!numbers || numbers->empty()) return 0;
    const double rounded = std::round(numbers->front());
    // Casting a double outside the 64-bit range is undefined, so it is checked first. The lower
    // bound is the next double below -2^63 and the upper one is 2^63, which lets through exactly
    // the values that fit. NaN fails both comparisons and also gives 0.
    if (!(rounded > -9.223372036854778e18 && rounded < 9.223372036854776e18)) return 0;
    return static_cast<std::int64_t>(rounded);
}

// The canvas has to be cleared in each copy: the draw held by the step or layer, and the entry in
// draws that its id points to. build() calls this before it copies layers and draws into the
// result.
void WESceneDrawBuilder::drawIntoScene(WESceneStep& step) {
    const auto intoScene = [this](WESceneDraw& draw) {
        draw.canvas.reset();
        if (draw.id >= 0 && static_cast<std::size_t>(draw.id) < draws.size()) {
            draws[static_cast<std::size_t>(draw.id)].canvas.reset();
        }
    };
    if (auto* draw = std::get_if<WESceneDraw>(&step)) intoScene(*draw);
    if (const auto* layerStep = std::get_if<WESceneLayerStep>(&step)) {
        if (layerStep->layer < 0 || static_cast<std::size_t>(layerStep->layer) >= layers.size()) return;
        WESceneLayer& layer = layers[static_cast<std::size_t>(layerStep->layer)];
        layer.canvas.reset();
        intoScene(layer.composite);
    }
}

// Once maxNotes lines are stored, further ones are dropped silently, so earlier notes win.
void WESceneDrawBuilder::note(std::string text) {
    if (setup_.diagnostics.size() < maxNotes) setup_.diagnostics.push_back(std::move(text));
}

// Stands in where a scene object is expected but none exists, as for the bloom passes. Index -1
// matches no real object, and the empty JSON object means member lookups find nothing.
const WESceneGraph::Object& WESceneDrawBuilder::noObject() {
    static const WESceneGraph::Object object = [] {
        WESceneGraph::Object made;
        made.index = -1;
        made.name = "bloom";
        made.kind = WESceneGraph::Kind::group;
        made.json = Json::object();
        return made;
    }();
    return object;
}

const WESceneDrawBuilder::Material& WESceneDrawBuilder::shapeMaterial() {
    static const Material material = [] {
        Material made;
        made.blending = "additive";
        return made;
    }();
    return material;
}

// Vectors and counters are duplicated, but the font set is held by a shared pointer: a copy taken
// after the first fonts() call uses the same one, a copy taken earlier makes its own.
std::shared_ptr<WESceneDrawBuilder> WESceneDrawBuilder::copy() const {
    return std::make_shared<WESceneDrawBuilder>(*this);
}

const WESceneFonts& WESceneDrawBuilder::fonts() {
    if (!fonts_) fonts_ = std::make_shared<WESceneFonts>(setup_.files, setup_.systemFonts);
    return *fonts_;
}

// Records enough to undo one object's work: the sizes of the lists that only grow by appending,
// the counters, and the map entries for this object. Notes, unread features and the attempted
// count are not part of it, so they outlive a rollback.
WESceneDrawBuilder::Mark WESceneDrawBuilder::mark(std::int64_t object) const {
    Mark m;
    m.object = object;
    m.draws = draws.size();
    m.layers = layers.size();
    m.texts = textObjects.size();
    m.systems = particleSystems.size();
    m.frameBufferReaders = frameBufferReaders;
    m.effectInstances = effectInstances;
    m.effectPasses = effectPasses;
    m.effectBuffers = effectBuffers;
    m.particleFiles = particleFiles;
    m.particleDraws = particleDraws;
    m.puppetWork = puppetWork;
    m.triangles = triangles;
    m.puppetVertices = puppetVertices;
    if (const auto found = puppets.find(object); found != puppets.end()) m.puppet = found->second;
    if (const auto found = meshOfObject.find(object); found != meshOfObject.end()) m.mesh = found->second;
    if (const auto found = objectQuads.find(object); found != objectQuads.end()) m.quad = found->second;
    m.cover = covers.contains(object);
    return m;
}

// Takes the builder back to a mark. The min() calls make sure a list is only ever cut, never
// padded with empty entries, and map entries are put back or erased depending on whether they
// existed at the mark.
void WESceneDrawBuilder::rollBack(const Mark& m) {
    draws.resize(std::min(draws.size(), m.draws));
    layers.resize(std::min(layers.size(), m.layers));
    textObjects.resize(std::min(textObjects.size(), m.texts));
    particleSystems.resize(std::min(particleSystems.size(), m.systems));
    frameBufferReaders = m.frameBufferReaders;
    effectInstances = m.effectInstances;
    effectPasses = m.effectPasses;
    effectBuffers = m.effectBuffers;
    particleFiles = m.particleFiles;
    particleDraws = m.particleDraws;
    puppetWork = m.puppetWork;
    triangles = m.triangles;
    puppetVertices = m.puppetVertices;
    if (m.puppet) {
        puppets[m.object] = m.puppet;
    } else {
        puppets.erase(m.object);
    }
    if (m.mesh) {
        meshOfObject[m.object] = m.mesh;
    } else {
        meshOfObject.erase(m.object);
    }
    if (m.quad) {
        objectQuads[m.object] = *m.quad;
    } else {
        objectQuads.erase(m.object);
    }
    if (!m.cover) covers.erase(m.object);
    // Ids past the cut will be handed out again, so puppets must forget them. If the mark was at
    // 12 draws and the object added 12 to 14, a leftover 12 would later point at another object's
    // draw. Each puppet is searched, since the mark holds only a pointer to one and not a copy of
    // its list.
    const auto firstGone = static_cast<std::int64_t>(m.draws);
    for (auto& [object, puppet] : puppets) {
        std::erase_if(puppet->draws, [firstGone](std::int64_t id) { return id >= firstGone; });
    }
}

// Chooses between drawing an image straight to its target and going through an offscreen layer. An
// empty result means there is nothing to draw; a missing image or model throws, and prepare()
// notes it.
std::optional<WESceneStep> WESceneDrawBuilder::step(const WESceneGraph::Object& object) {
    const Json* image = sceneMember(object.json, "image");
    if (image == nullptr || !image->is_string()) throw WESceneError("no image model");
    const std::string path = image->get<std::string>();
    const auto model = setup_.files->json(path);
    if (!model) throw WESceneError(path + " not found");
    if (setup_.values.boolean(sceneMember(*model, "nopadding")).value_or(false)) {
        noteUnread({"model `nopadding`"}, object);
    }
    const std::int64_t blendMode = blendModeOf(object.json, setup_.values);
    const LayerPlan& plan = layerPlan({});
    noteEffectsLeftOut(object);
    const auto effects = plan.effects(object);
    const bool referenced = plan.referenced.contains(object.index);
    const auto canvas = plan.canvasOf(object.index);
    const auto kind = plan.kind(object.index);
    if (kind == LayerPlan::Kind::compose || kind == LayerPlan::Kind::fullscreen) {
        // A compose or fullscreen layer is worth building only if something depends on it: an
        // effect, another object reading it, a blend mode from 1 to 32, or member objects.
        if (effects.empty() && !referenced && !(blendMode >= 1 && blendMode <= 32) &&
            !plan.hasMembers.contains(object.index)) {
            return std::nullopt;
        }
        return layer(object, *model, *kind, effects, blendMode, canvas, referenced);
    }
    if (!effects.empty() || referenced) {
        return layer(object, *model, LayerPlan::Kind::image, effects, blendMode, canvas, referenced);
    }
    // The direct way is tried first and may find out halfway that it needs an offscreen target.
    // What it added by then is rolled back before the layer is built, or the object would leave
    // stray draws behind.
    const Mark before = mark(object.index);
    try {
        if (auto draw = direct(object, *model, blendMode, canvas)) return WESceneStep(std::move(*draw));
        return std::nullopt;
    } catch (const NeedsOffscreen&) {
        rollBack(before);
        return layer(object, *model, LayerPlan::Kind::image, effects, blendMode, canvas, referenced);
    }
}

// Shapes have no model file, so an empty JSON object takes its place, and they go through a layer
// even without effects.
std::optional<WESceneStep> WESceneDrawBuilder::shapeStep(const WESceneGraph::Object& object) {
    const LayerPlan& plan = layerPlan({});
    noteEffectsLeftOut(object);
    return layer(object, Json::object(), LayerPlan::Kind::shape, plan.effects(object),
                 blendModeOf(object.json, setup_.values), plan.canvasOf(object.index),
                 plan.referenced.contains(object.index));
}

// Handles one object as a unit: it either adds a step and its draws, or is rolled back and leaves
// a note. Lights, sounds and groups are skipped without being counted; unsupported kinds are
// counted so that build() can report each kind in one line.
void WESceneDrawBuilder::prepare(const WESceneGraph::Object& object, std::map<std::int64_t, WESceneStep>& steps,
                                 std::map<WESceneGraph::Kind, std::int64_t>& unsupported) {
    using Kind = WESceneGraph::Kind;
    switch (object.kind) {
        case Kind::image: break;
        case Kind::shape: {
            const Json* shape = sceneMember(object.json, "shape");
            if (shape == nullptr || !shape->is_string() ||
                platform::asciiLowercased(shape->get<std::string>()) != "quad") {
                ++unsupported[Kind::shape];
                return;
            }
            break;
        }
        case Kind::light:
        case Kind::sound:
        case Kind::group: return;
        case Kind::particle: break;
        case Kind::text:
            if (setup_.drawsText) break;
            ++unsupported[Kind::text];
            return;
        case Kind::model:
        case Kind::sprite:
        case Kind::camera: ++unsupported[object.kind]; return;
    }
    if (attempted >= maxObjects) {
        note(label(object) + ": over " + std::to_string(maxObjects) + " layers, left out");
        return;
    }
    // Thrown outside the try below, so a cancel seen here leaves prepare() and ends the build
    // instead of becoming a note.
    if (!shouldContinue()) throw WESceneCancelled();
    ++attempted;
    const Mark before = mark(object.index);
    std::optional<WESceneStep> made;
    try {
        switch (object.kind) {
            case Kind::shape: made = shapeStep(object); break;
            case Kind::particle: made = particles(object, layerPlan({}).canvasOf(object.index)); break;
            case Kind::text: made = text(object, layerPlan({})); break;
            default: made = step(object); break;
        }
    } catch (const std::exception& error) {
        // Cancellation too: it surfaces at the next object's check or in the compile.
        rollBack(before);
        note(label(object) + ": " + error.what());
        return;
    }
    if (!made) return;
    steps[object.index] = *made;
    // Runs only after success, when the step's ids point at draws that will stay.
    keepsSceneOpaque(*made);
}

// Prepares the objects, then bloom, then compiles, and only then sorts the steps into layers and
// the scene. Passes that add draws must come before compile().
WESceneDrawBuilder::Built WESceneDrawBuilder::build(const std::vector<WESceneGraph::State>& states) {
    const WESceneGraph& graph = *setup_.graph;
    WESceneTextures& textures = *setup_.textures;
    std::map<std::int64_t, WESceneStep> steps;
    std::map<WESceneGraph::Kind, std::int64_t> unsupported;
    // Must come first: this call supplies the visibility states, while the later calls during
    // preparation pass an empty list.
    layerPlan(states);

    const std::set<std::int64_t>& deferred = scriptShown;
    for (const auto& object : graph.objects) {
        if (deferred.contains(object.index)) continue;
        const auto at = static_cast<std::size_t>(object.index);
        // A hidden object is still built if the user can switch its visibility. One whose index
        // lies beyond the states counts as visible.
        if (at < states.size() && !states[at].visible && !states[at].userVisibility) continue;
        prepare(object, steps, unsupported);
    }
    if (!deferred.empty()) {
        const std::int64_t savedBudget = textures.maxBytes;
        const bool savedOver = textures.overBudget;
        const std::int64_t before = textures.bytes;
        // The share is a quarter of the budget, at most 256 MiB, and never goes past the full
        // budget. With a 2 GiB budget and 600 MiB used, the limit becomes 856 MiB; with 400 MiB
        // and 350 used, it stays at 400.
        const std::int64_t share = savedBudget < 0 ? 0 : std::min(savedBudget / 4, maxScriptShownBytes);
        textures.maxBytes = std::min(savedBudget, textures.bytes + share);
        try {
            for (const auto& object : graph.objects) {
                if (deferred.contains(object.index)) prepare(object, steps, unsupported);
            }
        } catch (...) {
            // The texture store is not owned by this call, so the lowered limit must be undone on
            // a throw too, for instance when prepare() is cancelled.
            textures.maxBytes = savedBudget;
            textures.overBudget = savedOver;
            throw;
        }
        textures.maxBytes = savedBudget;
        // Running out of the small share says nothing about the whole scene, so the flag returns
        // to its value from before the deferred objects.
        textures.overBudget = savedOver;
        scriptShownBytes = textures.bytes - before;
    }

    std::vector<std::pair<std::string, std::int64_t>> kinds;
    for (const auto& [kind, number] : unsupported) kinds.emplace_back(std::string(toString(kind)), number);
    // The map is ordered by enum value; sorting by name gives the notes alphabetical order.
    std::sort(kinds.begin(), kinds.end());
    for (const auto& [name, number] : kinds) {
        note(count(number, name + " object") + " not rendered (not supported yet)");
    }
    if (setup_.values.boolean(sceneMember(graph.generalJSON, "hdr")).value_or(false)) {
        note("general `hdr` ignored (not supported yet)");
    }
    for (const auto& [feature, objects] : unread) {
        std::string list;
        // Names at most three objects, then an ellipsis. A negative index becomes huge in the cast
        // and so prints as "?".
        for (std::size_t i = 0; i < objects.size() && i < 3; ++i) {
            if (i > 0) list += ", ";
            const auto at = static_cast<std::size_t>(objects[i]);
            list += at < graph.objects.size() ? label(graph.objects[at]) : "?";
        }
        if (objects.size() > 3) list += ", …";
        note(feature + " ignored on " + count(static_cast<std::int64_t>(objects.size()), "object") +
             " (not supported yet): " + list);
    }
    if (!covers.empty()) {
        note("the now-playing cover is empty on " + count(static_cast<std::int64_t>(covers.size()), "object") +
             " (the media information is off)");
    }
    for (const auto& line : fonts().diagnostics()) note(line);
    for (const auto& line : textures.notes) note(line);

    std::vector<WESceneDraw> bloom;
    // Glow is optional: a failure costs only a note, while a cancel must still end the build,
    // which is why its handler stands before the general one.
    try {
        bloom = bloomPasses();
    } catch (const WESceneCancelled&) {
        throw;
    } catch (const std::exception& error) {
        note(std::string("bloom left out: ") + error.what());
    }
    textures.finish();
    compile();

    // No layers are added from here on, so these indexes stay valid while members are assigned
    // below.
    std::map<std::int64_t, std::int64_t> layerOfObject;
    for (std::size_t i = 0; i < layers.size(); ++i) layerOfObject[layers[i].object] = static_cast<std::int64_t>(i);
    linkReads(layerOfObject);

    Built built;
    // Walking the graph rather than the order of preparation puts the deferred objects, built
    // last, back in their proper place among the others.
    for (const auto& object : graph.objects) {
        const auto found = steps.find(object.index);
        if (found == steps.end()) continue;
        // An object with a canvas joins the members of that layer instead of the scene's steps. If
        // its canvas is object 4 and layers[2] was made for object 4, the step goes into
        // layers[2].members.
        const auto canvas = plan->canvasOf(object.index);
        const auto into = canvas ? layerOfObject.find(*canvas) : layerOfObject.end();
        if (into != layerOfObject.end()) {
            layers[static_cast<std::size_t>(into->second)].members.push_back(found->second);
        } else {
            // Its compose layer made nothing: it draws into the scene after all.
            if (canvas) drawIntoScene(found->second);
            built.steps.push_back(found->second);
        }
    }
    // Draws without a pipeline after compile() can't be used, so their ids are taken out of the
    // puppets before these are handed over.
    std::set<std::int64_t> compiled;
    for (const auto& draw : draws) {
        if (draw.pipeline) compiled.insert(draw.id);
    }
    for (auto& [object, puppet] : puppets) {
        std::erase_if(puppet->draws, [&](std::int64_t id) { return !compiled.contains(id); });
        built.puppets.push_back(puppet);
    }
    for (const auto& [object, mesh] : meshOfObject) puppetMeshes[object] = mesh ? mesh->triangleCount() : 0;
    // Copied last, because the loops above still change members and canvases. The builder keeps
    // its own lists; only the bloom vector is moved out.
    built.layers = layers;
    built.draws = draws;
    built.bloom = std::move(bloom);
    built.particles = particleSystems;
    built.texts = textObjects;
    return built;
}

}  // namespace vorlith
