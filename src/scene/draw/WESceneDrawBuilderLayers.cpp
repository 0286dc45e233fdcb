// Objects drawn through an offscreen layer of their own: the base draw that fills the
// layer, its effects, and the composite that puts the finished layer into its canvas.

#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace vorlith {

namespace {

using Json = nlohmann::json;
using Kind = LayerPlan::Kind;
using Slot = WESceneDraw::Slot;

// The first two numbers of a value, each resolved against the user values.
std::optional<std::array<double, 2>> pair(const std::optional<std::vector<double>>& numbers) {
    if (!numbers || numbers->size() < 2) return std::nullopt;
    return std::array<double, 2>{(*numbers)[0], (*numbers)[1]};
}

}  // namespace

std::array<std::int64_t, 2> WESceneDrawBuilder::pixels(const std::array<double, 2>& size) {
    const auto side = [](double value) {
        // NaN reads as the smallest side.
        const double rounded = std::isnan(value) ? 1 : std::round(value);
        return static_cast<std::int64_t>(std::clamp(rounded, 1.0, static_cast<double>(maxLayerSide)));
    };
    return {side(size[0]), side(size[1])};
}

const LayerPlan& WESceneDrawBuilder::layerPlan(const std::vector<WESceneGraph::State>& states) {
    // The plan is built on the first call and then reused, so states passed to later calls have no
    // effect while it exists.
    if (!plan) plan.emplace(setup_.graph, *setup_.files, setup_.values, states, allEffects);
    return *plan;
}

void WESceneDrawBuilder::noteEffectsLeftOut(const WESceneGraph::Object& object) {
    // Asking for notes doesn't build the plan; before layerPlan() has run there is nothing to
    // report.
    if (!plan) return;
    for (const auto& [name, reason] : plan->effectsLeftOut(object)) {
        note(label(object) + ": effect " + name + " left out: " + reason);
    }
}

