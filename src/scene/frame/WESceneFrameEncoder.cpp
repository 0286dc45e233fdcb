/*
 * Records one frame of a layered scene into a GPU command buffer. Uniform values, puppet bones,
 * cover images, video frames and text bitmaps are refreshed first, because encodeDraw binds
 * whatever the uniform blocks and textures hold when it runs; those steps stamp r.changedAt with
 * the frame number for draws they alter. encode then walks the step list, and a layer step goes
 * through result and render, which draw the layer offscreen, run its effect passes and hand back
 * one texture to composite. Layer textures are shared through frame.results within a frame and
 * r.kept across frames, while scratch textures are borrowed from r.pool and returned. bloom and
 * present turn the finished scene into the drawable's image.
 */
#include "scene/frame/WESceneFrameEncoder.h"

#include "scene/load/WESceneEffectManifest.h"

#include "platform/gpu/BlitCommandEncoder.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/RenderPipelineState.h"
#include "platform/gpu/TextureDescriptor.h"
#include "scene/frame/WESceneFramePuppets.h"
#include "scene/graph/WESceneTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <span>

namespace vorlith {

namespace gpu = platform::gpu;
using Source = WESceneDraw::Slot::Source;

namespace {

// Six 32-bit indices for each quad, 6 * 4 bytes.
constexpr std::size_t quadIndexBytes = 24;

// Bounds-checked lookup: a negative or too large index gives null, so callers can pass ids such as
// -1 straight in. The pointer refers into the vector and dies when the vector reallocates.
template <typename T>
const T* at(const std::vector<T>& list, std::int64_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? &list[static_cast<std::size_t>(index)]
                                                                       : nullptr;
}

// Out of range reads as false. vector<bool> packs its elements and has none that can be pointed
// to, so the at helper does not fit here.
bool flag(const std::vector<bool>& flags, std::int64_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < flags.size() && flags[static_cast<std::size_t>(index)];
}

// An object without a state entry counts as hidden, including index -1. Callers that want
// objectless draws shown must test for that before calling.
bool stateVisible(const WESceneEngineCore::Record& r, std::int64_t object) {
    const auto* state = at(r.states, object);
    return state && state->visible;
}

// Both parts are needed: a laid-out text can lack a bitmap, for instance when uploadText refuses
// it for the memory budget.
bool textDrawable(const WESceneTextObject& text) { return text.texture && !text.layout.isEmpty; }

// A colour bitmap needs the draw made for it; without one, or with a single-channel bitmap, the
// plain draw serves.
const WESceneDraw& textDraw(const WESceneTextObject& text) {
    return text.rgba && text.colorDraw ? *text.colorDraw : text.draw;
}

// The object's label in notes: its name ("?" when empty) and its scene id.
std::string labelOf(const WESceneEngineCore::Record& r, std::int64_t object) {
    if (!r.graph || object < 0 || static_cast<std::size_t>(object) >= r.graph->objects.size()) return "? (id ?)";
    return WESceneDrawBuilder::label(r.graph->objects[static_cast<std::size_t>(object)]);
}

// Limit on the sum of all text bitmaps held at once, in bytes: 128 * 1024 * 1024.
constexpr std::int64_t maxTextBytes = 134217728;
// Layout budget of one texts call, counted in glyphs plus one for each text. It is tested before a
// layout starts, so a single long text may overshoot it.
constexpr std::int64_t maxLayoutWork = 32767;
// Seconds of decoding owed beyond which videos wait for scene time to pay it back.
constexpr double maxVideoDebt = 0.1;
// Pixels rasterised in one texts call, 2048 * 2048. The first bitmap of a call is let through
// whatever its size.
constexpr std::int64_t maxRasterArea = 4194304;

// Compares exactly, so even a tiny shift counts as a move and makes texts place the text again.
bool sameRect(const WESceneTextLayout::Rect& a, const WESceneTextLayout::Rect& b) {
    return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
}

// A layer can be listed with an empty vector, which records that it was tried and gave no image.
// That and a missing entry both read as null here.
std::shared_ptr<gpu::Texture> firstResult(const WESceneFrame& frame, std::int64_t layer) {
    const auto found = frame.results.find(layer);
    return found != frame.results.end() && !found->second.empty() ? found->second.front() : nullptr;
}

}  // namespace

// Starts a one-attachment pass whose result is stored. The caller owns the encoder and ends it
// before another one is opened on the same command buffer.
std::unique_ptr<gpu::RenderCommandEncoder> scenePass(const std::shared_ptr<gpu::Texture>& texture, bool clear,
                                                     gpu::CommandBuffer& commandBuffer) {
    gpu::RenderPassDescriptor pass;
    pass.colorAttachment.texture = texture;
    // Loading instead of clearing keeps earlier contents, which persistent effect buffers rely on
    // to carry their image from frame to frame.
    pass.colorAttachment.loadAction = clear ? gpu::LoadAction::clear : gpu::LoadAction::load;
    pass.colorAttachment.clearColor = {0, 0, 0, 0};
    pass.colorAttachment.storeAction = gpu::StoreAction::store;
    return commandBuffer.makeRenderCommandEncoder(pass);
}

// --- Shared resources ---

std::shared_ptr<gpu::SamplerState> WESceneFrameEncoder::sampler(WESceneFrameDriver& driver,
                                                                std::shared_ptr<gpu::SamplerState>& held,
                                                                gpu::SamplerAddressMode mode) {
    // The sampler is made on first use and lives in the record's own field, passed in as held. The
    // mode counts just for that first call, so one field must stay paired with one mode.
    if (held) return held;
    auto& r = driver.record();
    if (!r.device) return nullptr;
    gpu::SamplerDescriptor descriptor;
    descriptor.minFilter = gpu::SamplerMinMagFilter::linear;
    descriptor.magFilter = gpu::SamplerMinMagFilter::linear;
    descriptor.sAddressMode = mode;
    descriptor.tAddressMode = mode;
    // When creation yields null the field stays empty and the next call tries again.
    held = r.device->makeSamplerState(descriptor);
    return held;
}

// One shared index buffer serves all quad batches, because quad q uses vertices 4q to 4q + 3
// whatever the batch. It grows when a larger batch comes and does not shrink.
std::shared_ptr<gpu::Buffer> WESceneFrameEncoder::quadIndexBuffer(WESceneFrameDriver& driver, std::int64_t quads) {
    auto& r = driver.record();
    if (quads < 1) return nullptr;
    if (r.quadIndices && r.quadIndices->length() >= static_cast<std::uint64_t>(quads) * quadIndexBytes)
        return r.quadIndices;
    // Doubling from 1024 keeps regrowth rare: 3000 quads give a capacity of 4096, which is 98304
    // bytes of indices.
    std::int64_t capacity = 1024;
    while (capacity < quads) capacity *= 2;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(capacity) * quadIndexBytes);
    for (std::int64_t q = 0; q < capacity; ++q) {
        const auto v = static_cast<std::uint32_t>(4 * q);
        // Two triangles over corners stored in strip order. Quad 2 starts at vertex 8 and gets 8,
        // 9, 10 and 10, 9, 11; this order gives both halves the same winding, which culling
        // depends on.
        const std::uint32_t indices[6] = {v, v + 1, v + 2, v + 2, v + 1, v + 3};
        std::memcpy(bytes.data() + static_cast<std::size_t>(q) * quadIndexBytes, indices, quadIndexBytes);
    }
    // The held buffer is replaced after the new one exists, so a failed growth leaves the smaller
    // one usable for smaller batches.
    auto buffer = r.device ? r.device->makeBuffer(bytes) : nullptr;
    if (!buffer) return nullptr;
    r.quadIndices = buffer;
    return buffer;
}

// --- One draw ---

