// Where draws are placed and the uniforms that depend on the output size, the particle
// group and the point lights.

#include "scene/frame/WESceneFrameDriver.h"
#include "scene/load/WESceneEffectManifest.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

using sceneframe::inverse;

// Lets through just the uniforms whose annotation is a JSON object with a string under "material".
// A missing annotation, an array or a numeric "material" gives nullopt, which callers take to mean
// that the uniform is not a material constant.
std::optional<nlohmann::json> materialAnnotation(const WEShaderProgram::Uniform& uniform) {
    auto annotation = uniform.annotation();
    if (!annotation || !annotation->is_object()) return std::nullopt;
    const auto material = annotation->find("material");
    if (material == annotation->end() || !material->is_string()) return std::nullopt;
    return annotation;
}

// The numbers of a draw's constant, resolved against the values.
std::optional<std::vector<double>> constantNumbers(const WESceneDraw& draw, const std::string& name,
                                                   const WESceneValues& values) {
    // A name that is absent and a name that holds a null pointer are treated alike, so callers can
    // go on to the annotation's default in both cases.
    const auto constant = draw.constants.find(name);
    if (constant == draw.constants.end() || !constant->second) return std::nullopt;
    return values.numbers(constant->second.get());
}

std::vector<float> floats(const std::vector<double>& numbers) {
    std::vector<float> result;
    result.reserve(numbers.size());
    for (const double number : numbers) result.push_back(static_cast<float>(number));
    return result;
}

// A text's rectangle, relative to its anchor point and before scaling, as the frame's.
Rect4 textRect(const WESceneTextLayout::Rect& rect) { return {rect.minX, rect.minY, rect.maxX, rect.maxY}; }

}  // namespace

// Translates the placement of a draw into the form that place(), staticUniforms() and
// particleUniforms() work with. The canvas comes from the draw itself rather than from its
// placement record, and textPart stays unset for draws that are not part of a text.
WESceneDrawPlacement WESceneFrameDriver::placementOf(const WESceneDraw& draw) {
    using Kind = WESceneDraw::Placement::Kind;
    WESceneDrawPlacement placement;
    // There is no default branch, so a kind added to WESceneDraw needs its own case here or the
    // placement keeps its initial kind.
    switch (draw.placement.kind) {
        case Kind::object: placement.kind = WESceneDrawPlacement::Kind::object; break;
        case Kind::fill: placement.kind = WESceneDrawPlacement::Kind::fill; break;
        case Kind::screen: placement.kind = WESceneDrawPlacement::Kind::screen; break;
        case Kind::particles: placement.kind = WESceneDrawPlacement::Kind::particles; break;
    }
    placement.world = draw.placement.world;
    placement.fov = draw.placement.fov;
    placement.canvas = draw.canvas;
    if (draw.textPart) {
        placement.textPart = *draw.textPart == WESceneDraw::TextPart::bitmap ? WESceneDrawPlacement::TextPart::bitmap
                                                                             : WESceneDrawPlacement::TextPart::buffer;
    }
    return placement;
}

// Gives the rectangle of a layer, or nullopt for an index out of range. A text object answers with
// its current layout instead of the quad stored in the layer, so a new layout takes effect without
// touching the layer.
std::optional<Rect4> WESceneFrameDriver::quad(std::int64_t layer) const {
    const auto& r = engine_->record();
    if (layer < 0 || static_cast<std::size_t>(layer) >= r.layers.size()) return std::nullopt;
    const std::int64_t object = r.layers[static_cast<std::size_t>(layer)].object;
    if (const auto text = r.textOfObject.find(object); text != r.textOfObject.end()) {
        // A null text ends in nullopt and does not fall back to the layer's stored quad.
        const auto& held = r.texts[static_cast<std::size_t>(text->second)];
        return held ? std::optional<Rect4>(textRect(held->layout.bufferRect)) : std::nullopt;
    }
    return r.layers[static_cast<std::size_t>(layer)].quad;
}

// Walks from a layer to the layer of its canvas object, and on from there, until one has a size of
// its own. Whatever breaks the chain, be it a bad index, no canvas or a canvas without a layer,
// gives the output size.
WESceneFrameSize WESceneFrameDriver::layerSize(std::int64_t layer, const WESceneFrameSize& output, int depth) const {
    const auto& r = engine_->record();
    for (;;) {
        if (layer < 0 || static_cast<std::size_t>(layer) >= r.layers.size()) return output;
        const WESceneLayer& shape = r.layers[static_cast<std::size_t>(layer)];
        if (shape.size) return *shape.size;
        if (!shape.canvas) return output;
        const auto next = r.layerOfObject.find(*shape.canvas);
        // The depth limit ends the walk when canvases refer to each other in a circle. Starting
        // from depth 0 it allows 32 hops, starting from 1 it allows 31.
        if (next == r.layerOfObject.end() || depth > 31) return output;
        layer = next->second;
        ++depth;
    }
}