// Registers the draws in the order base, effects, composite, then stores the layer and returns a
// step holding its index. It returns nothing when the object has no area, or for a shape that has
// no effects and that no other layer needs.
std::optional<WESceneStep> WESceneDrawBuilder::layer(const WESceneGraph::Object& object, const Json& model, Kind kind,
                                                     const std::vector<LayerPlan::Instance>& instances,
                                                     std::int64_t blendMode, std::optional<std::int64_t> canvas,
                                                     bool referenced) {
    const WESceneValues& values = setup_.values;
    const Json* image = sceneMember(object.json, "image");
    const std::string modelPath = image != nullptr && image->is_string() ? image->get<std::string>() : "";
    const Material material = kind == Kind::shape ? shapeMaterial() : this->material(model, modelPath, object.json);
    noteUnread(material.unread, object);
    if (!material.empty.empty()) covers.insert(object.index);

    const auto alignment = [&]() -> std::optional<std::string> {
        const auto resolved = values.resolve(sceneMember(object.json, "alignment"));
        if (resolved && resolved->is_string()) return resolved->get<std::string>();
        return std::nullopt;
    };
    // A draw that fills the layer before its effects run, from the material's own shader;
    // the caller registers it once it is complete.
    const auto baseDraw = [&](const std::map<std::string, std::int64_t>& combos, const std::vector<Position>& positions,
                              const std::vector<UV>& uvs, const std::optional<WESceneTexture>& texture,
                              const std::map<std::int64_t, Slot>& bound, bool alwaysReads,
                              WESceneDraw::Placement::Kind placement) {
        const auto program = translate(material.shader, combos, material.names, std::nullopt, {});
        WESceneDraw draw;
        draw.slots = slots(*program, object, material.names, std::nullopt, texture, bound, {});
        // Compose and fullscreen layers pass alwaysReads, so they count as frame buffer readers
        // whatever their slots say.
        countFrameBufferReader(alwaysReads || draw.readsFrameBuffer(), object.index);
        draw.vertices = vertexBuffer(*program, positions, uvs, nullptr);
        draw.count = static_cast<std::int64_t>(positions.size());
        draw.object = object.index;
        draw.canvas = canvas;
        draw.program = program;
        // The base replaces what is in the layer. The material's own blending is applied once, by
        // the composite.
        draw.blend = WESceneBlend::overwrite;
        draw.format = setup_.targetFormat;
        draw.constants = constants(material.constants, *program);
        draw.placement.kind = placement;
        return draw;
    };

    WESceneLayer made;
    made.object = object.index;
    made.canvas = canvas;
    made.referenced = referenced;
    std::vector<Position> positions;
    std::vector<UV> uvs;
    std::optional<std::vector<std::uint32_t>> indices;
    std::optional<Skin> skin;
    auto placement = WESceneDraw::Placement::Kind::object;
    // A shape plans its effects early, inside the switch. Planning them again afterwards would add
    // their buffers and draws twice.
    bool effectsPlanned = false;
    switch (kind) {
        case Kind::compose: {
            auto size = pair(WESceneValues::numbers(values.resolve(sceneMember(object.json, "size"))));
            if (!size) {
                const auto width = values.number(sceneMember(model, "width"));
                const auto height = values.number(sceneMember(model, "height"));
                // The model's size counts only if it has both width and height; otherwise the
                // layer takes the canvas's size.
                size = width && height ? std::array<double, 2>{*width, *height} : setup_.graph->general.canvas;
            }
            if (!((*size)[0] > 0) || !((*size)[1] > 0)) return std::nullopt;
            const WESceneRect quad = WESceneGraph::quad(*size, alignment());
            made.quad = quad;
            // The quad stays in scene units, while size is the whole number of pixels, held
            // between 1 and maxLayerSide.
            made.size = pixels(*size);
            objectQuads[object.index] = quad;
            positions = quadPositions(quad);
            uvs = quadUVs({1, 1});
            // A missing setting means true. When it is false, the layer has no base draw.
            if (values.boolean(sceneMember(object.json, "copybackground")).value_or(true)) {
                made.base = skinned(baseDraw(material.combos, positions, uvs, std::nullopt, {}, true,
                                             WESceneDraw::Placement::Kind::object),
                                    std::nullopt);
            }
            break;
        }
        case Kind::fullscreen: {
            // These corners already span the screen from -1 to 1, so both the base and the
            // composite need the screen placement, and no object quad is recorded.
            positions = screenQuad();
            uvs = quadUVs({1, 1});
            made.base = skinned(
                baseDraw(material.combos, positions, uvs, std::nullopt, {}, true, WESceneDraw::Placement::Kind::screen),
                std::nullopt);
            placement = WESceneDraw::Placement::Kind::screen;
            break;
        }
        case Kind::shape: {
            const auto extent = shapeExtent(object.json);
            if (!(extent[0] > 0) || !(extent[1] > 0)) return std::nullopt;
            const WESceneRect quad = WESceneGraph::quad(extent, alignment());
            made.quad = quad;
            made.size = pixels(extent);
            positions = quadPositions(quad);
            uvs = quadUVs({1, 1});
            // A shape has no base draw, so its effects are what fills it. They are planned here
            // because the next test needs to know whether one was built.
            made.effects = planEffects(instances, object, canvas, made.buffers);
            effectsPlanned = true;
            // Without effects the layer has nothing to show, but it is still made if another layer
            // reads it.
            if (made.effects.empty() && !referenced) return std::nullopt;
            objectQuads[object.index] = quad;
            break;
        }
        case Kind::image: {
            auto geometry = this->geometry(object, model, material.names);
            if (!geometry) return std::nullopt;
            const WESceneRect& quad = geometry->quad;
            made.quad = quad;
            made.size = pixels({quad[2] - quad[0], quad[3] - quad[1]});
            objectQuads[object.index] = quad;
            auto combos = material.combos;
            if (geometry->sheet) combos["SPRITESHEET"] = 1;
            // The base is a flat rectangle that fills the layer, even for a puppet. The mesh, its
            // indices and its skin are kept for the composite, so effects work on the unposed
            // picture and the result is bent afterwards.
            auto base = baseDraw(combos, quadPositions(quad), quadUVs(geometry->extent), geometry->base, material.empty,
                                 false, WESceneDraw::Placement::Kind::fill);
            base.feedsObject = true;
            base.sheet = geometry->sheet;
            made.base = skinned(std::move(base), std::nullopt);
            positions = std::move(geometry->positions);
            uvs = std::move(geometry->uvs);
            const auto& extent = geometry->extent;
            // The composite samples the layer, which the picture fills completely, so the scaling
            // by extent is undone: 0.46875 divided by 0.9375 gives 0.5. The test for zero avoids a
            // division by it.
            for (auto& uv : uvs) {
                if (extent[0] != 0) uv[0] /= extent[0];
                if (extent[1] != 0) uv[1] /= extent[1];
            }
            indices = std::move(geometry->indices);
            skin = std::move(geometry->skin);
            break;
        }
    }
    // Planned after the base draw is registered and before the composite, so the draws stay in
    // that order.
    if (!effectsPlanned) made.effects = planEffects(instances, object, canvas, made.buffers);

    std::map<std::string, std::int64_t> combos = {{"TRANSFORM", 1}, {"BLENDMODE", 0}};
    // The additive mode is left out because the draw's blend state handles it below. Other modes
    // from 1 to 32 go to the shader, and the rest leave BLENDMODE at 0.
    if (blendMode >= 1 && blendMode <= 32 && blendMode != additiveBlendMode) combos["BLENDMODE"] = blendMode;
    // The program takes no named textures, so it is told that slots 0 and 1 are bound: the layer's
    // result after its effects, and the frame buffer behind it.
    const auto program = translate("passthroughblend", combos, {}, {0, 1}, skin, object);
    Slot previous;
    previous.source = Slot::Source::previous;
    Slot behind;
    behind.source = Slot::Source::frameBuffer;
    WESceneDraw composite;
    composite.slots = slots(*program, object, {}, std::nullopt, std::nullopt, {{0, previous}, {1, behind}}, {});
    countFrameBufferReader(composite.readsFrameBuffer(), object.index);
    composite.blend =
        blendMode == additiveBlendMode
            ? WESceneBlend::additive
            : sceneBlend(material.blending ? std::optional<std::string_view>(*material.blending) : std::nullopt);
    composite.vertices = vertexBuffer(*program, positions, uvs, skin ? &*skin : nullptr);
    // Only a puppet has indices. A flat quad is drawn from its four corners in order.
    if (indices) {
        composite.indices = indexBuffer(*indices);
        composite.count = static_cast<std::int64_t>(indices->size());
    } else {
        composite.count = static_cast<std::int64_t>(positions.size());
    }
    composite.object = object.index;
    composite.canvas = canvas;
    composite.placement.kind = placement;
    composite.program = program;
    composite.format = setup_.targetFormat;
    composite.constants = constants(Json::object(), *program);
    composite.culls = material.culls;
    made.composite = skinned(std::move(composite), skin);

    layers.push_back(std::move(made));
    // The step holds the layer's position, read after the push: the first layer gives 0.
    return WESceneStep(WESceneLayerStep{static_cast<std::int64_t>(layers.size()) - 1});
}