void WESceneFrameEncoder::encodeDraw(WESceneFrameDriver& driver, const WESceneDraw& draw,
                                     gpu::RenderCommandEncoder& encoder, const Quads* quads, const Target& target) {
    // Binds everything one draw needs and issues it. The target callback supplies the textures
    // that depend on where the draw takes place, such as the previous effect result, which lets
    // layers, effects, particles, texts and glow passes share this code.
    auto& r = driver.record();
    // The pipeline and culling come from r.draws by id, not from the draw passed in, which may be
    // a separate object held in a step or a text. Without a pipeline nothing is drawn and the
    // target keeps its contents.
    const WESceneDraw* built = at(r.draws, draw.id);
    if (!built || !built->pipeline) return;

    const WESceneTexture* page = nullptr;
    if (draw.sheet) {
        // update stores the page of the current sheet frame in r.pages; a draw without an entry
        // shows page 0.
        const auto* current = at(r.pages, draw.id);
        page = at(draw.sheet->pages, current ? *current : 0);
    }
    encoder.setRenderPipelineState(built->pipeline);
    // Cull mode is set in both branches because an encoder keeps its state from one draw to the
    // next within a pass.
    if (built->culls) {
        encoder.setFrontFacingWinding(gpu::Winding::counterClockwise);
        encoder.setCullMode(gpu::CullMode::back);
    } else {
        encoder.setCullMode(gpu::CullMode::none);
    }
    // Particle quads bring their own vertices and replace those of the draw.
    const auto& vertices = quads ? quads->vertices : draw.vertices;
    if (vertices) encoder.setVertexBuffer(vertices, 0, 0);

    // The same uniform bytes go to the vertex and the fragment stage at index 1; index 0 holds the
    // vertices.
    if (const auto* block = at(driver.blocks(), draw.id); block && !block->bytes.empty()) {
        // Inline bytes have a size limit, so a larger block, such as one holding many bones,
        // travels in a buffer made for this draw.
        if (block->bytes.size() > gpu::maxInlineBytes) {
            if (auto buffer = r.device ? r.device->makeBuffer(block->bytes) : nullptr) {
                encoder.setVertexBuffer(buffer, 0, 1);
                encoder.setFragmentBuffer(buffer, 0, 1);
            }
        } else {
            encoder.setVertexBytes(block->bytes, 1);
            encoder.setFragmentBytes(block->bytes, 1);
        }
    }

    for (const auto& slot : draw.slots) {
        std::shared_ptr<gpu::Texture> texture;
        std::shared_ptr<gpu::SamplerState> samplerState;
        switch (slot.source) {
            case Source::texture: {
                const WESceneTexture* chosen = slot.texture ? &*slot.texture : nullptr;
                // The sheet's page replaces slot 0 alone; further slots keep their own textures.
                if (slot.index == 0 && page) chosen = page;
                if (!chosen) break;
                std::shared_ptr<gpu::Texture> cover;
                // A cover is used when the feed has a sampler and an image for the wanted role.
                // Otherwise the choice falls to the video's current frame, then to the still
                // texture.
                if (chosen->cover && r.mediaFeed.sampler) {
                    cover =
                        *chosen->cover == WESceneMediaFeed::Role::current ? r.mediaFeed.current : r.mediaFeed.previous;
                }
                // The chosen texture's video goes before the slot's, so a slot whose texture has
                // none can still show a video.
                const auto& video = chosen->video ? chosen->video : slot.video;
                if (cover) {
                    texture = cover;
                    samplerState = r.mediaFeed.sampler;
                } else if (video && video->current()) {
                    // A video with no decoded frame yet fails the test above and the still texture
                    // stands in. The sampler is the texture's in both cases.
                    texture = video->current();
                    samplerState = chosen->sampler;
                } else {
                    texture = chosen->texture;
                    samplerState = chosen->sampler;
                }
                break;
            }
            case Source::buffer: {
                texture = target(slot.source, slot.payload);
                bool repeats = false;
                // The address mode belongs to the effect buffer, which is found through the layer
                // of the draw's object. A draw whose object has no layer, or a payload outside the
                // buffer list, falls back to clamping.
                if (const auto layer = r.layerOfObject.find(draw.object); layer != r.layerOfObject.end()) {
                    const auto* owner = at(r.layers, layer->second);
                    const auto* buffer = owner ? at(owner->buffers, slot.payload) : nullptr;
                    repeats = buffer && buffer->fbo.repeats;
                }
                samplerState = repeats ? sampler(driver, r.repeatSampler, gpu::SamplerAddressMode::repeat)
                                       : sampler(driver, r.clampSampler, gpu::SamplerAddressMode::clampToEdge);
                break;
            }
            case Source::text:
                texture = target(slot.source, slot.payload);
                samplerState = sampler(driver, r.textSampler, gpu::SamplerAddressMode::clampToEdge);
                break;
            case Source::layer:
            case Source::frameBuffer:
            case Source::previous:
                texture = target(slot.source, slot.payload);
                samplerState = sampler(driver, r.clampSampler, gpu::SamplerAddressMode::clampToEdge);
                break;
        }
        // A slot outside the texture range is dropped and the other slots are still bound.
        if (slot.index < 0 || slot.index > gpu::maxTextureIndex) continue;
        const auto index = static_cast<std::uint32_t>(slot.index);
        // Samplers have their own index limit: a slot above it but within the texture range gets
        // its texture and no sampler.
        const bool samplerFits = index <= gpu::maxSamplerIndex;
        if (slot.stages.contains(WEShaderProgram::Stages::vertex())) {
            encoder.setVertexTexture(texture, index);
            if (samplerFits && samplerState) encoder.setVertexSamplerState(samplerState, index);
        }
        if (slot.stages.contains(WEShaderProgram::Stages::fragment())) {
            encoder.setFragmentTexture(texture, index);
            if (samplerFits && samplerState) encoder.setFragmentSamplerState(samplerState, index);
        }
    }

    // Quads take the shared index buffer with six indices each, so 10 quads draw 60. Otherwise
    // draw.count means indices when the draw has an index buffer, and strip vertices when it has
    // none.
    if (quads) {
        encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, static_cast<std::uint64_t>(quads->count) * 6,
                                      gpu::IndexType::uint32, quads->indices, 0);
    } else if (draw.indices) {
        encoder.drawIndexedPrimitives(gpu::PrimitiveType::triangle, static_cast<std::uint64_t>(draw.count),
                                      gpu::IndexType::uint32, draw.indices, 0);
    } else if (draw.count > 0) {
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, static_cast<std::uint64_t>(draw.count));
    }
}

// True means the step list may go on, also when the text is missing, hidden or has nothing to
// show. False is returned when the canvas gives no encoder, and encodeSteps then stops.
bool WESceneFrameEncoder::encodeText(WESceneFrameDriver& driver, std::int64_t index, WESceneCanvas& canvas) {
    auto& r = driver.record();
    const auto* held = at(r.texts, index);
    if (!held || !*held) return true;
    const WESceneTextObject& text = **held;
    if (!stateVisible(r, text.object) || !textDrawable(text)) return true;
    auto* encoder = canvas.open();
    if (!encoder) return false;
    encodeDraw(driver, textDraw(text), *encoder, nullptr,
               [&](Source source, std::int64_t) { return source == Source::text ? text.texture : nullptr; });
    return true;
}

// --- The step list ---

void WESceneFrameEncoder::encode(WESceneFrameDriver& driver, std::span<const WESceneStep> steps,
                                 WESceneFrameCanvas& target, WESceneFrame& frame) {
    auto& r = driver.record();
    if (!r.pool) return;
    WESceneCanvas canvas(target.texture, std::nullopt, *target.commandBuffer, *r.pool, target.clear);
    // The result is not needed here, because finish has to run whether or not the list was cut
    // short.
    encodeSteps(driver, steps, canvas, frame);
    canvas.finish();
}