// Picks the matrix from scene space to clip space. A draw on a canvas object uses that object's
// rectangle as its view. Otherwise, or when the canvas has no layer or no rectangle, the whole
// scene is fitted to the output.
WESceneMatrix WESceneFrameDriver::projection(std::optional<std::int64_t> canvas, const WESceneFrameSize& output,
                                             int depth) const {
    const auto& r = engine_->record();
    if (canvas && depth < 32) {
        if (const auto layer = r.layerOfObject.find(*canvas); layer != r.layerOfObject.end()) {
            if (const auto rect = quad(layer->second)) {
                const WESceneMatrix world = static_cast<std::size_t>(*canvas) < r.states.size()
                                                ? r.states[static_cast<std::size_t>(*canvas)].world
                                                : sceneIdentity();
                // Read from the right: the inverse world brings a scene point into the canvas
                // object's own space, then fill maps the object's rectangle to clip space. Camera
                // shake is absent here and enters in the scene projection below.
                return sceneframe::fill(*rect) * inverse(world);
            }
        }
    }
    const auto& general = r.graph->general;
    // The shake translation stands on the right, so it moves the scene point before it is scaled.
    // With a 100 × 100 canvas and output, x = 10 and a shake of 2 become 0.02 × (10 − 2) − 1 =
    // −0.84.
    return sceneframe::coverProjection(general.canvas, general.zoom,
                                       {static_cast<double>(output[0]), static_cast<double>(output[1])}) *
           sceneframe::translation(-r.shake[0], -r.shake[1], 0);
}

// Shifts an anchored text inwards by the strip of canvas that the cover fit cuts off, so that it
// keeps its distance from the visible edge. The anchor is searched for words, so "topleft" matches
// both "top" and "left", and an anchor with none of the four words gives the identity.
WESceneMatrix WESceneFrameDriver::textAnchor(const WESceneTextObject& text, const WESceneFrameSize& output) const {
    const std::string& anchor = text.anchor;
    const auto has = [&](const char* word) { return anchor.find(word) != std::string::npos; };
    if (!has("left") && !has("right") && !has("top") && !has("bottom")) return sceneIdentity();
    const auto& general = engine_->record().graph->general;
    const double cw = general.canvas[0], ch = general.canvas[1];
    const double ow = static_cast<double>(output[0]), oh = static_cast<double>(output[1]);
    const double kx = ow / cw, ky = oh / ch;
    // The larger of the two ratios makes the canvas cover the output in both directions, and zoom
    // multiplies it. This has to stay in step with coverProjection, which gets the same canvas,
    // zoom and output, or anchored texts drift from the visible edge.
    const double s = ((kx <= ky) ? ky : kx) * general.zoom;
    // Half of the canvas that does not fit, per side. Canvas 1920 × 1080 on output 1000 × 1000
    // with zoom 1: s = 1000 / 1080, so ow / s = 1080, h = (1920 − 1080) / 2 = 420 and v = 0. When
    // a small zoom shows more than the canvas, h and v turn negative and the shift goes outwards.
    const double h = (cw - ow / s) * 0.5, v = (ch - oh / s) * 0.5;
    // Left wins when an anchor holds both left and right, and top wins over bottom. Scene y points
    // up, which is why top takes the negative shift.
    const double tx = has("left") ? h : has("right") ? -h : 0;
    const double ty = has("top") ? -v : has("bottom") ? v : 0;
    return sceneframe::translation(tx, ty, 0);
}

