// The offscreen buffer budget, the frame plan and the reuse of layer images.

#include "scene/frame/WESceneFrameDriver.h"

#include "scene/load/WESceneEffectManifest.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

// Builds the name a note carries, such as "a (id 1)". A missing name or id shows as "?", and an
// index outside the graph gives "? (id ?)" instead of reading past the objects.
std::string objectLabel(const WESceneGraph& graph, std::int64_t object) {
    if (object < 0 || static_cast<std::size_t>(object) >= graph.objects.size()) return "? (id ?)";
    const auto& o = graph.objects[static_cast<std::size_t>(object)];
    return (o.name.empty() ? std::string("?") : o.name) + " (id " + (o.id ? std::to_string(*o.id) : "?") + ")";
}

std::int64_t bytesPerPixel(WESceneEffectManifest::FBO::Format format) {
    using Format = WESceneEffectManifest::FBO::Format;
    switch (format) {
        case Format::rgba8: return 4;
        case Format::rg8: return 2;
        case Format::r8: return 1;
        case Format::r16f: return 2;
        case Format::rg16f: return 4;
        case Format::rgba16f: return 8;
    }
    // Reached only by a value outside the enumeration; it is then counted like rgba8.
    return 4;
}

}  // namespace

// Scripts come first: while they apply, the live slot whose role names this effect decides, and
// any number but 0 shows it, NaN included. Without such a slot the effect's own `visible` value
// decides, and one that is absent or cannot be read as a boolean counts as shown.
bool WESceneFrameDriver::effectShows(std::int64_t layer, std::int64_t effect) const {
    const auto& r = engine_->record();
    if (r.graph->scriptsApply) {
        const auto& roles = r.scriptLayout.roles;
        for (std::size_t slot = 0; slot < roles.size() && slot < r.live.numbers.size(); ++slot) {
            const auto& role = roles[slot];
            if (role.kind == WESceneScriptLayout::Role::Kind::effect && role.first == layer && role.second == effect)
                return r.live.numbers[slot][0] != 0;
        }
    }
    const auto& record = r.layers[static_cast<std::size_t>(layer)].effects[static_cast<std::size_t>(effect)];
    if (record.visible.is_null()) return true;
    return r.values.boolean(&record.visible).value_or(true);
}

// Lists the indices in ascending order, so two lists can be compared directly to see whether
// anything changed. A layer whose effects went over the budget shows none, which is why budget()
// has to settle effectsOverBudget before this is asked.
std::vector<std::int64_t> WESceneFrameDriver::shownEffects(std::int64_t layer) const {
    const auto& r = engine_->record();
    std::vector<std::int64_t> shown;
    if (r.effectsOverBudget.contains(layer)) return shown;
    const auto& effects = r.layers[static_cast<std::size_t>(layer)].effects;
    for (std::size_t j = 0; j < effects.size(); ++j) {
        if (effectShows(layer, static_cast<std::int64_t>(j))) shown.push_back(static_cast<std::int64_t>(j));
    }
    return shown;
}

// Tells whether a shown effect owns a persistent buffer. Such a buffer carries pixels from one
// frame into the next, so plan() counts the layer's content as new in every frame. An effect owns
// the half-open range from firstBuffer to endBuffer, held here within the layer's buffers.
bool WESceneFrameDriver::keepsBuffersOf(std::int64_t layer, const std::vector<std::int64_t>& shown) const {
    const auto& l = engine_->record().layers[static_cast<std::size_t>(layer)];
    for (const std::int64_t e : shown) {
        const auto& effect = l.effects[static_cast<std::size_t>(e)];
        for (std::int64_t k = std::max<std::int64_t>(0, effect.firstBuffer);
             k < effect.endBuffer && static_cast<std::size_t>(k) < l.buffers.size(); ++k) {
            if (l.buffers[static_cast<std::size_t>(k)].persistent) return true;
        }
    }
    return false;
}