// Runs steps in list order, so later ones paint over earlier ones. render calls it again for a
// layer's members with that layer's own canvas. A step that cannot be drawn is skipped; false
// means a draw, particle or text step got no encoder, and the rest of the list is left out.
bool WESceneFrameEncoder::encodeSteps(WESceneFrameDriver& driver, std::span<const WESceneStep> steps,
                                      WESceneCanvas& canvas, WESceneFrame& frame) {
    auto& r = driver.record();
    for (const WESceneStep& step : steps) {
        if (const auto* draw = std::get_if<WESceneDraw>(&step)) {
            // A negative object means the draw belongs to no object, so no visibility applies and
            // it is drawn.
            if (draw->object >= 0 && !stateVisible(r, draw->object)) continue;
            // Ask for the frame buffer image first and open the encoder second: a pass cannot
            // sample the texture it is writing to, so the image has to be taken outside the
            // drawing pass.
            const auto frameBuffer = draw->readsFrameBuffer() ? canvas.frameBuffer() : nullptr;
            auto* encoder = canvas.open();
            if (!encoder) return false;
            encodeDraw(driver, *draw, *encoder, nullptr, [&](Source source, std::int64_t) {
                return source == Source::frameBuffer ? frameBuffer : nullptr;
            });
        } else if (const auto* layerStep = std::get_if<WESceneLayerStep>(&step)) {
            const std::int64_t l = layerStep->layer;
            const auto* layer = at(r.layers, l);
            if (!layer || layer->broken || r.overBudget.contains(l)) continue;
            const bool visible = stateVisible(r, layer->object);
            bool empty = false;
            if (const auto* text = textOfLayer(driver, l)) {
                if (!text->texture) continue;
                empty = text->layout.isEmpty;
            }
            // A hidden layer is still rendered when other layers refer to it. Its texture is then
            // published below, and just the composite is left out.
            if (empty || !(visible || layer->referenced)) continue;
            std::shared_ptr<gpu::Texture> image;
            bool earlier = false;
            bool needsRendering = false;
            // The layer may have been rendered earlier in this frame as a dependency of another.
            // An empty entry means that attempt failed, and it is not repeated.
            if (const auto found = frame.results.find(l); found != frame.results.end()) {
                if (found->second.empty()) continue;
                image = found->second.front();
                earlier = true;
            } else {
                needsRendering = !driver.reusable(l);
            }
            // The frame buffer image is requested when something will read it: the composite if
            // the layer is visible, or the offscreen passes if they really run. A hidden layer
            // with a reusable texture therefore asks for none.
            const bool readsFrameBuffer = (visible && flag(r.compositeReadsFrameBuffer, l)) ||
                                          (needsRendering && flag(r.offscreenReadsFrameBuffer, l));
            const auto frameBuffer = readsFrameBuffer ? canvas.frameBuffer() : nullptr;
            if (!earlier) {
                // render ends the canvas's current pass to encode its own, so the encoder for the
                // composite must be opened after this call.
                image = result(driver, l, canvas, frameBuffer, frame);
                if (!image) continue;
            }
            if (visible) {
                // A missing encoder does not return from here, because the image must still be
                // published or released below.
                if (auto* encoder = canvas.open()) {
                    encodeDraw(driver, layer->composite, *encoder, nullptr, [&](Source source, std::int64_t) {
                        if (source == Source::previous) return image;
                        return source == Source::frameBuffer ? frameBuffer : nullptr;
                    });
                }
            }
            if (layer->referenced) {
                // Published for later readers in this frame, so it must not go back to the pool
                // here.
                frame.results[l] = {image};
            } else if (!earlier) {
                const auto* kept = at(r.kept, l);
                // An image nobody refers to returns to the pool unless the driver kept it for the
                // next frame. Releasing a kept one would let the pool hand out a texture that
                // r.kept still points to. Images found in frame.results are left alone, since they
                // were published by someone else.
                if (!(kept && *kept == image)) scenepool::release(*r.pool, image);
            }
        } else if (const auto* particles = std::get_if<WESceneParticlesStep>(&step)) {
            const auto* held = at(r.particles, particles->system);
            if (!held || !*held) continue;
            const WESceneParticleSystem& system = **held;
            if (!stateVisible(r, system.object) || !system.simulation) continue;
            const auto feeds = system.feeds();
            // Groups and feeds are matched by index; the loop stops at the shorter list.
            for (std::size_t i = 0; i < system.groups.size() && i < feeds.size(); ++i) {
                const WESceneDraw& groupDraw = system.groups[i].draw;
                // Tested before particleQuads, so no quads are prepared for a group that
                // encodeDraw would skip anyway.
                const auto* built = at(r.draws, groupDraw.id);
                if (!built || !built->pipeline) continue;
                const auto quads = particleQuads(driver, system, i, feeds[i], frame.output);
                if (!quads) continue;
                const auto frameBuffer = groupDraw.readsFrameBuffer() ? canvas.frameBuffer() : nullptr;
                auto* encoder = canvas.open();
                if (!encoder) return false;
                encodeDraw(driver, groupDraw, *encoder, &*quads, [&](Source source, std::int64_t) {
                    return source == Source::frameBuffer ? frameBuffer : nullptr;
                });
            }
        } else if (const auto* text = std::get_if<WESceneTextStep>(&step)) {
            if (!encodeText(driver, text->text, canvas)) return false;
        }
    }
    return true;
}

// --- Layers ---

const WESceneTextObject* WESceneFrameEncoder::textOfLayer(WESceneFrameDriver& driver, std::int64_t layer) const {
    // A linear search that yields null for a layer that is not a text layer. Many methods here use
    // that null to tell the two kinds apart. The record keeps ownership of the text.
    for (const auto& text : driver.record().texts) {
        if (text && text->layer == layer) return text.get();
    }
    return nullptr;
}

std::shared_ptr<gpu::Texture> WESceneFrameEncoder::result(WESceneFrameDriver& driver, std::int64_t layer,
                                                          WESceneCanvas& canvas,
                                                          const std::shared_ptr<gpu::Texture>& frameBuffer,
                                                          WESceneFrame& frame) {
    auto& r = driver.record();
    // Gives the layer's image from the last rendering if the driver says it still holds, or
    // renders it anew. The index must be valid, as r.kept is read unchecked.
    if (driver.reusable(layer)) {
        r.activity.layersReused += 1;
        return r.kept[static_cast<std::size_t>(layer)];
    }
    // The old image is dropped before rendering, so a failed render leaves no outdated texture to
    // be reused later.
    driver.dropKept(layer);
    auto image = render(driver, layer, canvas, frameBuffer, frame);
    if (!image) return nullptr;
    r.activity.layersRendered += 1;
    // The driver may or may not hold on to the image; encodeSteps compares r.kept with it
    // afterwards to decide on release.
    driver.keep(layer, image);
    return image;
}

// Lists the layers that must be rendered before this one, deepest first, through a depth-first
// walk with its own stack. If layer 5 reads 3 and 3 reads 1, the result is 1, 3; layer 5 itself is
// left out.
std::vector<std::int64_t> WESceneFrameEncoder::unrendered(WESceneFrameDriver& driver, std::int64_t layer,
                                                          const WESceneFrame& frame) const {
    const auto& r = driver.record();
    const auto canvasOf = [&](std::int64_t l) -> std::optional<std::int64_t> {
        const auto* found = at(r.layers, l);
        return found ? found->canvas : std::nullopt;
    };
    // The start layer counts as visited, so reads that lead back to it or to each other end
    // instead of looping forever.
    std::set<std::int64_t> visited{layer};
    std::vector<std::pair<std::int64_t, std::size_t>> stack{{layer, 0}};
    std::vector<std::int64_t> order;
    while (!stack.empty()) {
        // Each stack entry pairs a layer with the position of its next unread dependency. Both
        // names refer into the stack and must not be used after it grows or shrinks.
        auto& [x, k] = stack.back();
        const auto* reader = at(r.layers, x);
        if (reader && k < reader->reads.size()) {
            const std::int64_t read = reader->reads[k++];
            const auto* other = at(r.layers, read);
            // Skips reads that are already in this frame's results, lie on a different canvas from
            // the start layer, are broken or over budget, or were met before. The dependencies of
            // a skipped layer are not followed through it either.
            if (!other || frame.results.contains(read) || canvasOf(read) != canvasOf(layer) || other->broken ||
                r.overBudget.contains(read) || visited.contains(read))
                continue;
            // A text layer without a picture would render to nothing useful, so it is left out
            // like the cases above.
            if (const auto* text = textOfLayer(driver, read); text && !textDrawable(*text)) continue;
            visited.insert(read);
            stack.emplace_back(read, 0);
        } else {
            // Copied before pop_back, because x refers to the entry being removed.
            const std::int64_t done = x;
            stack.pop_back();
            if (done != layer) order.push_back(done);
        }
    }
    return order;
}

// Picks what a layer's texture holds before anything is drawn: transparent black for all but text
// layers.
gpu::ClearColor WESceneFrameEncoder::clearColor(WESceneFrameDriver& driver, std::int64_t layer) const {
    const auto& r = driver.record();
    const auto* text = textOfLayer(driver, layer);
    if (!text) return {0, 0, 0, 0};
    const auto* state = at(r.states, text->object);
    if (text->background) {
        // The background takes the object's alpha, limited to 0 to 1, and is opaque when the
        // object has no state.
        const double alpha = state ? std::clamp(state->alpha, 0.0, 1.0) : 1.0;
        return {(*text->background)[0], (*text->background)[1], (*text->background)[2], alpha};
    }
    if (text->layout.gridFitted || !state) return {0, 0, 0, 0};
    // Transparent, but tinted near the text colour with each channel raised to at least 0.5: a
    // colour of (0.2, 0.9, 0) clears to (0.5, 0.9, 0.5) with alpha 0.
    return {std::max(state->color[0], 0.5), std::max(state->color[1], 0.5), std::max(state->color[2], 0.5), 0};
}

WESceneFrameSize WESceneFrameEncoder::layerSize(WESceneFrameDriver& driver, std::int64_t layer,
                                                const WESceneFrameSize& output, const WESceneCanvas& canvas) const {
    if (textOfLayer(driver, layer)) {
        // Text layers take their laid-out buffer; nested canvases do not change that.
        return driver.layerSize(layer, output, 0);
    }
    // A layer with its own size keeps it; one without takes the size of the canvas it is
    // composited to, so nested layers follow their parent.
    if (const auto* found = at(driver.record().layers, layer); found && found->size) return *found->size;
    return {canvas.texture()->width(), canvas.texture()->height()};
}