// Finds the material's own alpha and brightness for a draw that feeds its object. In place() such
// a pair is multiplied by the object's state. An empty optional means that there is nothing to
// multiply, which is different from a value of 0.
std::pair<std::optional<float>, std::optional<float>> WESceneFrameDriver::objectParameters(
    const WESceneDraw& draw) const {
    const auto value = [&](const std::string& name) -> std::optional<float> {
        if (!draw.feedsObject || !draw.program) return std::nullopt;
        const auto& uniforms = draw.program->uniforms;
        const auto uniform = std::find_if(uniforms.begin(), uniforms.end(),
                                          [&](const WEShaderProgram::Uniform& u) { return u.name == name; });
        // Anything but a plain float is refused, since just the first number is taken below.
        if (uniform == uniforms.end() || uniform->type != "float") return std::nullopt;
        const auto annotation = materialAnnotation(*uniform);
        if (!annotation) return std::nullopt;
        // The draw's constant comes first, then the annotation's default, then 0. A constant that
        // cannot be resolved, or resolves to no numbers, moves on to the default.
        if (const auto numbers = constantNumbers(draw, name, engine_->record().values); numbers && !numbers->empty())
            return static_cast<float>(numbers->front());
        const auto fallback = annotation->find("default");
        if (fallback != annotation->end()) {
            if (const auto numbers = WESceneValues::numbersOf(&*fallback); numbers && !numbers->empty())
                return static_cast<float>(numbers->front());
        }
        return 0.0f;
    };
    return {value("g_UserAlpha"), value("g_Brightness")};
}

