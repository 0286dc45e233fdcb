// Text objects: a quad showing the text's bitmap with the font material, drawn into its
// canvas at once or through a layer of its own, and the record the engine lays out,
// rasterises and uploads.

#include "platform/base/Text.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"

namespace vorlith {

namespace {

using Json = nlohmann::json;
using Slot = WESceneDraw::Slot;

// Four corners, one for each of the 4 vertices that the text draws set as their count, so their
// order has to stay in step with unitQuad(). The list is built on first use and shared by
// reference afterwards.
const std::vector<WESceneDrawBuilder::UV>& unitQuadUVs() {
    static const std::vector<WESceneDrawBuilder::UV> uvs = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    return uvs;
}

// The payload stays 0 for sources that need no index here, such as previous and frameBuffer; the
// text source carries the text's index in textObjects.
Slot sourced(Slot::Source source, std::int64_t payload = 0) {
    Slot slot;
    slot.source = source;
    slot.payload = payload;
    return slot;
}

// The first pass of a font material, or none when the file lacks one with a shader.
const Json* fontPass(const WESceneFiles::Object& file) {
    if (!file) return nullptr;
    // The checks run in this order because front() on an empty array is undefined. A non-null
    // result promises that shader is a string, which fontDraw relies on when it reads it without
    // another check.
    const Json* passes = sceneMember(*file, "passes");
    if (passes == nullptr || !passes->is_array() || passes->empty() || !passes->front().is_object()) return nullptr;
    const Json* shader = sceneMember(passes->front(), "shader");
    return shader != nullptr && shader->is_string() ? &passes->front() : nullptr;
}

// The view points into the JSON value, so it is good only while that document lives. A null pass,
// a missing key and a value that isn't a string all give nullopt.
std::optional<std::string_view> blendingOf(const Json* pass) {
    const Json* blending = pass != nullptr ? sceneMember(*pass, "blending") : nullptr;
    if (blending == nullptr || !blending->is_string()) return std::nullopt;
    return blending->get_ref<const std::string&>();
}

// Whether a placement key is a script that reads another layer, which scripts on
// placement cannot do while they do not run.
bool placedByLayer(const Json* value, const WESceneGraph& graph) {
    if (value == nullptr || !WESceneGraph::isScripted(value) || graph.scriptsApply || !value->is_object()) return false;
    const Json* script = sceneMember(*value, "script");
    // This is a plain search of the script's text, so the word counts even inside a comment or a
    // string of the script.
    return script != nullptr && script->is_string() &&
           script->get_ref<const std::string&>().find("getLayer") != std::string::npos;
}

}  // namespace

const std::vector<WESceneDrawBuilder::Position>& WESceneDrawBuilder::unitQuad() {
    static const std::vector<Position> quad = quadPositions({0, 0, 1, 1});
    return quad;
}

// Makes the draws first and the record last: the gray draw, the colour draw if it can be built,
// then a layer when one is needed. An exception from the gray draw or the layer leaves before
// anything is added to textObjects.
std::optional<WESceneStep> WESceneDrawBuilder::text(const WESceneGraph::Object& object, const LayerPlan& plan) {
    const Json& json = object.json;
    const WESceneValues& values = setup_.values;
    const auto effects = plan.effects(object);
    for (const auto& [name, reason] : plan.effectsLeftOut(object)) {
        note(label(object) + ": effect " + name + " left out: " + reason);
    }
    const bool referenced = plan.referenced.contains(object.index);
    const auto canvas = plan.canvasOf(object.index);
    const std::int64_t blendMode = blendModeOf(json, values);
    // Modes 1 to 32 are blended by the composite's shader and so need a layer. The additive mode
    // is left out because fontDraw can do it with the draw's own blend state; 0 and values out of
    // range draw with the material's blending.
    const bool needsBlend = blendMode >= 1 && blendMode <= 32 && blendMode != additiveBlendMode;
    const bool opaque = values.boolean(sceneMember(json, "opaquebackground")).value_or(false);
    const bool needsLayer = needsBlend || opaque || !effects.empty() || referenced ||
                            values.boolean(sceneMember(json, "ledsource")).value_or(false);

    const auto font = values.resolve(sceneMember(json, "font"));
    const std::string fontName = font && font->is_string() ? font->get<std::string>() : "systemfont_arial";
    fonts();
    auto face = fonts_ ? fonts_->face(fontName) : nullptr;
    // The index is taken before the record exists and is already written into the draws' slots and
    // the layer, so nothing may be added to textObjects between here and the push below.
    const auto textIndex = static_cast<std::int64_t>(textObjects.size());

    WESceneDraw draw = fontDraw(object, textIndex, false, blendMode, needsLayer, canvas);
    // The id is the draw's position in draws, which compile() uses to find the draw again. It has
    // to be set before the push so that the stored copy and the one kept in the record agree.
    draw.id = static_cast<std::int64_t>(draws.size());
    draws.push_back(draw);
    std::optional<WESceneDraw> colorDraw;
    try {
        colorDraw = fontDraw(object, textIndex, true, blendMode, needsLayer, canvas);
        colorDraw->id = static_cast<std::int64_t>(draws.size());
        draws.push_back(*colorDraw);
    } catch (const WESceneCancelled&) {
        // Cancellation has to leave the builder; handled like other failures, it would pass for a
        // missing colour material and the build would go on.
        throw;
    } catch (const std::exception&) {
        // RGBA texts fall back on the gray draw.
        colorDraw.reset();
    }
    std::optional<std::int64_t> layer;
    if (needsLayer) layer = textLayer(object, draw, effects, blendMode, canvas, referenced, textIndex);

    auto made = std::make_shared<WESceneTextObject>();
    made->object = object.index;
    made->draw = std::move(draw);
    made->colorDraw = std::move(colorDraw);
    made->layer = layer;
    made->face = std::move(face);
    made->fontName = fontName;
    if (opaque) {
        const auto color = values.vector(sceneMember(json, "backgroundcolor"), 3, 0);
        const double brightness = values.number(sceneMember(json, "backgroundbrightness")).value_or(1);
        // The brightness scales each channel without a clamp: a colour of 0.5, 0.25, 1 with
        // brightness 2 gives 1, 0.5, 2.
        made->background = std::array<double, 3>{color[0] * brightness, color[1] * brightness, color[2] * brightness};
    }
    made->scripted = WESceneGraph::isScripted(sceneMember(json, "text"));
    for (const char* key : {"origin", "scale", "angles"}) {
        if (placedByLayer(sceneMember(json, key), *setup_.graph)) {
            note(label(object) +
                 ": text not drawn: a script places it by another layer (scripts on placement don't run yet)");
            // The record is still added below, since the draws already refer to it by index; this
            // flag marks it instead. One matching key is enough, so the loop stops and the note
            // appears once.
            made->followsLayer = true;
            break;
        }
    }
    made->style = textStyle(json, values, needsLayer);
    const auto anchor = values.resolve(sceneMember(json, "anchor"));
    made->anchor = anchor && anchor->is_string() ? platform::asciiLowercased(anchor->get<std::string>()) : "none";
    textObjects.push_back(std::move(made));
    if (layer) return WESceneStep(WESceneLayerStep{*layer});
    return WESceneStep(WESceneTextStep{textIndex});
}

WESceneDraw WESceneDrawBuilder::fontDraw(const WESceneGraph::Object& object, std::int64_t textIndex, bool colour,
                                         std::int64_t blendMode, bool throughLayer,
                                         std::optional<std::int64_t> canvas) {
    const std::string path = colour ? colorFontMaterial : grayFontMaterial;
    const Json* pass = fontPass(setup_.files->json(path));
    // What this costs depends on the caller's handling: without the gray material text() fails,
    // without the colour one it only loses its colour draw.
    if (pass == nullptr) throw WESceneError(path + " not found");
    const auto combos = this->combos(sceneMember(*pass, "combos"), setup_.values);
    // Slot 0 counts as bound because the text's bitmap fills it below, so combos that ask whether
    // that texture is present are switched on although no texture name is given.
    const auto program = translate(sceneMember(*pass, "shader")->get<std::string>(), combos, {}, std::nullopt, {0});

    WESceneDraw draw;
    draw.slots =
        slots(*program, object, {}, std::nullopt, std::nullopt, {{0, sourced(Slot::Source::text, textIndex)}}, {});
    const WESceneBlend material = sceneBlend(blendingOf(pass));
    if (throughLayer) {
        // The layer's content keeps the material's blending; the object's blend mode and the
        // canvas are dealt with by the composite in textLayer. A direct draw has to settle both
        // here, where additive wins over the material and translucent turns into over inside a
        // canvas.
        draw.blend = material;
    } else {
        draw.blend = blendMode == additiveBlendMode ? WESceneBlend::additive : material;
        if (canvas && draw.blend == WESceneBlend::translucent) draw.blend = WESceneBlend::over;
    }
    draw.vertices = vertexBuffer(*program, unitQuad(), unitQuadUVs(), nullptr);
    draw.count = 4;
    draw.object = object.index;
    draw.canvas = canvas;
    // Through a layer the quad only fills that layer, and the composite carries the object's
    // placement; applying it in both would place the text twice.
    draw.placement.kind = throughLayer ? WESceneDraw::Placement::Kind::fill : WESceneDraw::Placement::Kind::object;
    draw.program = program;
    draw.format = setup_.targetFormat;
    draw.constants = constants(Json::object(), *program);
    draw.feedsObject = true;
    draw.textPart = WESceneDraw::TextPart::bitmap;
    return draw;
}

// Builds the layer around a copy of the gray draw and returns its index in layers.
std::int64_t WESceneDrawBuilder::textLayer(const WESceneGraph::Object& object, const WESceneDraw& base,
                                           const std::vector<LayerPlan::Instance>& effects, std::int64_t blendMode,
                                           std::optional<std::int64_t> canvas, bool referenced,
                                           std::int64_t textIndex) {
    WESceneLayer made;
    made.object = object.index;
    made.canvas = canvas;
    made.base = base;
    made.referenced = referenced;
    made.text = textIndex;
    made.effects = planEffects(effects, object, canvas, made.buffers);

    std::map<std::string, std::int64_t> combos = {{"TRANSFORM", 1}, {"BLENDMODE", 0}};
    // Mode 5, for example, becomes BLENDMODE 5 in the shader. The additive mode leaves it at 0 and
    // is done by the blend state below, so it isn't applied twice.
    if (blendMode >= 1 && blendMode <= 32 && blendMode != additiveBlendMode) combos["BLENDMODE"] = blendMode;
    // Slot 0 takes the layer's result so far and slot 1 the frame buffer, so both count as bound.
    const auto program = translate("passthroughblend", combos, {}, std::nullopt, {0, 1});
    WESceneDraw composite;
    composite.slots = slots(*program, object, {}, std::nullopt, std::nullopt,
                            {{0, sourced(Slot::Source::previous)}, {1, sourced(Slot::Source::frameBuffer)}}, {});
    countFrameBufferReader(composite.readsFrameBuffer(), object.index);

    // The blending is a view into this document, so the document stays in a local until the view
    // has been used.
    const auto file = setup_.files->json(grayFontMaterial);
    const auto blending = file ? blendingOf(fontPass(file)) : std::nullopt;
    const WESceneBlend material = sceneBlend(blending.value_or("translucent"));
    if (blendMode == additiveBlendMode) {
        composite.blend = WESceneBlend::additive;
    } else if (material == WESceneBlend::translucent && canvas) {
        composite.blend = WESceneBlend::over;
    } else {
        composite.blend = material;
    }
    composite.vertices = vertexBuffer(*program, unitQuad(), unitQuadUVs(), nullptr);
    composite.count = 4;
    composite.object = object.index;
    composite.canvas = canvas;
    composite.placement.kind = WESceneDraw::Placement::Kind::object;
    composite.program = program;
    composite.format = setup_.targetFormat;
    composite.constants = constants(Json::object(), *program);
    composite.textPart = WESceneDraw::TextPart::buffer;
    // The id is read right before the push, after the effects are planned, so it still matches the
    // position if planning added draws.
    composite.id = static_cast<std::int64_t>(draws.size());
    draws.push_back(composite);
    made.composite = std::move(composite);
    layers.push_back(std::move(made));
    return static_cast<std::int64_t>(layers.size()) - 1;
}

}  // namespace vorlith