void WESceneFrameEncoder::drawBase(WESceneFrameDriver& driver, std::int64_t layer, WESceneCanvas& canvas,
                                   const std::shared_ptr<gpu::Texture>& frameBuffer) {
    const auto& r = driver.record();
    // A text layer's base is the text itself; another layer may have no base, and its texture then
    // keeps the clear colour until its members are drawn. The index must be valid, as r.layers is
    // read unchecked.
    const auto* text = textOfLayer(driver, layer);
    const WESceneDraw* draw = text ? &textDraw(*text) : nullptr;
    if (!text) {
        const auto& base = r.layers[static_cast<std::size_t>(layer)].base;
        if (!base) return;
        draw = &*base;
    }
    auto* encoder = canvas.open();
    if (!encoder) return;
    encodeDraw(driver, *draw, *encoder, nullptr, [&](Source source, std::int64_t) -> std::shared_ptr<gpu::Texture> {
        if (source == Source::text) return text ? text->texture : nullptr;
        return source == Source::frameBuffer ? frameBuffer : nullptr;
    });
}

std::shared_ptr<gpu::Texture> WESceneFrameEncoder::render(WESceneFrameDriver& driver, std::int64_t l,
                                                          WESceneCanvas& canvas,
                                                          const std::shared_ptr<gpu::Texture>& frameBuffer,
                                                          WESceneFrame& frame) {
    // Renders one layer and the layers it depends on, and returns its final texture or null. Needs
    // a valid index and a pool. The returned texture is borrowed from the pool, so the caller has
    // to keep, publish or release it.
    auto& r = driver.record();
    auto& pool = *r.pool;
    // 1. What this layer reads, dependencies first.
    for (const std::int64_t read : unrendered(driver, l, frame)) {
        std::vector<std::shared_ptr<gpu::Texture>> images;
        // Dependencies follow the same reuse rule as result, but their images end up in
        // frame.results, where the effect passes below look them up.
        if (driver.reusable(read)) {
            r.activity.layersReused += 1;
            if (r.kept[static_cast<std::size_t>(read)]) images.push_back(r.kept[static_cast<std::size_t>(read)]);
        } else {
            const auto readFrameBuffer = flag(r.offscreenReadsFrameBuffer, read) ? canvas.frameBuffer() : nullptr;
            driver.dropKept(read);
            // The recursion is shallow in practice of this loop: unrendered has put deeper
            // dependencies first, so their results are already recorded when this call asks for
            // its own list.
            if (auto image = render(driver, read, canvas, readFrameBuffer, frame)) {
                r.activity.layersRendered += 1;
                driver.keep(read, image);
                images.push_back(image);
            }
        }
        // Written even when there is no image. The empty entry stops encodeSteps and later
        // unrendered calls from trying the layer again in this frame.
        frame.results[read] = images;
    }
    // 2. Other passes follow on the same command buffer.
    canvas.endPass();
    const WESceneLayer& layer = r.layers[static_cast<std::size_t>(l)];
    const WESceneFrameSize size = layerSize(driver, l, frame.output, canvas);
    // Taken after the dependencies are done, so it is not held during their rendering.
    auto target = scenepool::acquire(pool, size, gpu::PixelFormat::rgba8Unorm);
    if (!target) return nullptr;
    {
        // The layer draws to its own canvas, base first and members over it. finish must come
        // before the effect passes, which sample this target as their first input.
        WESceneCanvas own(target, layer.object, canvas.commandBuffer(), pool, clearColor(driver, l));
        drawBase(driver, l, own, frameBuffer);
        encodeSteps(driver, layer.members, own, frame);
        own.finish();
    }

    // 7. Effect buffers.
    const auto& shown = l < static_cast<std::int64_t>(r.showing.size()) ? r.showing[static_cast<std::size_t>(l)]
                                                                        : std::vector<std::int64_t>{};
    // Indexed like layer.buffers. A buffer that no shown effect covers stays null, and passes that
    // need it as target or copy source are skipped.
    std::vector<std::shared_ptr<gpu::Texture>> buffers(layer.buffers.size());
    std::vector<std::shared_ptr<gpu::Texture>> pooled;
    for (const std::int64_t e : shown) {
        const auto* effect = at(layer.effects, e);
        if (!effect) continue;
        // The range runs from firstBuffer up to but not including endBuffer, cut to the buffers
        // that exist.
        for (std::int64_t i = std::max<std::int64_t>(effect->firstBuffer, 0);
             i < effect->endBuffer && static_cast<std::size_t>(i) < buffers.size(); ++i) {
            // Ranges of two effects may overlap; the buffer is then set up once and shared.
            if (buffers[static_cast<std::size_t>(i)]) continue;
            const WESceneEffectManifest::FBO& fbo = layer.buffers[static_cast<std::size_t>(i)].fbo;
            const WESceneFrameSize bsize = WESceneEffectManifest::size(fbo, size);
            const gpu::PixelFormat format = WESceneEffectManifest::pixelFormat(fbo.format);
            if (layer.buffers[static_cast<std::size_t>(i)].persistent) {
                // Persistent buffers outlive the frame in r.keptBuffers, by layer and buffer
                // index. A change of size or format makes a new texture, and the image gathered so
                // far is lost.
                auto& keptTexture = r.keptBuffers[l][i];
                if (!(keptTexture && keptTexture->width() == bsize[0] && keptTexture->height() == bsize[1] &&
                      keptTexture->pixelFormat() == format)) {
                    auto descriptor = gpu::TextureDescriptor::texture2D(
                        format, static_cast<std::uint32_t>(std::max<std::int64_t>(bsize[0], 1)),
                        static_cast<std::uint32_t>(std::max<std::int64_t>(bsize[1], 1)), false);
                    descriptor.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
                    descriptor.storageMode = gpu::StorageMode::private_;
                    keptTexture = r.device ? r.device->makeTexture(descriptor) : nullptr;
                    if (keptTexture) {
                        // A new texture has undefined contents, and later passes load a persistent
                        // buffer instead of clearing it. This pass without draws gives it a
                        // defined start.
                        gpu::RenderPassDescriptor pass;
                        pass.colorAttachment.texture = keptTexture;
                        pass.colorAttachment.loadAction = gpu::LoadAction::clear;
                        if (fbo.clear)
                            pass.colorAttachment.clearColor = {(*fbo.clear)[0], (*fbo.clear)[1], (*fbo.clear)[2],
                                                               (*fbo.clear)[3]};
                        if (auto encoder = canvas.commandBuffer().makeRenderCommandEncoder(pass))
                            encoder->endEncoding();
                    } else {
                        r.keptBuffers[l].erase(i);
                    }
                }
                // Looked up again instead of through keptTexture, whose map entry may just have
                // been erased.
                buffers[static_cast<std::size_t>(i)] = r.keptBuffers[l].contains(i) ? r.keptBuffers[l][i] : nullptr;
            } else {
                buffers[static_cast<std::size_t>(i)] = scenepool::acquire(pool, bsize, format);
                // The textures themselves are remembered for release, since a swap pass can move
                // them to other indices in buffers.
                pooled.push_back(buffers[static_cast<std::size_t>(i)]);
            }
        }
    }

    // 8. Effect passes, ping-ponging the result between two textures.
    std::shared_ptr<gpu::Texture> current = target;
    // Borrowed at the first pass that writes to the layer's image, so a layer without such a pass
    // needs no second texture.
    std::shared_ptr<gpu::Texture> spare;
    const auto bufferAt = [&](std::int64_t i) {
        return i >= 0 && static_cast<std::size_t>(i) < buffers.size() ? buffers[static_cast<std::size_t>(i)] : nullptr;
    };
    // current is captured by reference, so after each exchange the next pass reads the newest
    // image. A layer source gives the first image published this frame for that object's layer, or
    // null if there is none.
    const Target sources = [&](Source source, std::int64_t payload) -> std::shared_ptr<gpu::Texture> {
        switch (source) {
            case Source::buffer: return bufferAt(payload);
            case Source::layer: {
                const auto other = r.layerOfObject.find(payload);
                return other != r.layerOfObject.end() ? firstResult(frame, other->second) : nullptr;
            }
            case Source::frameBuffer: return frameBuffer;
            case Source::previous: return current;
            default: return nullptr;
        }
    };
    for (const std::int64_t e : shown) {
        const auto* effect = at(layer.effects, e);
        if (!effect) continue;
        for (std::size_t p = 0; p < effect->passes.size(); ++p) {
            const auto& pass = effect->passes[p];
            const auto& command = pass;
            switch (command.kind) {
                case WESceneEffect::Pass::Kind::draw: {
                    if (!pass.draw) break;
                    // A pass without a target reads current and writes spare, then the two trade
                    // places. With two such passes the first reads target and writes spare, and
                    // the second reads that output and overwrites target.
                    if (!command.target) {
                        if (!spare) spare = scenepool::acquire(pool, size, gpu::PixelFormat::rgba8Unorm);
                        // Leaving the switch here or below skips the pass and keeps current as it
                        // was, so the layer still shows the image of the passes before.
                        if (!spare) break;
                        auto encoder = scenePass(spare, true, canvas.commandBuffer());
                        if (!encoder) break;
                        encodeDraw(driver, *pass.draw, *encoder, nullptr, sources);
                        encoder->endEncoding();
                        r.activity.effectPasses += 1;
                        std::swap(current, spare);
                    } else {
                        const auto into = bufferAt(*command.target);
                        if (!into) break;
                        // A persistent buffer is loaded, so the pass draws over last frame's
                        // image; any other is cleared, as a pooled texture may hold leftovers of
                        // an earlier use.
                        const bool persistent = layer.buffers[static_cast<std::size_t>(*command.target)].persistent;
                        auto encoder = scenePass(into, !persistent, canvas.commandBuffer());
                        if (!encoder) break;
                        encodeDraw(driver, *pass.draw, *encoder, nullptr, sources);
                        encoder->endEncoding();
                        r.activity.effectPasses += 1;
                    }
                    break;
                }
                case WESceneEffect::Pass::Kind::copy: {
                    const auto a = bufferAt(command.from), b = bufferAt(command.to);
                    // A blit copies texel for texel, so a pair that differs in size or format is
                    // left untouched.
                    if (!a || !b || a->width() != b->width() || a->height() != b->height() ||
                        a->pixelFormat() != b->pixelFormat())
                        break;
                    if (auto blit = canvas.commandBuffer().makeBlitCommandEncoder()) {
                        blit->copyFromTexture(a, b);
                        blit->endEncoding();
                    }
                    break;
                }
                case WESceneEffect::Pass::Kind::swap: {
                    const auto a = command.from, b = command.to;
                    if (a == b) break;
                    if (a < 0 || b < 0 || static_cast<std::size_t>(a) >= buffers.size() ||
                        static_cast<std::size_t>(b) >= buffers.size())
                        break;
                    // Exchanges the handles and copies no pixels. Later passes in this frame see
                    // each texture under the other index.
                    std::swap(buffers[static_cast<std::size_t>(a)], buffers[static_cast<std::size_t>(b)]);
                    // When both buffers are persistent the exchange is written to r.keptBuffers as
                    // well, so it lasts into the next frame: what was kept as a is found there as
                    // b. Without this the next frame would start from the old order.
                    if (layer.buffers[static_cast<std::size_t>(a)].persistent &&
                        layer.buffers[static_cast<std::size_t>(b)].persistent && r.keptBuffers.contains(l)) {
                        auto& kept = r.keptBuffers[l];
                        for (const auto i : {a, b}) {
                            if (buffers[static_cast<std::size_t>(i)])
                                kept[i] = buffers[static_cast<std::size_t>(i)];
                            else
                                kept.erase(i);
                        }
                    }
                    break;
                }
            }
        }
    }

    // 9. Everything but the result goes back.
    for (const auto& texture : pooled) scenepool::release(pool, texture);
    // After an odd number of exchanges current is the texture borrowed second and spare holds the
    // original target. Releasing spare is right in both cases, because it is the one not returned.
    if (spare) scenepool::release(pool, spare);
    return current;
}