// Writes the uniforms that depend on the object's state, its canvas and the camera, and returns
// true if a value in the block changed. Callers use the result to stamp changedAt, so placing the
// same state twice must report false. A block without a layout is left alone.
bool WESceneFrameDriver::place(WESceneUniforms& block, const WESceneDraw& draw, const WESceneFrameSize& output) {
    const auto& r = engine_->record();
    if (!block.layout) return false;
    const auto& layout = *block.layout;
    const WESceneDrawPlacement placement = placementOf(draw);

    // 1-3. State, layer and canvas projection.
    const bool hasState = draw.object >= 0 && static_cast<std::size_t>(draw.object) < r.states.size();
    // A draw whose object has no state, for example a negative index, is placed with the identity.
    const WESceneMatrix world = hasState ? r.states[static_cast<std::size_t>(draw.object)].world : sceneIdentity();
    const auto layer = r.layerOfObject.find(draw.object);
    const bool hasLayer = layer != r.layerOfObject.end();
    const std::optional<Rect4> q = hasLayer ? quad(layer->second) : std::nullopt;
    const WESceneMatrix p = projection(placement.canvas, output, 0);

    // 4. Object and part matrices; a text's anchor applies in scene space after its world.
    WESceneMatrix partMatrix = sceneIdentity();
    WESceneMatrix m = world;
    if (const auto text = r.textOfObject.find(draw.object); text != r.textOfObject.end()) {
        // The anchor stands left of the world matrix, so its shift is in scene units and is not
        // scaled or turned by the object.
        const WESceneMatrix anchored = textAnchor(*r.texts[static_cast<std::size_t>(text->second)], output) * world;
        const auto& held = r.texts[static_cast<std::size_t>(text->second)];
        if (held && placement.textPart == WESceneDrawPlacement::TextPart::bitmap) {
            partMatrix = sceneframe::rect(textRect(held->layout.bitmapRect));
        } else if (held && placement.textPart == WESceneDrawPlacement::TextPart::buffer) {
            partMatrix = sceneframe::rect(textRect(held->layout.bufferRect));
        }
        // The part matrix is rightmost and so applies to the vertices first, then the object's
        // world, then the anchor. Step 7 relies on this order to take the part out again.
        m = anchored * partMatrix;
    }

    // 5. Model, MVP and VP by placement.
    WESceneMatrix model = m, mvp = p * m, vp = p;
    // Without a layer or a rectangle the fill matrix is the identity, so such a draw takes its
    // vertices as clip coordinates.
    const WESceneMatrix fillQ = hasLayer && q ? sceneframe::fill(*q) : sceneIdentity();
    switch (placement.kind) {
        case WESceneDrawPlacement::Kind::object: break;
        // A fill draw covers its layer's rectangle wherever the object stands, so neither world
        // nor canvas enters its MVP. VP is built so that VP × model still gives the MVP: fillQ ×
        // inverse(m) × m = fillQ, as long as m can be inverted.
        case WESceneDrawPlacement::Kind::fill:
            mvp = fillQ;
            vp = fillQ * inverse(m);
            break;
        // Vertices are already clip coordinates. Model and VP keep the object's values for shaders
        // that want them.
        case WESceneDrawPlacement::Kind::screen: mvp = sceneIdentity(); break;
        case WESceneDrawPlacement::Kind::particles: {
            // With the world flag set, the object's matrix must not be applied to the particles
            // again, so the model becomes the identity.
            model = placement.world ? sceneIdentity() : m;
            const WESceneMatrix view =
                placement.fov ? sceneframe::perspective(r.graph->general.canvas, *placement.fov) : sceneIdentity();
            mvp = p * view * model;
            break;
        }
    }

    // 6. Matrix uniforms, each computed only when the program declares it.
    bool changed = false;
    // Takes a function instead of a matrix so that an inverse or product is not worked out for a
    // uniform the program lacks.
    const auto put4 = [&](const std::optional<WESceneUniforms::Slot>& slot, const auto& make) {
        // The set call stands left of the ||. The other way round, the first change would
        // short-circuit the rest and later uniforms would keep stale values.
        if (slot) changed = block.set(slot, sceneframe::toFloat(make())) || changed;
    };
    const auto put3 = [&](const std::optional<WESceneUniforms::Slot>& slot, const WESceneMatrix& of) {
        if (slot) changed = block.set(slot, sceneframe::normalMatrix(of)) || changed;
    };
    put4(layout.modelViewProjection, [&] { return mvp; });
    put4(layout.modelViewProjectionInverse, [&] { return inverse(mvp); });
    put4(layout.viewProjection, [&] { return vp; });
    put4(layout.model, [&] { return model; });
    put4(layout.modelInverse, [&] { return inverse(model); });
    put3(layout.normal, model);
    put4(layout.altModel, [&] { return model; });
    put4(layout.altModelInverse, [&] { return inverse(model); });
    put3(layout.altNormal, model);
    put4(layout.altViewProjection, [&] { return vp; });
    put4(layout.modelView, [&] { return model; });

    // 7. Effect and layer matrices of an object with its own layer.
    if (hasLayer) {
        // Removes a text's part matrix from the model, so that effects see the whole layer and not
        // the rectangle of its bitmap or buffer. Outside texts the part is the identity and this
        // is just the model.
        const WESceneMatrix layerModel = model * inverse(partMatrix);
        WESceneMatrix effect = sceneIdentity(), effectMVP = sceneIdentity();
        if (q) {
            // The inverse fill leads from the layer's clip space back to its rectangle, and
            // layerModel from there into the scene. An effect pass that draws over the full layer
            // can thus find the scene position of a pixel. A layer without a rectangle leaves both
            // matrices as the identity.
            effect = layerModel * inverse(sceneframe::fill(*q));
            effectMVP = p * effect;
        }
        put4(layout.effectModel, [&] { return effect; });
        put4(layout.effectModelViewProjection, [&] { return effectMVP; });
        put4(layout.effectModelViewProjectionInverse, [&] { return inverse(effectMVP); });
        put4(layout.effectTextureProjection, [&] { return effectMVP; });
        put4(layout.effectTextureProjectionInverse, [&] { return inverse(effectMVP); });
        put4(layout.layerModel, [&] { return layerModel; });
    }

    // 8. Colours.
    if (draw.feedsObject && hasState) {
        // Just the draw that feeds the object takes on its colour. Other draws get opaque white in
        // the branch below, so a chain of effect passes does not tint the picture repeatedly.
        const auto& state = r.states[static_cast<std::size_t>(draw.object)];
        const auto red = static_cast<float>(state.color[0]), green = static_cast<float>(state.color[1]),
                   blue = static_cast<float>(state.color[2]), alpha = static_cast<float>(state.alpha);
        changed = block.set(layout.color4, {red, green, blue, alpha}, 4) || changed;
        changed = block.set(layout.color, {red, green, blue, 0}, 3) || changed;
        changed = block.set(layout.alpha, {alpha, 0, 0, 0}, 1) || changed;
        // A draw beyond the end of the cached parameters gets an empty pair, which leaves the
        // userAlpha and brightness slots as they are.
        const auto parameters = static_cast<std::size_t>(draw.id) < objectParameters_.size()
                                    ? objectParameters_[static_cast<std::size_t>(draw.id)]
                                    : std::pair<std::optional<float>, std::optional<float>>();
        if (parameters.first) {
            // The material's value is scaled by the object's: alpha 0.5 with a parameter of 0.8
            // gives 0.4. The product starts from the cached parameter and not from the block, so
            // repeated placing does not fade the draw further.
            changed = block.set(layout.userAlpha, {alpha * *parameters.first, 0, 0, 0}, 1) || changed;
        }
        if (parameters.second) {
            changed =
                block.set(layout.brightness, {*parameters.second * static_cast<float>(state.brightness), 0, 0, 0}, 1) ||
                changed;
        }
    } else {
        changed = block.set(layout.color4, {1, 1, 1, 1}, 4) || changed;
        changed = block.set(layout.color, {1, 1, 1, 0}, 3) || changed;
        changed = block.set(layout.alpha, {1, 0, 0, 0}, 1) || changed;
    }
    return changed;
}