// Shares out the buffer bytes in layer order, first come first served, and records who goes
// without. It asks effectShows() and not shownEffects(), because the latter already leaves out
// effects by the very set being worked out here.
void WESceneFrameDriver::budget(const WESceneFrameSize& output) {
    auto& r = record();
    r.overBudget.clear();
    r.effectsOverBudget.clear();
    std::int64_t total = 0;
    const std::string at = std::to_string(output[0]) + "\u00d7" + std::to_string(output[1]);
    for (std::size_t i = 0; i < r.layers.size(); ++i) {
        const auto& layer = r.layers[i];
        const auto index = static_cast<std::int64_t>(i);
        // A hidden layer still costs its image when something references it; otherwise it is free.
        if (layer.broken || (!visible(layer.object) && !layer.referenced)) continue;
        const WESceneFrameSize size = layerSize(index, output, 0);
        // Eight bytes for each pixel of the layer: 1920 × 1080 comes to 16,588,800.
        const std::int64_t image = 4 * (2 * size[0] * size[1]);
        std::int64_t effects = 0;
        for (std::size_t j = 0; j < layer.effects.size(); ++j) {
            if (!effectShows(index, static_cast<std::int64_t>(j))) continue;
            const auto& effect = layer.effects[j];
            for (std::int64_t k = std::max<std::int64_t>(0, effect.firstBuffer);
                 k < effect.endBuffer && static_cast<std::size_t>(k) < layer.buffers.size(); ++k) {
                const auto& fbo = layer.buffers[static_cast<std::size_t>(k)].fbo;
                // A buffer may follow the layer's size: at scale 2 a 1920 × 1080 layer gives 960 ×
                // 540, which in rgba16f is 4,147,200 bytes.
                const WESceneFrameSize pixels = WESceneEffectManifest::size(fbo, size);
                effects += pixels[0] * pixels[1] * bytesPerPixel(fbo.format);
            }
        }
        // The limit itself still fits. With 2 GiB, a 16000 × 16000 layer takes 2,048,000,000
        // bytes; a 4096 × 4096 rgba16f buffer would add 134,217,728 and pass the limit, so that
        // layer keeps its image and loses its effects.
        if (total + image + effects <= WESceneEngineCore::maxBufferBytes) {
            total += image + effects;
        } else if (total + image > WESceneEngineCore::maxBufferBytes) {
            // Nothing is added to the total for a layer left out, so a smaller one after it may
            // still fit.
            r.overBudget.insert(index);
            engine_->note(objectLabel(*r.graph, layer.object) + ": left out at " + at + ": buffers over 2048 MB");
        } else {
            r.effectsOverBudget.insert(index);
            engine_->note(objectLabel(*r.graph, layer.object) + ": effects left out at " + at +
                          ": buffers over 2048 MB");
            total += image;
        }
    }
}

// Makes the whole scene count as changed in this frame and gives back the images held from earlier
// ones. It does not work out the budget itself, yet shownEffects() reads its result, so budget()
// must already have run for the current size.
void WESceneFrameDriver::reset() {
    auto& r = record();
    r.resetAt = r.frameNumber;
    std::fill(r.changedAt.begin(), r.changedAt.end(), r.frameNumber);
    // Goes through dropKept() so that keptBytes falls along with the images.
    for (std::size_t layer = 0; layer < r.kept.size(); ++layer) dropKept(static_cast<std::int64_t>(layer));
    releaseTexture(r.glow);
    r.glow = nullptr;
    r.glowDrawnAt.reset();
    r.sceneDrawnAt.reset();
    dropStillRun();
    // Taken afresh for each layer. effectsAt needs no update, since plan() starts a layer's
    // content no earlier than resetAt.
    r.showing.assign(r.layers.size(), {});
    r.keepsBuffers.assign(r.layers.size(), false);
    for (std::size_t i = 0; i < r.layers.size(); ++i) {
        r.showing[i] = shownEffects(static_cast<std::int64_t>(i));
        r.keepsBuffers[i] = keepsBuffersOf(static_cast<std::int64_t>(i), r.showing[i]);
    }
    r.visibilityFlipped = false;
    r.effectsChanged = false;
}