// --- Glow and present ---

std::shared_ptr<gpu::Texture> WESceneFrameEncoder::bloom(WESceneFrameDriver& driver,
                                                         const std::shared_ptr<gpu::Texture>& scene,
                                                         WESceneFrame& frame) {
    // Runs the glow passes as a chain: the first reads the scene and each later one reads the
    // output before it. A null result means no glow. The scene texture stays the caller's, and the
    // returned texture is not released here.
    auto& r = driver.record();
    if (r.bloomPasses.size() != glowDivisors.size() || !r.pool || !frame.commandBuffer) return nullptr;
    // All pipelines are checked up front, because encodeDraw skips a draw without one and the
    // chain would then go on from a blank texture.
    for (const WESceneDraw& pass : r.bloomPasses) {
        const auto* built = at(r.draws, pass.id);
        if (!built || !built->pipeline) return nullptr;
    }
    std::shared_ptr<gpu::Texture> input = scene;
    for (std::size_t i = 0; i < glowDivisors.size(); ++i) {
        const std::int64_t d = glowDivisors[i];
        // Each pass has its own divisor of the output size, never below one pixel: a divisor of 4
        // would turn 1920 by 1080 into 480 by 270.
        const WESceneFrameSize size{std::max<std::int64_t>(frame.output[0] / d, 1),
                                    std::max<std::int64_t>(frame.output[1] / d, 1)};
        auto target = scenepool::acquire(*r.pool, size, gpu::PixelFormat::rgba8Unorm);
        auto encoder = target ? scenePass(target, true, *frame.commandBuffer) : nullptr;
        if (!encoder) {
            scenepool::release(*r.pool, target);
            // From the second pass on, input is a texture of this chain and goes back to the pool.
            // In the first pass it is the caller's scene and must be left alone.
            if (i > 0) scenepool::release(*r.pool, input);
            return nullptr;
        }
        // Both sources stand for the chain's current input here, so a glow pass may name either
        // one.
        encodeDraw(driver, r.bloomPasses[i], *encoder, nullptr, [&](Source source, std::int64_t) {
            return source == Source::frameBuffer || source == Source::previous ? input : nullptr;
        });
        encoder->endEncoding();
        // The previous output is released as soon as the pass reading it has been encoded, so a
        // later pass may borrow it again.
        if (i > 0) scenepool::release(*r.pool, input);
        input = target;
    }
    return input;
}

std::uint32_t WESceneFrameEncoder::presentFlags(gpu::PixelFormat drawable, bool glow) {
    const bool srgb = drawable == gpu::PixelFormat::rgba8UnormSrgb || drawable == gpu::PixelFormat::bgra8UnormSrgb ||
                      drawable == gpu::PixelFormat::bgra10XrSrgb || drawable == gpu::PixelFormat::bgr10XrSrgb;
    // Bit 0 marks an sRGB drawable and bit 1 a glow texture, so an sRGB drawable with glow gives
    // 3.
    return (srgb ? 1u : 0u) | (glow ? 2u : 0u);
}

std::shared_ptr<gpu::RenderPipelineState> WESceneFrameEncoder::presentPipeline(WESceneFrameDriver& driver,
                                                                               gpu::PixelFormat format) {
    auto& r = driver.record();
    // Pipelines are cached by drawable format, because a pipeline is built for one attachment
    // format and the drawable's can change.
    if (const auto found = r.presentPipelines.find(format); found != r.presentPipelines.end()) return found->second;
    if (!r.presentLibrary || !r.device) return nullptr;
    try {
        gpu::RenderPipelineDescriptor descriptor;
        descriptor.vertexFunction = r.presentLibrary->makeFunction("present_vertex");
        descriptor.fragmentFunction = r.presentLibrary->makeFunction("present_fragment");
        descriptor.colorAttachment.pixelFormat = format;
        auto pipeline = r.device->makeRenderPipelineState(descriptor);
        // Just a finished pipeline enters the cache, which leaves the way open for another attempt
        // after a failure.
        if (pipeline) r.presentPipelines[format] = pipeline;
        return pipeline;
    } catch (const std::exception&) {
        // Tried again on the next frame.
        return nullptr;
    }
}

void WESceneFrameEncoder::present(WESceneFrameDriver& driver, const std::shared_ptr<gpu::Texture>& scene,
                                  const std::shared_ptr<gpu::Texture>& glow,
                                  const std::shared_ptr<gpu::Texture>& drawable, gpu::CommandBuffer& commandBuffer) {
    // Writes the scene, with or without glow, to the drawable. Without a pipeline nothing is
    // encoded and the drawable is left as it was.
    if (!scene || !drawable) return;
    const auto pipeline = presentPipeline(driver, drawable->pixelFormat());
    if (!pipeline) return;
    gpu::RenderPassDescriptor pass;
    pass.colorAttachment.texture = drawable;
    // The old contents are neither loaded nor cleared, so the triangle drawn below has to cover
    // the whole drawable.
    pass.colorAttachment.loadAction = gpu::LoadAction::dontCare;
    pass.colorAttachment.storeAction = gpu::StoreAction::store;
    auto encoder = commandBuffer.makeRenderCommandEncoder(pass);
    if (!encoder) return;
    const std::uint32_t flags = presentFlags(drawable->pixelFormat(), glow != nullptr);
    std::uint8_t bytes[4];
    std::memcpy(bytes, &flags, 4);
    encoder->setRenderPipelineState(pipeline);
    encoder->setFragmentTexture(scene, 0);
    // Index 1 gets the scene when there is no glow, so both textures are bound in either case. The
    // flags tell the shader which case it is.
    encoder->setFragmentTexture(glow ? glow : scene, 1);
    encoder->setFragmentBytes(bytes, 0);
    // No vertex buffer is bound; the vertex function has to work out the three corners from the
    // vertex index.
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    encoder->endEncoding();
}