// Brings the blocks of one text up to date: its own draw, its colour draw, and the composite and
// effect passes of its layer. With restructure set on a layered text the blocks are rebuilt in
// full, otherwise they are just placed again.
void WESceneFrameDriver::placeText(const WESceneTextObject& text, const WESceneFrameSize& output, bool restructure) {
    auto& r = record();
    // The blocks hold values for uniformsSize. Placing for another output would mix two sizes in
    // one block, so the call does nothing.
    if (r.uniformsSize != output) return;
    std::vector<std::int64_t> ids = {text.draw.id};
    if (text.colorDraw) ids.push_back(text.colorDraw->id);
    const bool layered = text.layer && *text.layer >= 0 && static_cast<std::size_t>(*text.layer) < r.layers.size();
    if (layered) {
        const auto& layer = r.layers[static_cast<std::size_t>(*text.layer)];
        ids.push_back(layer.composite.id);
        for (const auto& effect : layer.effects) {
            for (const auto& pass : effect.passes) {
                if (pass.draw) ids.push_back(pass.draw->id);
            }
        }
    }
    // Blocks and draws are indexed by these ids below without further checks, so ids outside
    // either list have to go first.
    std::erase_if(ids, [&](std::int64_t id) {
        return id < 0 || static_cast<std::size_t>(id) >= blocks_.size() ||
               static_cast<std::size_t>(id) >= r.draws.size();
    });
    if (layered && restructure) {
        const std::int64_t l = *text.layer;
        // The order counts. The layer's kept buffers are released before the budget is worked out
        // again, and keepsBuffersOf takes the list of shown effects that the line before it has
        // just stored.
        r.keptBuffers.erase(l);
        dropKept(l);
        budget(output);
        r.showing[static_cast<std::size_t>(l)] = shownEffects(l);
        r.keepsBuffers[static_cast<std::size_t>(l)] = keepsBuffersOf(l, r.showing[static_cast<std::size_t>(l)]);
        for (const std::int64_t id : ids) {
            // Texture and buffer sizes are written by staticUniforms and not by place(), so a
            // change of structure needs a new block. Nothing compares it with the old one, hence
            // each of these draws is stamped as changed.
            blocks_[static_cast<std::size_t>(id)] = staticUniforms(r.draws[static_cast<std::size_t>(id)], output);
            r.changedAt[static_cast<std::size_t>(id)] = r.frameNumber;
        }
        return;
    }
    for (const std::int64_t id : ids) {
        if (place(blocks_[static_cast<std::size_t>(id)], r.draws[static_cast<std::size_t>(id)], output))
            r.changedAt[static_cast<std::size_t>(id)] = r.frameNumber;
    }
}