// Brings the effect lists up to date after a visibility change without a full reset: only a layer
// whose list differs loses its kept image.
void WESceneFrameDriver::restructure(const WESceneFrameSize& output) {
    auto& r = record();
    budget(output);
    for (std::size_t i = 0; i < r.layers.size(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        std::vector<std::int64_t> shown = shownEffects(index);
        // The persistent buffers of effects no longer shown, and of layers no longer drawn,
        // go back now, not when the target is next remade.
        const bool drawn = !r.layers[i].broken && !r.overBudget.contains(index) &&
                           (visible(r.layers[i].object) || r.layers[i].referenced);
        // Entries are keyed by buffer index. One survives only if its layer is drawn and its index
        // lies in the range of an effect still shown.
        if (auto buffers = r.keptBuffers.find(index); buffers != r.keptBuffers.end()) {
            std::erase_if(buffers->second, [&](const auto& entry) {
                if (!drawn) return true;
                for (const std::int64_t e : shown) {
                    const auto& effect = r.layers[i].effects[static_cast<std::size_t>(e)];
                    if (entry.first >= effect.firstBuffer && entry.first < effect.endBuffer) return false;
                }
                return true;
            });
            if (buffers->second.empty()) r.keptBuffers.erase(buffers);
        }
        // An equal list leaves the layer's image and its effectsAt untouched, so the image stays
        // reusable.
        if (shown == r.showing[i]) continue;
        // Has to come before the list is moved into `showing` on the next line.
        r.keepsBuffers[i] = keepsBuffersOf(index, shown);
        r.showing[i] = std::move(shown);
        r.effectsAt[i] = r.frameNumber;
        dropKept(index);
    }
    const auto found = engine_->dependencies();
    r.timeOtherwise = found.time;
    r.dependsOnPointer = found.pointer;
    r.visibilityFlipped = false;
    r.effectsChanged = false;
}

// Finds the frame in which the given steps last changed, never earlier than `start`, and on the
// way records contentAt and plannedAt for the layers it meets. It calls itself for a layer's
// members. With `stepChanges`, each top-level step also gets its own latest change, or 0 if it
// contributed none.
std::int64_t WESceneFrameDriver::plan(const std::vector<WESceneStep>& steps, std::int64_t start,
                                      std::vector<std::int64_t>* stepChanges) {
    auto& r = record();
    std::int64_t latest = start;
    // The latest change of the step at hand alone, beside the running latest of the steps so far.
    std::int64_t own = 0;
    const auto raise = [&](std::int64_t at) {
        latest = std::max(latest, at);
        own = std::max(own, at);
    };
    // An id without an entry reads as 0, before any real frame, so it never raises the result.
    const auto changed = [&](std::int64_t id) {
        return id >= 0 && static_cast<std::size_t>(id) < r.changedAt.size() ? r.changedAt[static_cast<std::size_t>(id)]
                                                                            : 0;
    };
    // Called whether or not the object is visible: hiding something changes the picture too,
    // though the object itself no longer contributes. It counts only in the frame of the flip.
    const auto flippedNow = [&](std::int64_t object) {
        if (object >= 0 && static_cast<std::size_t>(object) < r.visibilityAt.size() &&
            r.visibilityAt[static_cast<std::size_t>(object)] == r.frameNumber)
            raise(r.frameNumber);
    };
    const auto textDraw = [&](const WESceneTextObject& text) -> const WESceneDraw& {
        return text.rgba && text.colorDraw ? *text.colorDraw : text.draw;
    };
    if (stepChanges) stepChanges->clear();
    for (const WESceneStep& step : steps) {
        own = 0;
        if (const auto* draw = std::get_if<WESceneDraw>(&step)) {
            if (visible(draw->object)) raise(changed(draw->id));
            flippedNow(draw->object);
        } else if (const auto* particles = std::get_if<WESceneParticlesStep>(&step)) {
            const auto& system = *r.particles[static_cast<std::size_t>(particles->system)];
            if (visible(system.object)) {
                for (const auto& group : system.groups) raise(changed(group.draw.id));
            }
            flippedNow(system.object);
        } else if (const auto* textStep = std::get_if<WESceneTextStep>(&step)) {
            const auto& text = *r.texts[static_cast<std::size_t>(textStep->text)];
            if (visible(text.object)) raise(changed(textDraw(text).id));
            flippedNow(text.object);
        } else if (const auto* layerStep = std::get_if<WESceneLayerStep>(&step)) {
            const std::int64_t m = layerStep->layer;
            const auto index = static_cast<std::size_t>(m);
            const WESceneLayer& layer = r.layers[index];
            flippedNow(layer.object);
            const bool shown = visible(layer.object);
            const auto text = r.textOfObject.find(layer.object);
            const WESceneTextObject* textObject =
                text != r.textOfObject.end() ? r.texts[static_cast<std::size_t>(text->second)].get() : nullptr;
            // Comes before the check below, which passes over a text that has no texture yet.
            if (textObject && shown) raise(changed(layer.composite.id));
            // A layer passed over here keeps its old plannedAt, so reusable() refuses it and a
            // layer reading it counts as changed.
            if (!(layer.broken || r.overBudget.contains(m) || (textObject && !textObject->texture) ||
                  (!shown && !layer.referenced))) {
                std::int64_t w = r.resetAt;
                if (textObject) {
                    w = std::max(w, changed(textDraw(*textObject).id));
                } else if (layer.base) {
                    w = std::max(w, changed(layer.base->id));
                }
                if (index < r.effectsAt.size()) w = std::max(w, r.effectsAt[index]);
                // A layer whose offscreen drawing reads the frame buffer also depends on the steps
                // drawn before it, so its members start from the running latest and not just from
                // the layer's own changes.
                std::int64_t c = plan(layer.members, r.offscreenReadsFrameBuffer[index] ? std::max(w, latest) : w);
                // With persistent buffers or a held reference the content counts as new each
                // frame, so its image is not kept.
                if (r.keepsBuffers[index] || r.holdsReferenced[index]) c = r.frameNumber;
                for (const std::int64_t e : r.showing[index]) {
                    for (const auto& pass : layer.effects[static_cast<std::size_t>(e)].passes) {
                        if (!pass.draw) continue;
                        c = std::max(c, changed(pass.draw->id));
                        for (const auto& slot : pass.draw->slots) {
                            if (slot.source != WESceneDraw::Slot::Source::layer) continue;
                            const auto read = r.layerOfObject.find(slot.payload);
                            if (read == r.layerOfObject.end()) continue;
                            const auto k = static_cast<std::size_t>(read->second);
                            // A layer already planned in this frame lends its content's frame. One
                            // planned later has no current answer, so the reader counts as changed
                            // now: in frame 3 it gets 3 even if the other last changed in frame 1.
                            c = std::max(c, r.plannedAt[k] == r.frameNumber ? r.contentAt[k] : r.frameNumber);
                        }
                    }
                }
                // The composite's own change is left out: it alters how the layer is laid into the
                // scene, not its image, so the kept image remains usable.
                r.contentAt[index] = c;
                r.plannedAt[index] = r.frameNumber;
                // A hidden layer that others reference is planned for their sake but does not
                // change the picture by itself.
                if (shown) raise(std::max(c, changed(layer.composite.id)));
            }
        }
        if (stepChanges) stepChanges->push_back(own);
    }
    return latest;
}

// Only valid after plan() has run for this frame, as contentAt may be stale otherwise. The image
// must be no older than the content's last change.
bool WESceneFrameDriver::reusable(std::int64_t layer) const {
    const auto& r = engine_->record();
    const auto i = static_cast<std::size_t>(layer);
    return i < r.kept.size() && r.kept[i] && r.plannedAt[i] == r.frameNumber && r.keptAt[i] >= r.contentAt[i];
}

void WESceneFrameDriver::dropKept(std::int64_t layer) {
    auto& r = record();
    const auto i = static_cast<std::size_t>(layer);
    if (i >= r.kept.size() || !r.kept[i]) return;
    // Must be read before the texture is released and cleared, and mirrors what keep() added.
    r.keptBytes -= static_cast<std::int64_t>(r.kept[i]->allocatedSize());
    releaseTexture(r.kept[i]);
    r.kept[i] = nullptr;
}

// Takes an image only if it seems worth the memory and fits within maxKeptBytes; a false result
// leaves the record as it was.
bool WESceneFrameDriver::keep(std::int64_t layer, const std::shared_ptr<platform::gpu::Texture>& image) {
    auto& r = record();
    const auto i = static_cast<std::size_t>(layer);
    if (!image || i >= r.kept.size()) return false;
    const auto bytes = static_cast<std::int64_t>(image->allocatedSize());
    // The content must have rested for a whole frame: changed in frame 1, it is refused in frame 2
    // (1 < 1 fails) and accepted in frame 3 (1 < 2). Something that changes every frame never gets
    // in.
    if (!(r.contentAt[i] < r.frameNumber - 1) || r.keptBytes + bytes > r.maxKeptBytes) return false;
    r.kept[i] = image;
    r.keptAt[i] = r.frameNumber;
    r.keptBytes += bytes;
    return true;
}

}  // namespace vorlith