// --- Per-frame values ---

void WESceneFrameEncoder::update(WESceneFrameDriver& driver, const WESceneFrame& frame) {
    // Writes the values that change with time into the uniform blocks of the draws listed in
    // r.dynamicDraws. It must run before encoding, as encodeDraw sends the block as it stands at
    // that moment.
    auto& r = driver.record();
    auto& blocks = driver.blocks();
    const double t = frame.time;
    // New entries start at page 0, and the list has to reach the draws because it is indexed
    // unchecked further down.
    if (r.pages.size() < r.draws.size()) r.pages.resize(r.draws.size(), 0);
    for (const std::int64_t d : r.dynamicDraws) {
        if (d < 0 || static_cast<std::size_t>(d) >= blocks.size() || static_cast<std::size_t>(d) >= r.draws.size())
            continue;
        auto& block = blocks[static_cast<std::size_t>(d)];
        if (!block.layout) continue;
        const auto& L = *block.layout;
        bool changed = false;
        // The results are joined with |= and not ||, which would skip the remaining writes after
        // the first change.
        changed |= block.set(L.time, {static_cast<float>(t), 0, 0, 0}, 1);
        changed |= block.set(L.frametime, {static_cast<float>(frame.frametime), 0, 0, 0}, 1);
        changed |= block.set(L.pointer, {frame.pointer[0], frame.pointer[1], 0, 0}, 2);
        changed |= block.set(L.pointerLast, {frame.last[0], frame.last[1], 0, 0}, 2);
        changed |= block.set(L.pointerState, frame.pointerState, 4);
        changed |= block.set(L.parallax, {frame.parallax[0], frame.parallax[1], 0, 0}, 2);
        for (const auto& audio : L.audio) {
            const auto* bands = at(r.spectrumBands, audio.bands);
            if (!bands || bands->empty()) continue;
            // A single band value is repeated over the whole slot: a shape of 1 column and 4 rows
            // gets 4 copies. Several values are passed on as they are.
            if (bands->size() == 1) {
                const auto count = std::max<std::int64_t>(audio.slot.shape.columns * audio.slot.shape.rows, 1);
                const std::vector<float> copies(static_cast<std::size_t>(count), bands->front());
                changed |= block.set(std::optional(audio.slot), copies);
            } else {
                changed |= block.set(std::optional(audio.slot), *bands);
            }
        }
        // Keyframed constants run on the scene clock itself, never on a playhead.
        if (const auto* timelines = at(r.constantTimelines, d)) {
            // A paused timeline, or a time that is zero, negative or not finite, is evaluated at
            // position 0.
            const bool usable = std::isfinite(t) && t > 0;
            for (const auto& [slot, timeline] : *timelines) {
                const double p = timeline.paused || !usable ? 0 : timeline.frames(t);
                const std::vector<double> values = timeline.values(p);
                const std::vector<float> floats(values.begin(), values.end());
                changed |= block.set(std::optional(slot), floats);
            }
        }
        if (const auto* constants = at(r.constantSlots, d)) {
            for (const auto& [slot, live] : *constants) {
                // Both lists must hold the index: slots tells the kind, numbers the value.
                if (live < 0 || static_cast<std::size_t>(live) >= r.live.slots.size() ||
                    static_cast<std::size_t>(live) >= r.live.numbers.size())
                    continue;
                const auto& n = r.live.numbers[static_cast<std::size_t>(live)];
                // Four numbers are passed, but the kind decides how many count, so a scalar writes
                // just the first.
                const auto count =
                    static_cast<int>(WESceneLive::components(r.live.slots[static_cast<std::size_t>(live)].kind));
                changed |= block.set(std::optional(slot),
                                     {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]),
                                      static_cast<float>(n[3])},
                                     count);
            }
        }
        const WESceneDraw& draw = r.draws[static_cast<std::size_t>(d)];
        if (draw.sheet && !draw.sheet->frames.empty()) {
            const WESceneSheet& sheet = *draw.sheet;
            // This local hides the lookup helper of the same name, which is why it is called as
            // vorlith::at below. An empty value selects frame 0.
            std::optional<double> at = t;
            if (const auto head = r.scriptLayout.sheetHeads.find(d); head != r.scriptLayout.sheetHeads.end()) {
                at.reset();
                const auto* h = vorlith::at(r.scriptLayout.heads, head->second);
                const double q = h ? h->position(t) : 0;
                const double total = sheet.ends.back();
                // A scripted head's position is wrapped into the sheet's length. With a length of
                // 2.5, a position of 6 becomes 1, and -0.5 becomes 2 after the correction, since
                // fmod keeps the sign. An empty sheet length or a position that is not finite
                // leaves frame 0.
                if (total > 0 && std::isfinite(q)) {
                    double into = std::fmod(q, total);
                    if (into < 0) into += total;
                    at = into;
                }
            }
            const std::size_t g = at ? sheetFrame(sheet, *at) : 0;
            const auto& F = sheet.frames[g];
            changed |= block.set(L.translation, {static_cast<float>(F.x), static_cast<float>(F.y), 0, 0}, 2);
            changed |= block.set(L.rotation,
                                 {static_cast<float>(F.width), static_cast<float>(F.widthY),
                                  static_cast<float>(F.heightX), static_cast<float>(F.height)},
                                 4);
            // The page is not part of the uniform block, so a page change has to be flagged
            // separately or the draw would not be stamped for it.
            if (r.pages[static_cast<std::size_t>(d)] != F.image) {
                r.pages[static_cast<std::size_t>(d)] = F.image;
                changed = true;
            }
        }
        if (changed && static_cast<std::size_t>(d) < r.changedAt.size())
            r.changedAt[static_cast<std::size_t>(d)] = r.frameNumber;
    }
}

void WESceneFrameEncoder::bones(WESceneFrameDriver& driver) {
    // Sends each puppet's current pose to its draws. The pose must be up to date before this runs,
    // since the data is read from the puppet as it is.
    auto& r = driver.record();
    auto& blocks = driver.blocks();
    for (std::size_t i = 0; i < r.puppets.size(); ++i) {
        const auto& puppet = r.puppets[i];
        if (!puppet || puppet->draws.empty() || i >= r.posesShow.size() || !r.posesShow[i]) continue;
        // A hidden puppet is still updated when its layer is referenced, because encodeSteps
        // renders such a layer for its readers.
        const auto layer = r.layerOfObject.find(puppet->object);
        const bool referenced = layer != r.layerOfObject.end() && at(r.layers, layer->second) &&
                                r.layers[static_cast<std::size_t>(layer->second)].referenced;
        if (!stateVisible(r, puppet->object) && !referenced) continue;
        // Computed once and written to all draws of the puppet.
        const std::vector<float> data = scenepuppet::boneData(*puppet);
        for (const std::int64_t d : puppet->draws) {
            if (d < 0 || static_cast<std::size_t>(d) >= blocks.size()) continue;
            auto& block = blocks[static_cast<std::size_t>(d)];
            if (!block.layout) continue;
            // Not each shader takes bones; draws without this uniform are passed over.
            const auto slot = block.layout->slots.find("g_Bones");
            if (slot == block.layout->slots.end()) continue;
            if (block.set(std::optional(slot->second), std::span<const float>(data)) &&
                static_cast<std::size_t>(d) < r.changedAt.size())
                r.changedAt[static_cast<std::size_t>(d)] = r.frameNumber;
        }
    }
}

// --- Covers ---

WESceneFrameEncoder::CoverSize WESceneFrameEncoder::coverSize(const WESceneMediaFeed& feed,
                                                              const WESceneTexture& texture) {
    CoverSize result;
    // The cover in the feed comes first. Its full area is picture, so both size pairs are the
    // same.
    if (texture.cover) {
        if (const auto& cover = feed.texture(*texture.cover)) {
            const std::array<float, 2> size{static_cast<float>(cover->width()), static_cast<float>(cover->height())};
            return {size, size, cover->mipmapLevelCount()};
        }
    }
    if (texture.texture) {
        result.size = {static_cast<float>(texture.texture->width()), static_cast<float>(texture.texture->height())};
        result.mips = texture.texture->mipmapLevelCount();
    }
    // For a texture of its own, the second pair is the mapped part, which can differ from the
    // texture's real size.
    result.second = {static_cast<float>(texture.mapped[0]), static_cast<float>(texture.mapped[1])};
    return result;
}