// Builds a complete block for one draw and output size. The order is part of the result: place()
// runs after the material constants so that alpha and brightness from the object replace the raw
// values, and particleUniforms() runs after the general values because it may replace
// g_EyePosition.
WESceneUniforms WESceneFrameDriver::staticUniforms(const WESceneDraw& draw, const WESceneFrameSize& output) {
    const auto& r = engine_->record();
    const auto id = static_cast<std::size_t>(draw.id);
    // The layout recorded for the draw's id is preferred. An id past the end of that list gets a
    // layout made from its program.
    auto layout = std::make_shared<const WESceneUniforms::Layout>(
        id < r.layouts.size() ? r.layouts[id] : WESceneUniforms::Layout(draw.program.get()));
    WESceneUniforms block(layout);
    const auto& general = r.graph->general;
    const float cw = static_cast<float>(general.canvas[0]), ch = static_cast<float>(general.canvas[1]);
    const float ow = static_cast<float>(output[0]), oh = static_cast<float>(output[1]);

    (void)block.set("g_EyePosition", {cw * 0.5f, ch * 0.5f, 2000.0f});
    (void)block.set("g_Screen", {ow, oh, ow / oh});
    (void)block.set("g_TexelSize", {1 / ow, 1 / oh});
    (void)block.set("g_TexelSizeHalf", {0.5f / ow, 0.5f / oh});
    (void)block.set("g_LightAmbientColor", floats({general.ambientColor.begin(), general.ambientColor.end()}));
    (void)block.set("g_LightSkylightColor", floats({general.skylightColor.begin(), general.skylightColor.end()}));
    (void)block.set("g_TextureReductionScale", {1.0f});

    // Material constants: a single number fills every component of its slot.
    if (draw.program) {
        // The program's uniforms drive this loop, not the draw's constants, so a constant whose
        // uniform has no material annotation is not written here.
        for (const auto& uniform : draw.program->uniforms) {
            const auto annotation = materialAnnotation(uniform);
            if (!annotation) continue;
            std::optional<std::vector<double>> numbers = constantNumbers(draw, uniform.name, r.values);
            // The default also steps in for a constant that is present but cannot be resolved. A
            // constant that resolves to an empty list does not fall back and is skipped below.
            if (!numbers) {
                const auto fallback = annotation->find("default");
                if (fallback != annotation->end()) numbers = WESceneValues::numbersOf(&*fallback);
            }
            const auto slot = layout->slots.find(uniform.name);
            if (!numbers || numbers->empty() || slot == layout->slots.end()) continue;
            const std::vector<float> values = floats(*numbers);
            (void)block.set(slot->second, std::span<const float>(values));
        }
    }

    (void)place(block, draw, output);
    if (const auto group = r.particleGroupOfDraw.find(draw.id); group != r.particleGroupOfDraw.end()) {
        const auto& system = *r.particles[static_cast<std::size_t>(group->second.system)];
        particleUniforms(block, system.groups[static_cast<std::size_t>(group->second.group)], system.object);
    }

    // Texture sizes of every sampled slot.
    const auto objectLayer = r.layerOfObject.find(draw.object);
    const WESceneDrawPlacement placement = placementOf(draw);
    for (const auto& slot : draw.slots) {
        // Starting from 1 × 1 keeps the reciprocals in the Texel uniform finite for a slot whose
        // source is not available.
        std::array<float, 2> size{1, 1}, mapped{1, 1};
        std::int64_t mipmaps = 1;
        const auto sizeOf = [](const WESceneFrameSize& s) {
            return std::array<float, 2>{static_cast<float>(s[0]), static_cast<float>(s[1])};
        };
        switch (slot.source) {
            case WESceneDraw::Slot::Source::texture:
                if (slot.video) {
                    size = mapped = sizeOf(slot.video->size);
                } else if (slot.texture && slot.texture->texture) {
                    const auto& texture = *slot.texture->texture;
                    size = {static_cast<float>(texture.width()), static_cast<float>(texture.height())};
                    const auto& picture = slot.texture->mapped;
                    // A picture can fill just part of its texture. 1000 × 500 inside 1024 × 512
                    // gives a Resolution of (1024, 512, 1000, 500). A mapped size with a zero or
                    // negative side counts as unknown, and the whole texture is used.
                    mapped = picture[0] > 0 && picture[1] > 0 ? sizeOf(picture) : size;
                    mipmaps = std::max<std::int64_t>(texture.mipmapLevelCount(), 1);
                }
                break;
            case WESceneDraw::Slot::Source::buffer:
                // The payload is an index into the buffers of the object's own layer, whose size
                // follows from the buffer's declaration and the layer's size. An index out of
                // range reads as the whole layer.
                if (objectLayer != r.layerOfObject.end()) {
                    const auto& layer = r.layers[static_cast<std::size_t>(objectLayer->second)];
                    const WESceneFrameSize whole = layerSize(objectLayer->second, output, 0);
                    size = mapped =
                        sizeOf(slot.payload >= 0 && static_cast<std::size_t>(slot.payload) < layer.buffers.size()
                                   ? WESceneEffectManifest::size(
                                         layer.buffers[static_cast<std::size_t>(slot.payload)].fbo, whole)
                                   : whole);
                }
                break;
            case WESceneDraw::Slot::Source::layer:
                // Here the payload is an object and not a buffer index, so it goes through
                // layerOfObject.
                if (const auto read = r.layerOfObject.find(slot.payload); read != r.layerOfObject.end())
                    size = mapped = sizeOf(layerSize(read->second, output, 0));
                break;
            case WESceneDraw::Slot::Source::text:
                // A text's bitmap is remade whenever its layout changes size, so its texture
                // of the moment is the size; a text not rasterised yet reads 1 × 1.
                if (slot.payload >= 0 && static_cast<std::size_t>(slot.payload) < r.texts.size()) {
                    const auto& text = r.texts[static_cast<std::size_t>(slot.payload)];
                    if (text && text->texture) {
                        size = mapped = {static_cast<float>(text->texture->width()),
                                         static_cast<float>(text->texture->height())};
                        mipmaps = std::max<std::int64_t>(text->texture->mipmapLevelCount(), 1);
                    }
                }
                break;
            case WESceneDraw::Slot::Source::frameBuffer: {
                // The frame buffer is what the draw is painted on: the layer of its canvas, or the
                // output without one. The walk starts at depth 1 because the step to the canvas
                // already counts as a hop.
                const auto canvasLayer =
                    placement.canvas ? r.layerOfObject.find(*placement.canvas) : r.layerOfObject.end();
                size = mapped =
                    sizeOf(canvasLayer == r.layerOfObject.end() ? output : layerSize(canvasLayer->second, output, 1));
                break;
            }
            case WESceneDraw::Slot::Source::previous:
                size = mapped =
                    sizeOf(objectLayer == r.layerOfObject.end() ? output : layerSize(objectLayer->second, output, 0));
                break;
        }
        // The uniform names follow the slot's index and not its position in the list, so index 2
        // writes g_Texture2Resolution, g_Texture2Texel and g_Texture2MipMapInfo. The last holds
        // the highest level: 11 levels give 10.
        const std::string unit = "g_Texture" + std::to_string(slot.index);
        (void)block.set(unit + "Resolution", {size[0], size[1], mapped[0], mapped[1]});
        (void)block.set(unit + "Texel", {1 / size[0], 1 / size[1], size[0], size[1]});
        (void)block.set(unit + "MipMapInfo", {static_cast<float>(mipmaps - 1)});
    }
    if (!draw.sheet) (void)block.set("g_Texture0Rotation", {1.0f, 0.0f, 0.0f, 1.0f});
    return block;
}