// Records which layers each layer reads and keeps that graph free of cycles. Effects are taken in
// layer order and accepted one by one. If layer 0 already reads layer 1, an effect of layer 1 that
// reads layer 0 is left out.
void WESceneDrawBuilder::linkReads(const std::map<std::int64_t, std::int64_t>& layerOfObject) {
    std::vector<std::vector<std::int64_t>> reads(layers.size());
    const auto reaches = [&](std::int64_t from, std::int64_t target) {
        // Walks the reads accepted so far with a stack of its own; seen keeps it from following a
        // layer twice. A start equal to the target counts as reached, so a layer reading itself is
        // caught too.
        std::vector<bool> seen(layers.size(), false);
        std::vector<std::int64_t> stack = {from};
        while (!stack.empty()) {
            const std::int64_t at = stack.back();
            stack.pop_back();
            if (at == target) return true;
            if (at < 0 || static_cast<std::size_t>(at) >= layers.size() || seen[static_cast<std::size_t>(at)]) continue;
            seen[static_cast<std::size_t>(at)] = true;
            for (const std::int64_t next : reads[static_cast<std::size_t>(at)]) stack.push_back(next);
        }
        return false;
    };
    const WESceneGraph& graph = *setup_.graph;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        WESceneLayer& layer = layers[i];
        std::vector<WESceneEffect> kept;
        for (auto& effect : layer.effects) {
            std::vector<std::int64_t> wanted;
            for (const auto& pass : effect.passes) {
                // Copies and swaps have no draw and touch only the effect's own buffers.
                if (!pass.draw) continue;
                for (const auto& slot : pass.draw->slots) {
                    if (slot.source != Slot::Source::layer) continue;
                    // The slot names an object. One that has no layer adds no edge to the graph.
                    if (const auto found = layerOfObject.find(slot.payload); found != layerOfObject.end()) {
                        wanted.push_back(found->second);
                    }
                }
            }
            // Reading w closes a cycle exactly when w already leads back to this layer, so the
            // test runs before the new edges are added.
            const bool cycle = std::any_of(wanted.begin(), wanted.end(),
                                           [&](std::int64_t w) { return reaches(w, static_cast<std::int64_t>(i)); });
            if (cycle) {
                const auto at = static_cast<std::size_t>(layer.object);
                const auto& owner = at < graph.objects.size() ? graph.objects[at] : noObject();
                note(label(owner) + ": effect " + effect.name + " left out: it reads a layer that reads this one");
                // A dropped effect adds no edges, so it can't cause a later effect to be dropped.
                // Its draws and buffers stay in their lists, which keeps the other indices valid.
                continue;
            }
            for (const std::int64_t w : wanted) {
                auto& list = reads[i];
                // Two passes may read the same layer; it is listed once.
                if (std::find(list.begin(), list.end(), w) == list.end()) list.push_back(w);
            }
            kept.push_back(std::move(effect));
        }
        layer.effects = std::move(kept);
    }
    // Moved out only after the loop above, because reaches() needs the lists of the other layers
    // until the last effect is decided.
    for (std::size_t i = 0; i < layers.size(); ++i) layers[i].reads = std::move(reads[i]);
}

}  // namespace vorlith