void WESceneFrameEncoder::uploads(WESceneFrameDriver& driver, gpu::CommandBuffer& commandBuffer) {
    auto& r = driver.record();
    // Encoded ahead of the passes that sample the covers, since commands run in the order they are
    // recorded.
    r.mediaFeed.encodeUploads(commandBuffer);
    if (!r.mediaFeed.changed) return;
    // Cleared before the early return below, so one change is handled once.
    r.mediaFeed.changed = false;
    if (!r.uniformsSize) return;  // the first frame writes every texture's uniforms itself
    auto& blocks = driver.blocks();
    for (const WESceneDraw& draw : r.draws) {
        if (draw.id < 0 || static_cast<std::size_t>(draw.id) >= blocks.size()) continue;
        auto& block = blocks[static_cast<std::size_t>(draw.id)];
        bool changed = false;
        for (const auto& slot : draw.slots) {
            // Just slots that follow a cover need new values, because a new cover may have another
            // size than the last.
            if (slot.source != Source::texture || !slot.texture || !slot.texture->cover) continue;
            const CoverSize c = coverSize(r.mediaFeed, *slot.texture);
            // Slot 2 gives names such as g_Texture2Resolution. Resolution holds both size pairs,
            // Texel the size of one texel and then the size itself, and MipMapInfo the highest mip
            // level, one less than the count.
            const std::string k = "g_Texture" + std::to_string(slot.index);
            changed |= block.set(k + "Resolution", {c.size[0], c.size[1], c.second[0], c.second[1]});
            changed |= block.set(k + "Texel", {1 / c.size[0], 1 / c.size[1], c.size[0], c.size[1]});
            changed |= block.set(k + "MipMapInfo", {static_cast<float>(c.mips - 1)});
        }
        if (changed && static_cast<std::size_t>(draw.id) < r.changedAt.size())
            r.changedAt[static_cast<std::size_t>(draw.id)] = r.frameNumber;
    }
}

// --- Videos per frame ---

bool WESceneFrameEncoder::videoShows(WESceneFrameDriver& driver, std::size_t video) const {
    // A video counts as showing when one of its draws is visible or lies in a referenced layer,
    // which is rendered even while hidden. Videos that do not show are not decoded.
    const auto& r = driver.record();
    if (video >= r.videoDraws.size()) return false;
    for (const std::int64_t d : r.videoDraws[video]) {
        const auto* draw = at(r.draws, d);
        if (!draw) continue;
        if (stateVisible(r, draw->object)) return true;
        const auto layer = r.layerOfObject.find(draw->object);
        if (layer != r.layerOfObject.end() && at(r.layers, layer->second) &&
            r.layers[static_cast<std::size_t>(layer->second)].referenced)
            return true;
    }
    return false;
}

std::pair<double, bool> WESceneFrameEncoder::videoPosition(WESceneFrameDriver& driver, std::size_t video,
                                                           double time) const {
    const auto& r = driver.record();
    const auto head = r.scriptLayout.videoHeads.find(static_cast<std::int64_t>(video));
    // Without a scripted head a video follows the scene clock and loops. With one, the head gives
    // the position and a nonzero live number means looping; a head that cannot be found gives
    // position 0.
    if (head == r.scriptLayout.videoHeads.end()) return {time, true};
    const auto* h = at(r.scriptLayout.heads, head->second.first);
    const auto* loop = at(r.live.numbers, head->second.second);
    return {h ? h->position(time) : 0.0, loop && (*loop)[0] != 0};
}

bool WESceneFrameEncoder::videoPlays(WESceneFrameDriver& driver, std::size_t video, double time) const {
    const auto& r = driver.record();
    // Needs an existing entry in r.videos. Tells whether the picture will go on changing by
    // itself, which is false for fewer than two frames or after a failure.
    const WESceneVideo& v = *r.videos[video];
    if (v.times.size() < 2 || v.failure) return false;
    const auto head = r.scriptLayout.videoHeads.find(static_cast<std::int64_t>(video));
    if (head == r.scriptLayout.videoHeads.end()) return true;
    const auto* h = at(r.scriptLayout.heads, head->second.first);
    if (!h || !h->playing || h->rate == 0) return false;
    const auto* loop = at(r.live.numbers, head->second.second);
    if (loop && (*loop)[0] != 0) return true;
    const double position = h->position(time);
    // Without looping, playback ends at the edge it runs towards: with a duration of 8, a forward
    // head at 8 has stopped, and a backward head has stopped at 0.
    return h->rate > 0 ? position < v.duration : position > 0;
}

void WESceneFrameEncoder::videos(WESceneFrameDriver& driver, double time) {
    auto& r = driver.record();
    // Decoding time is paid back at half the rate of scene time: a debt of 0.14 falls to 0.09
    // after 0.1 seconds and decoding resumes. fabs makes a jump backwards count as well.
    if (r.videoCheckedAt) r.videoDebt = std::max(r.videoDebt - std::fabs(time - *r.videoCheckedAt) * 0.5, 0.0);
    r.videoCheckedAt = time;
    // While in debt the videos keep the frames they have. videoCheckedAt is already set, so the
    // next call counts the time from here.
    if (r.videoDebt >= maxVideoDebt) return;
    // Without a decode clock the measured time is 0, so no debt builds up and each call decodes.
    const auto clock = [&]() -> std::uint64_t { return r.decodeClock ? r.decodeClock() : 0; };
    const std::uint64_t start = clock();
    if (r.videosPlaying.size() < r.videos.size()) r.videosPlaying.resize(r.videos.size(), false);
    for (std::size_t i = 0; i < r.videos.size(); ++i) {
        if (!r.videos[i] || !videoShows(driver, i)) continue;
        WESceneVideo& video = *r.videos[i];
        // Remembered because show may decode several frames to reach one; the difference is what
        // gets counted.
        const std::int64_t decoded = video.decoded;
        const auto [position, loop] = videoPosition(driver, i, time);
        // When show reports a new picture, each draw using the video is stamped.
        if (video.show(video.frame(position, loop)) && i < r.videoDraws.size()) {
            for (const std::int64_t d : r.videoDraws[i]) {
                if (d >= 0 && static_cast<std::size_t>(d) < r.changedAt.size())
                    r.changedAt[static_cast<std::size_t>(d)] = r.frameNumber;
            }
        }
        r.activity.videoFrames += video.decoded - decoded;
        // Compares with the state from the last call, so this must come before videosPlaying is
        // updated. videoPlays is false after a failure, hence the note appears once and not each
        // frame.
        if (video.failure && r.videosPlaying[i])
            driver.engine().note("video " + video.name + " held at its first frame: " + *video.failure);
        const bool plays = videoPlays(driver, i, time);
        if (plays != r.videosPlaying[i]) {
            r.videosPlaying[i] = plays;
            r.playingFlipped = true;
        }
    }
    // The clock counts nanoseconds; the debt is kept in seconds.
    const double elapsed = static_cast<double>(clock() - start) / 1e9;
    r.activity.videoSeconds = elapsed;
    r.videoDebt += elapsed;
}

// --- Texts per frame ---

bool WESceneFrameEncoder::needsLayout(WESceneFrameDriver& driver, std::int64_t index,
                                      const WESceneTextObject& text) const {
    // Layout is needed the first time and when the shown string or the style differs from what the
    // last layout used.
    const auto found = laidOut_.find(index);
    if (found == laidOut_.end() || !text.laidOut) return true;
    const LaidOut& was = found->second;
    if (driver.engine().shownText(text) != was.text || !(text.style == was.style)) return true;
    const auto* state = at(driver.record().states, text.object);
    // was.color is set just for layouts with colour glyphs, since their bitmap holds colour. A
    // plain text can change colour without a new layout.
    return was.color && state && *was.color != state->color;
}

void WESceneFrameEncoder::dropBitmap(WESceneFrameDriver& driver, WESceneTextObject& text) {
    auto& r = driver.record();
    // With no bitmap no bytes are freed, so the waiting texts below are not woken for nothing.
    if (!text.texture) return;
    r.textBytes -= text.textureBytes;
    text.texture = nullptr;
    text.textureBytes = 0;
    // Freed bytes may be enough for texts that were refused earlier, so they are marked stale and
    // get another try in texts.
    for (const auto& other : r.texts) {
        if (other && other->overBudget) {
            other->stale = true;
            other->overBudget = false;
        }
    }
}

std::int64_t WESceneFrameEncoder::bitmapBytes(const WESceneTextLayout& layout) {
    // Four bytes a pixel with colour glyphs, one without: 200 by 50 takes 40000 or 10000 bytes.
    const auto [width, height] = layout.bitmapSize;
    return width * height * (layout.hasColorGlyphs ? 4 : 1);
}