// Adds what a particle group's shaders need on top of the general block: the axes sprites are
// built along, the trail and sheet of the group, and the eye of a perspective group.
void WESceneFrameDriver::particleUniforms(WESceneUniforms& block, const WESceneParticleSystem::Group& group,
                                          std::int64_t object) {
    const auto& r = engine_->record();
    const WESceneMatrix world = object >= 0 && static_cast<std::size_t>(object) < r.states.size()
                                    ? r.states[static_cast<std::size_t>(object)].world
                                    : sceneIdentity();
    particles::Float4x4 wf;
    for (std::size_t i = 0; i < 16; ++i) wf.m[i] = static_cast<float>(world[i]);
    const auto axes = WESceneParticleSystem::basis(group, wf);
    (void)block.set("g_OrientationRight", {axes.right.x, axes.right.y, axes.right.z});
    (void)block.set("g_OrientationUp", {axes.up.x, axes.up.y, axes.up.z});
    (void)block.set("g_OrientationForward", {axes.forward.x, axes.forward.y, axes.forward.z});
    (void)block.set("g_ViewRight", {1.0f, 0.0f, 0.0f});
    (void)block.set("g_ViewUp", {0.0f, 1.0f, 0.0f});
    // Other renderers yield a null pointer here and leave g_RenderVar0 unset. The shader's order
    // is length, maximum, minimum.
    if (const auto* trail = std::get_if<WEParticleSystem::SpriteTrail>(&group.renderer))
        (void)block.set("g_RenderVar0", {trail->length, trail->maxLength, trail->minLength, 0.0f});
    if (const auto& sheet = group.sheet)
        (void)block.set("g_RenderVar1", {(*sheet)[0], (*sheet)[1], (*sheet)[2], (*sheet)[3]});
    const WESceneDrawPlacement placement = placementOf(group.draw);
    // At 0 the tangent below is 0 and the division would blow up, and from 180 on there is no
    // valid eye in front of the canvas. Such angles keep the eye position already in the block.
    if (placement.kind == WESceneDrawPlacement::Kind::particles && placement.fov && *placement.fov > 0 &&
        *placement.fov < 180) {
        const auto& canvas = r.graph->general.canvas;
        // Degrees × π / 360 is half the angle in radians. At this distance the canvas height
        // exactly fills the field of view: height 1080 and 90° give 540 / tan 45° = 540.
        const double t = std::tan(*placement.fov * M_PI / 360);
        (void)block.set("g_EyePosition", {static_cast<float>(canvas[0] * 0.5), static_cast<float>(canvas[1] * 0.5),
                                          static_cast<float>((canvas[1] * 0.5) / t)});
    }
}

