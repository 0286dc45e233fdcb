// The effects of a layer: each effect file's buffers and passes, with every texture slot
// bound to a buffer, the running result, the frame buffer or another layer's composite.
// An effect that cannot be built is left out with a note; the layer goes on without it.

#include "platform/base/Text.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneEffectManifest.h"
#include "scene/load/WESceneFiles.h"
#include "scene/resources/WESceneTextures.h"

namespace vorlith {

namespace {

using Json = nlohmann::json;
using Slot = WESceneDraw::Slot;
using Manifest = WESceneEffectManifest;

Slot sourceSlot(Slot::Source source, std::int64_t payload = 0) {
    // The payload depends on the source: a buffer index for buffer, an object index for layer, and
    // an unused 0 for previous and frameBuffer.
    Slot slot;
    slot.source = source;
    slot.payload = payload;
    return slot;
}

const Json& emptyObject() {
    // Static, because callers keep its address or a reference to it after the call returns.
    static const Json empty = Json::object();
    return empty;
}

}  // namespace

// Builds the instances one by one, so a failure costs one effect and not the layer. The passes'
// buffers are appended to the list shared by the layer's effects, and an effect remembers its own
// range of it.
std::vector<WESceneEffect> WESceneDrawBuilder::planEffects(const std::vector<LayerPlan::Instance>& instances,
                                                           const WESceneGraph::Object& object,
                                                           std::optional<std::int64_t> canvas,
                                                           std::vector<WESceneLayer::Buffer>& buffers) {
    std::vector<WESceneEffect> built;
    for (const auto& [number, instance] : instances) {
        const Json* file = sceneMember(instance, "file");
        // Without a file name the notes still name something.
        const std::string name =
            file != nullptr && file->is_string() ? LayerPlan::folder(file->get_ref<const std::string&>()) : "?";
        // Taken before anything is added, so that the handler can put the lists and counters back.
        // effectInstances is not among them: an effect that fails after being counted still uses
        // up one of the allowed instances.
        const std::size_t bufferCount = buffers.size(), drawCount = draws.size();
        const std::int64_t passCount = effectPasses, createdBuffers = effectBuffers;
        try {
            // Thrown inside the try, so effects over the limit are left out with a note while the
            // ones already built stay.
            if (effectInstances >= maxEffectInstances) {
                throw WESceneError("over " + std::to_string(maxEffectInstances) + " effects");
            }
            ++effectInstances;
            WESceneEffect made;
            made.passes = effect(instance, number, object, canvas, buffers);
            made.name = name;
            made.instance = number;
            // Stored as the raw JSON value, without resolving it against the user values here.
            if (const Json* visible = sceneMember(instance, "visible")) made.visible = *visible;
            // The range is half open. With 3 buffers before this effect and 2 added by it, it runs
            // from 3 to 5, and buffer 5 belongs to the next effect.
            made.firstBuffer = static_cast<std::int64_t>(bufferCount);
            made.endBuffer = static_cast<std::int64_t>(buffers.size());
            built.push_back(std::move(made));
        } catch (const WESceneCancelled&) {
            // Cancelling has to end the whole build, so it is caught ahead of the general handler,
            // which would only note the effect and carry on.
            throw;
        } catch (const std::exception& error) {
            effectPasses = passCount;
            effectBuffers = createdBuffers;
            // Cutting both lists back keeps later indices right: a draw's id is its position in
            // draws, and the next effect's buffers start at the end of this list.
            buffers.resize(bufferCount);
            draws.resize(drawCount);
            note(label(object) + ": effect " + name + " left out: " + error.what());
        }
    }
    return built;
}

// Turns one effect file into passes: it creates the buffers whose conditions hold, then resolves
// the names used by the passes against them. It appends to buffers and draws as it goes and throws
// on the first problem, leaving the undoing to planEffects.
std::vector<WESceneEffect::Pass> WESceneDrawBuilder::effect(const Json& instance, std::int64_t number,
                                                            const WESceneGraph::Object& object,
                                                            std::optional<std::int64_t> canvas,
                                                            std::vector<WESceneLayer::Buffer>& buffers) {
    const Json* file = sceneMember(instance, "file");
    // The path comes from scene data, so it is checked before it reaches the file lookup.
    if (file == nullptr || !file->is_string() || !WESceneFiles::isSafeRelativePath(file->get<std::string>())) {
        throw WESceneError("no effect file");
    }
    const std::string path = file->get<std::string>();
    const auto json = setup_.files->json(path);
    if (!json) throw WESceneError(path + " not found");
    const std::string folder = LayerPlan::folder(path);
    const Manifest manifest(*json);
    const auto passCount = static_cast<std::int64_t>(manifest.passes.size());
    // The budget counts the manifest's whole pass list, including copies, swaps and passes that
    // their conditions will skip.
    if (effectPasses + passCount > maxEffectPasses) {
        throw WESceneError("over " + std::to_string(maxEffectPasses) + " effect passes");
    }
    effectPasses += passCount;
    if (manifest.composes) note(label(object) + ": effect " + folder + ": `compose` ignored (not supported yet)");

    std::vector<const Json*> scenePasses;
    if (const Json* list = sceneMember(instance, "passes"); list != nullptr && list->is_array()) {
        // An entry that isn't an object becomes an empty one instead of being dropped, because
        // entries are matched to material passes by position. In a list of object, null, object,
        // the last must stay at index 2.
        for (const auto& entry : *list) scenePasses.push_back(entry.is_object() ? &entry : &emptyObject());
    }
    std::map<std::string, std::int64_t> combos;
    // These merged combos serve only the conditions in the manifest, and a later scene pass
    // overrides an earlier one. The shader's combos are put together separately in effectDraw,
    // from the material and the one matching scene pass.
    for (const Json* scenePass : scenePasses) {
        for (auto& [key, value] : this->combos(sceneMember(*scenePass, "combos"), setup_.values)) combos[key] = value;
    }

    const auto persistent = manifest.persistentBuffers();
    std::map<std::string, std::int64_t> names;
    for (const auto& fbo : manifest.fbos) {
        // A buffer whose conditions fail gets no name either, so a copy, swap or target that still
        // uses the name makes the effect fail.
        if (!Manifest::Condition::all(fbo.conditions, combos)) continue;
        if (effectBuffers >= maxEffectBuffers) {
            throw WESceneError("over " + std::to_string(maxEffectBuffers) + " effect buffers");
        }
        ++effectBuffers;
        const std::string lowered = platform::asciiLowercased(fbo.name);
        // The index counts from the start of the layer's list, not of this effect. If earlier
        // effects left 2 buffers, the first one here is 2. It is read before the push, while the
        // size still equals the new position.
        names[lowered] = static_cast<std::int64_t>(buffers.size());
        buffers.push_back({persistent.contains(lowered), fbo});
    }
    const auto buffer = [&](const std::string& name) -> std::optional<std::int64_t> {
        const std::string lowered = platform::asciiLowercased(name);
        // An exact match is tried before the prefix match below. With a buffer named "blur", both
        // "Blur" and "blur_12" find it, but "blurred" doesn't, since the underscore is required.
        if (const auto found = names.find(lowered); found != names.end()) return found->second;
        for (const auto& [known, index] : names) {
            if (lowered.starts_with(known + "_")) return index;
        }
        return std::nullopt;
    };
    const WESceneGraph& graph = *setup_.graph;
    // Resolves the name of a layer's composite. A layer that names its own composite gets its
    // running result, since its finished one doesn't exist yet. For another layer the payload is
    // the object's index, not a layer index; linkReads translates it once the layers are known.
    const auto composite = [&](const std::string& name) -> std::optional<Slot> {
        const auto id = LayerPlan::compositeID(name);
        if (!id) return std::nullopt;
        const auto found = graph.indexByID.find(*id);
        if (found == graph.indexByID.end()) return std::nullopt;
        if (found->second == object.index) return sourceSlot(Slot::Source::previous);
        return sourceSlot(Slot::Source::layer, found->second);
    };
    // The order of the tests decides which meaning a name has: the running result, then the
    // effect's own buffers, then the frame buffer, then a composite. effectDraw hands this lookup
    // on to slots() for the textures that the material names.
    const RenderTargetLookup source = [&](const std::string& name) -> std::optional<Slot> {
        const std::string lowered = platform::asciiLowercased(name);
        if (lowered == "previous") return sourceSlot(Slot::Source::previous);
        if (const auto index = buffer(name)) return sourceSlot(Slot::Source::buffer, *index);
        if (lowered == "_rt_fullframebuffer") return sourceSlot(Slot::Source::frameBuffer);
        return composite(name);
    };

    std::vector<WESceneEffect::Pass> passes;
    // Counts material passes only. Copies and swaps have no entry in the instance's pass list and
    // must not shift it.
    std::size_t materialPasses = 0;
    for (const auto& pass : manifest.passes) {
        const bool holds = Manifest::Condition::all(pass.conditions, combos);
        switch (pass.kind) {
            case Manifest::Pass::Kind::copy:
            case Manifest::Pass::Kind::swap: {
                if (!holds) continue;
                const bool copy = pass.kind == Manifest::Pass::Kind::copy;
                const auto from = buffer(pass.source);
                const auto to = buffer(pass.target.value_or(""));
                // Both ends must be buffers of this effect. The running result, the frame buffer
                // and composites aren't looked up here.
                if (!from || !to) {
                    throw WESceneError(copy ? "can't copy " + pass.source + " to " + pass.target.value_or("")
                                            : "can't swap " + pass.source + " and " + pass.target.value_or(""));
                }
                WESceneEffect::Pass made;
                made.kind = copy ? WESceneEffect::Pass::Kind::copy : WESceneEffect::Pass::Kind::swap;
                made.from = *from;
                made.to = *to;
                passes.push_back(std::move(made));
                // Inside the switch, continue moves on to the next manifest pass, while the break
                // of the material case leads to the code below.
                continue;
            }
            case Manifest::Pass::Kind::material: break;
        }
        // A pass skipped by its conditions still takes its instance pass.
        const Json& scenePass = materialPasses < scenePasses.size() ? *scenePasses[materialPasses] : emptyObject();
        // Taken before the conditions are tested, so a pass keeps its site number whether or not
        // the passes before it were skipped.
        const auto site = static_cast<std::int64_t>(materialPasses);
        ++materialPasses;
        if (!holds) continue;
        std::optional<std::int64_t> target;
        if (pass.target) {
            target = buffer(*pass.target);
            if (!target) throw WESceneError("pass target " + *pass.target + " isn't one of its buffers");
        }
        std::map<std::int64_t, Slot> bound;
        // Without a bind list, slot 0 reads the running result. A list that is present replaces
        // this default, even when it is empty or its conditions all fail.
        if (!pass.bind) {
            bound[0] = sourceSlot(Slot::Source::previous);
        } else {
            for (const auto& bind : *pass.bind) {
                // Conditions let several binds compete for one slot. If more than one holds for
                // the same index, the last in the list stays.
                if (!Manifest::Condition::all(bind.conditions, combos)) continue;
                const std::string lowered = platform::asciiLowercased(bind.name);
                std::optional<Slot> slot;
                if (lowered == "previous") {
                    slot = sourceSlot(Slot::Source::previous);
                } else if (const auto index = buffer(bind.name)) {
                    slot = sourceSlot(Slot::Source::buffer, *index);
                } else if (lowered == "_rt_fullframebuffer") {
                    slot = sourceSlot(Slot::Source::frameBuffer);
                } else {
                    slot = composite(bind.name);
                }
                if (!slot) throw WESceneError("can't bind " + bind.name);
                bound[bind.index] = *slot;
            }
        }
        // A pass into a buffer must use that buffer's pixel format. A pass without a target uses
        // the format of the scene's targets.
        const auto format =
            target ? Manifest::pixelFormat(buffers[static_cast<std::size_t>(*target)].fbo.format) : setup_.targetFormat;
        WESceneDraw draw = effectDraw(pass.path, folder, scenePass, object, canvas, bound, format, source);
        // A texture can't be sampled while it is being drawn into. This is checked on the finished
        // draw because a slot may come from a texture name in the material as well as from a bind.
        if (target) {
            for (const auto& slot : draw.slots) {
                if (slot.source == Slot::Source::buffer && slot.payload == *target) {
                    throw WESceneError("a pass reads its own target " + *pass.target);
                }
            }
        }
        draw.effectSite = std::pair<std::int64_t, std::int64_t>{number, site};
        // Effect draws don't go through skinned(), so the id is set here by the same rule: the
        // position in draws. Id and site are set before the push so that the stored copy and the
        // pass's own copy agree.
        draw.id = static_cast<std::int64_t>(draws.size());
        draws.push_back(draw);
        WESceneEffect::Pass made;
        made.draw = std::move(draw);
        made.target = target;
        passes.push_back(std::move(made));
    }
    return passes;
}

// Builds a full-screen draw from the first pass of a material file, with the scene pass laid over
// it. The effect's folder is the scope in which files and textures are looked up. The draw comes
// back without an id; effect() registers it.
WESceneDraw WESceneDrawBuilder::effectDraw(const std::string& path, const std::string& scope, const Json& scenePass,
                                           const WESceneGraph::Object& object, std::optional<std::int64_t> canvas,
                                           const std::map<std::int64_t, Slot>& boundIn,
                                           platform::gpu::PixelFormat format, const RenderTargetLookup& source) {
    const auto material = setup_.files->json(path, scope);
    if (!material) throw WESceneError(path + " not found");
    const Json* materialPasses = sceneMember(*material, "passes");
    const Json* first = materialPasses != nullptr && materialPasses->is_array() && !materialPasses->empty()
                            ? &materialPasses->front()
                            : nullptr;
    const Json* shader = first != nullptr ? sceneMember(*first, "shader") : nullptr;
    if (shader == nullptr || !shader->is_string()) throw WESceneError(path + " has no shader pass");
    const Json& pass = *first;

    auto combos = this->combos(sceneMember(pass, "combos"), setup_.values);
    // Merged second, so that the scene pass overrides the material's combos.
    for (auto& [key, value] : this->combos(sceneMember(scenePass, "combos"), setup_.values)) combos[key] = value;

    auto names = textureNames(sceneMember(pass, "textures"));
    const auto instanceNames = textureNames(sceneMember(scenePass, "textures"));
    for (std::size_t i = 0; i < instanceNames.size(); ++i) {
        // A missing or empty name keeps the material's texture. The scene pass may also name slots
        // that the material doesn't have: with 1 material name and an instance name at index 3,
        // the list grows to 4 and slots 1 and 2 stay unset.
        if (!instanceNames[i] || instanceNames[i]->empty()) continue;
        if (names.size() <= i) names.resize(i + 1);
        names[i] = instanceNames[i];
    }

    auto bound = boundIn;
    const auto system = systemTextures(sceneMember(scenePass, "usertextures"));
    if (!system.empty()) covers.insert(object.index);
    for (const auto& [index, slot] : system) {
        // A bind from the manifest wins over a system texture on the same slot. Where the system
        // texture is used, the file name is cleared so that translate() and slots() don't see
        // both.
        if (bound.contains(index)) continue;
        if (static_cast<std::size_t>(index) < names.size()) names[static_cast<std::size_t>(index)].reset();
        bound[index] = slot;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& name = names[i];
        // Only names that stand for files are loaded. Bound slots don't need their file, and names
        // starting with _rt_ are render targets.
        if (!name || bound.contains(static_cast<std::int64_t>(i)) || name->starts_with("_rt_")) continue;
        try {
            // The result isn't used here. Loading now makes a missing texture fail the effect with
            // the texture's name in the message.
            setup_.textures->texture(*name, scope);
        } catch (const WESceneCancelled&) {
            throw;
        } catch (const std::exception& error) {
            throw WESceneError("texture " + *name + ": " + error.what());
        }
    }

    Json merged = Json::object();
    std::set<std::string> instanceKeys;
    if (const Json* values = sceneMember(scenePass, "constantshadervalues"); values != nullptr && values->is_object()) {
        for (const auto& [key, value] : values->items()) {
            merged[key] = value;
            // Keys are compared without regard to case, but merged keeps their spelling. With
            // "Speed" set to 2 by the instance and "speed" set to 1 by the material, only "Speed"
            // goes in; otherwise the constants would hold both.
            instanceKeys.insert(platform::asciiLowercased(key));
        }
    }
    if (const Json* values = sceneMember(pass, "constantshadervalues"); values != nullptr && values->is_object()) {
        for (const auto& [key, value] : values->items()) {
            if (!instanceKeys.contains(platform::asciiLowercased(key))) merged[key] = value;
        }
    }

    std::set<std::int64_t> boundSlots;
    // A bound slot may have no texture name, so translate() is told about these slots separately.
    for (const auto& [index, slot] : bound) boundSlots.insert(index);
    const auto program = translate(shader->get<std::string>(), combos, names, scope, boundSlots);
    WESceneDraw draw;
    draw.slots = slots(*program, object, names, scope, std::nullopt, bound, source);
    // Readers are counted by object, so several passes of one layer that read the frame buffer
    // count once.
    countFrameBufferReader(draw.readsFrameBuffer(), object.index);
    const Json* blending = sceneMember(pass, "blending");
    draw.blend = sceneBlend(blending != nullptr && blending->is_string()
                                ? std::optional<std::string_view>(blending->get_ref<const std::string&>())
                                : std::nullopt);
    if (draw.blend == WESceneBlend::opaque) draw.blend = WESceneBlend::overwrite;
    // The pass covers its whole target: corners from -1 to 1 and the full texture range, with no
    // skin and no indices.
    draw.vertices = vertexBuffer(*program, screenQuad(), quadUVs({1, 1}), nullptr);
    draw.count = static_cast<std::int64_t>(screenQuad().size());
    draw.object = object.index;
    draw.canvas = canvas;
    draw.placement.kind = WESceneDraw::Placement::Kind::screen;
    draw.program = program;
    draw.format = format;
    draw.constants = constants(merged, *program);
    return draw;
}

}  // namespace vorlith