bool WESceneFrameEncoder::uploadText(WESceneFrameDriver& driver, WESceneTextObject& text,
                                     gpu::CommandBuffer& commandBuffer,
                                     std::unique_ptr<gpu::BlitCommandEncoder>& blit) {
    // True means the matter is settled and texts clears the stale mark, even if the bitmap was
    // refused. False means a GPU object could not be made; the upload is kept and the text stays
    // stale for another try.
    auto& r = driver.record();
    const std::int64_t n = bitmapBytes(text.layout);
    // The new bitmap replaces the old, so the text's own bytes are taken off first. With 130000000
    // held in total, 5000000 of them by this text, a new bitmap of 9000000 comes to 134000000 and
    // fits.
    if (r.textBytes - text.textureBytes + n > maxTextBytes) {
        driver.engine().note(labelOf(r, text.object) + ": text not drawn: text bitmaps over 128 MB");
        // This wakes other refused texts and clears their marks, so this text's own overBudget
        // must be set after it.
        dropBitmap(driver, text);
        text.upload.reset();
        text.overBudget = true;
        return true;
    }
    if (!text.upload) return true;
    const auto& upload = *text.upload;
    const std::int64_t width = upload.size[0], height = upload.size[1];
    const std::int64_t row = width * (upload.rgba ? 4 : 1);
    // A bitmap whose bytes do not cover its size is not uploaded; it would read past them.
    if (width < 1 || height < 1 || width > 16384 || height > 16384 ||
        static_cast<std::int64_t>(upload.bytes.size()) < row * height) {
        text.upload.reset();
        return true;
    }
    auto descriptor =
        gpu::TextureDescriptor::texture2D(upload.rgba ? gpu::PixelFormat::rgba8Unorm : gpu::PixelFormat::r8Unorm,
                                          static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), false);
    descriptor.usage = gpu::TextureUsage::shaderRead;
    // The processor cannot write private storage directly, so the pixels go into a buffer first
    // and a blit copies them over.
    descriptor.storageMode = gpu::StorageMode::private_;
    auto texture = r.device ? r.device->makeTexture(descriptor) : nullptr;
    auto buffer = r.device
                      ? r.device->makeBuffer(std::span(upload.bytes.data(), static_cast<std::size_t>(row * height)))
                      : nullptr;
    if (!texture || !buffer) return false;
    // One blit encoder is opened at the first upload and shared by the rest; texts ends it after
    // its loop.
    if (!blit) blit = commandBuffer.makeBlitCommandEncoder();
    if (!blit) return false;
    blit->copyFromBuffer(buffer, 0, static_cast<std::uint64_t>(row), static_cast<std::uint64_t>(row * height),
                         gpu::Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1}, texture,
                         0, 0, gpu::Origin{0, 0, 0});
    r.textBytes += n - text.textureBytes;
    text.texture = texture;
    text.textureBytes = n;
    // Must be read before the reset below, as upload refers to the object being destroyed.
    text.rgba = upload.rgba;
    text.upload.reset();
    text.overBudget = false;
    return true;
}

void WESceneFrameEncoder::textureUniforms(WESceneFrameDriver& driver, const WESceneDraw& draw,
                                          const WESceneTextObject& text) {
    auto* block = draw.id >= 0 && static_cast<std::size_t>(draw.id) < driver.blocks().size()
                      ? &driver.blocks()[static_cast<std::size_t>(draw.id)]
                      : nullptr;
    if (!block) return;
    // Without a bitmap the size counts as 1 by 1, which keeps the divisions below defined.
    const float w = text.texture ? static_cast<float>(text.texture->width()) : 1.0f;
    const float h = text.texture ? static_cast<float>(text.texture->height()) : 1.0f;
    const float mips = text.texture ? static_cast<float>(text.texture->mipmapLevelCount() - 1) : 0.0f;
    for (const auto& slot : draw.slots) {
        if (slot.source != Source::text) continue;
        const std::string k = "g_Texture" + std::to_string(slot.index);
        (void)block->set(k + "Resolution", {w, h, w, h});
        (void)block->set(k + "Texel", {1 / w, 1 / h, w, h});
        (void)block->set(k + "MipMapInfo", {mips});
    }
}

void WESceneFrameEncoder::texts(WESceneFrameDriver& driver, const WESceneFrameSize& output,
                                gpu::CommandBuffer& commandBuffer) {
    // Lays out, rasterises and uploads the texts that need it, within a budget for each call. Work
    // that does not fit is left for the next call, and textsPending tells that some remains.
    auto& r = driver.record();
    auto& engine = driver.engine();
    r.textsPending = false;
    std::int64_t work = 0, area = 0;
    std::unique_ptr<gpu::BlitCommandEncoder> blit;
    const auto count = static_cast<std::int64_t>(r.texts.size());
    const auto mark = [&](const WESceneDraw& draw) {
        if (draw.id >= 0 && static_cast<std::size_t>(draw.id) < r.changedAt.size())
            r.changedAt[static_cast<std::size_t>(draw.id)] = r.frameNumber;
    };
    for (std::int64_t i = 0; i < count; ++i) {
        // Starts where the last call stopped, so no text is starved by those before it. With 5
        // texts and nextText at 3 the order is 3, 4, 0, 1, 2.
        const std::int64_t index = (r.nextText + i) % count;
        const auto& held = r.texts[static_cast<std::size_t>(index)];
        // A hidden text is passed over without touching its marks, so it is brought up to date
        // once it is shown.
        if (!held || !stateVisible(r, held->object)) continue;
        WESceneTextObject& text = *held;
        // The state before any work is saved here, to find out at the end of the round what has to
        // be updated.
        const bool hadPicture = textDrawable(text);
        const auto hadTexture = text.texture;
        const auto bitmapRect = text.layout.bitmapRect, bufferRect = text.layout.bufferRect;
        const auto bufferSize = text.layout.bufferSize;
        // The current text is where the next call resumes, as its work is not finished.
        const auto stop = [&] {
            r.textsPending = true;
            r.nextText = index;
        };

        if (needsLayout(driver, index, text)) {
            if (work > maxLayoutWork) {
                stop();
                break;
            }
            const auto string = driver.engine().shownText(text);
            if (string) {
                engine.services().layOut(engine, text);
            } else {
                // No string means an empty layout, which leads to the bitmap being dropped below.
                text.layout = WESceneTextLayout();
            }
            const auto* state = at(r.states, text.object);
            // Remembers what this layout was made from, for needsLayout to compare against on
            // later frames.
            laidOut_[index] = {string, text.style,
                               text.layout.hasColorGlyphs && state ? std::optional(state->color) : std::nullopt};
            text.laidOut = true;
            // A bitmap still waiting for upload belongs to the old layout and must not be shown
            // with the new one.
            text.upload.reset();
            text.stale = true;
            // The extra one makes a text without glyphs cost something too.
            work += text.layout.glyphCount + 1;
        }
        if (text.stale) {
            if (text.layout.isEmpty) {
                dropBitmap(driver, text);
                text.stale = false;
            } else {
                // A bitmap left from a failed upload is used again and not rasterised a second
                // time.
                if (!text.upload) {
                    const std::int64_t a = text.layout.bitmapSize[0] * text.layout.bitmapSize[1];
                    // With nothing rasterised yet in this call even an oversized text goes ahead;
                    // otherwise it would be put off forever.
                    if (area > 0 && area + a > maxRasterArea) {
                        stop();
                        break;
                    }
                    // Over the memory budget the rasterising is spared. uploadText makes the same
                    // test and reports the refusal.
                    if (r.textBytes - text.textureBytes + bitmapBytes(text.layout) <= maxTextBytes) {
                        area += a;
                        const auto* state = at(r.states, text.object);
                        auto upload = engine.services().raster(text.layout,
                                                               state ? state->color : std::array<double, 3>{1, 1, 1});
                        if (!upload.bytes.empty()) {
                            upload.size = text.layout.bitmapSize;
                            text.upload = std::move(upload);
                        }
                        r.activity.textRasters += 1;
                    }
                }
                if (uploadText(driver, text, commandBuffer, blit)) text.stale = false;
            }
        }
        // A new, lost or newly drawable bitmap changes the texture size uniforms. The text's draws
        // are stamped, and so is the composite of its layer, which shows the result.
        if (text.texture != hadTexture || textDrawable(text) != hadPicture) {
            textureUniforms(driver, text.draw, text);
            if (text.colorDraw) textureUniforms(driver, *text.colorDraw, text);
            mark(text.draw);
            if (text.colorDraw) mark(*text.colorDraw);
            if (const auto* layer = text.layer ? at(r.layers, *text.layer) : nullptr) mark(layer->composite);
        }
        // The geometry follows the layout's rectangles, so it is placed again just when one of
        // them moved. The last argument tells whether the layer's buffer changed size too.
        if (!sameRect(text.layout.bitmapRect, bitmapRect) || !sameRect(text.layout.bufferRect, bufferRect)) {
            driver.placeText(text, output, text.layout.bufferSize != bufferSize);
        }
    }
    // The blit has to be ended before another encoder can be opened on this command buffer.
    if (blit) blit->endEncoding();
}

}  // namespace vorlith