// Collects the visible point lights and writes them into the blocks of the draws that are lit. It
// needs those blocks to exist already, since it sets two arrays in them and builds none.
void WESceneFrameDriver::writeLights() {
    auto& r = record();
    // Scanning goes on from where the last call stopped, so draws added later are found and
    // earlier ones are not listed twice.
    for (auto i = static_cast<std::size_t>(r.lightDrawsScanned); i < r.draws.size(); ++i) {
        const auto& draw = r.draws[i];
        // A lit draw must both have the colour array in its layout and define LIGHTING as
        // non-zero.
        if (i < r.layouts.size() && r.layouts[i].slots.contains("g_LPoint_Color") && draw.program) {
            const auto lighting = draw.program->defines.find("LIGHTING");
            if (lighting != draw.program->defines.end() && lighting->second != 0)
                r.lightDraws.push_back(static_cast<std::int64_t>(i));
        }
        r.lightDrawsScanned = static_cast<std::int64_t>(i) + 1;
    }
    if (r.lightDraws.empty()) return;

    struct Light {
        std::array<double, 3> origin, color;
        double intensity, radius, exponent;
    };
    std::vector<Light> lights;
    for (const std::int64_t d : r.lights.objects) {
        // Visibility is tested before the limit, so a hidden light does not use up a slot. Lights
        // past the limit are dropped in list order, regardless of distance or strength.
        if (!visible(d)) continue;
        if (static_cast<std::int64_t>(lights.size()) >= lightPoints_) break;
        const auto& state = r.states[static_cast<std::size_t>(d)];
        const nlohmann::json& json = r.graph->objects[static_cast<std::size_t>(d)].json;
        const auto number = [&](const char* name, double fallback) {
            // A live slot written by scripts goes before the object's JSON, and the fallback is
            // used when neither has a number.
            if (r.graph->scriptsApply) {
                if (const auto slot = r.live.slot(d, name)) return r.live.numbers[static_cast<std::size_t>(*slot)][0];
            }
            if (json.is_object() && json.contains(name)) {
                if (const auto numbers = r.values.numbers(&json[name]); numbers && !numbers->empty())
                    return numbers->front();
            }
            return fallback;
        };
        // A light without a "color" key is black, whatever colour its state holds, and so adds no
        // light.
        const bool coloured = json.is_object() && json.contains("color");
        // Elements 12 to 14 of the world matrix are its translation, so a light follows its
        // object's movement.
        lights.push_back({{state.world[12], state.world[13], state.world[14]},
                          coloured ? state.color : std::array<double, 3>{0, 0, 0},
                          number("intensity", 0),
                          number("radius", 1),
                          number("exponent", 2)});
    }

    // Packing: each colour's w carries the radius and each origin's w the exponent.
    const auto f = [](double x, double fallback) {
        // NaN and infinities become the fallback, and finite values are held within ±1e6, so a
        // broken number cannot spread through the shader's sums.
        return static_cast<float>(std::isfinite(x) ? std::clamp(x, -1e6, 1e6) : fallback);
    };
    std::vector<float> colours, origins;
    // All lightPoints_ entries are written, used or not. Otherwise a light that was hidden since
    // the last frame would stay lit in the block.
    for (std::int64_t j = 0; j < lightPoints_; ++j) {
        if (static_cast<std::size_t>(j) < lights.size()) {
            const Light& light = lights[static_cast<std::size_t>(j)];
            for (std::size_t k = 0; k < 3; ++k) colours.push_back(f(light.color[k], 0) * f(light.intensity, 0));
            colours.push_back(f(light.radius, 1));
            for (std::size_t k = 0; k < 3; ++k) origins.push_back(f(light.origin[k], 0));
            origins.push_back(f(light.exponent, 2));
        } else {
            // An unused slot is black with radius 1 and stands 1e6 away along z.
            colours.insert(colours.end(), {0, 0, 0, 1});
            origins.insert(origins.end(), {0, 0, 1e6f, 1});
        }
    }
    for (const std::int64_t id : r.lightDraws) {
        if (static_cast<std::size_t>(id) >= blocks_.size()) continue;
        auto& block = blocks_[static_cast<std::size_t>(id)];
        // Both results are stored before they are combined, because a || between the calls would
        // skip the origins whenever the colours changed.
        const bool a = block.set("g_LPoint_Color", std::span<const float>(colours));
        const bool b = block.set("g_LPoint_Origin", std::span<const float>(origins));
        if (a || b) r.changedAt[static_cast<std::size_t>(id)] = r.frameNumber;
    }
}

}  // namespace vorlith
