// The steps that bring a built scene to life and recompute what depends on everything
// else: puppet poses, particle starts, texts ahead of the first frame, what the picture
// depends on, and the sounds' states.

#include "scene/engine/WESceneEngineCore.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

// Limits for one prepareTexts pass. Work is glyph count plus one, so a text without glyphs still
// costs something. The pixel limit equals one bitmap of 2048 by 2048.
constexpr std::int64_t maxPreparedWork = 32767;
constexpr std::int64_t maxPreparedPixels = 4194304;
constexpr std::int64_t maxPreparedBytes = 134217728;
constexpr double maxSoundStarts = 1000000000;

}  // namespace

// Answers from stored state and the script host without walking the scene; a ticking host suffices
// by itself.
bool WESceneEngineCore::dependsOnTime() const {
    if (r_.timeOtherwise) return true;
    return r_.scripts != nullptr && r_.scripts->ticking;
}

bool WESceneEngineCore::scriptsTick() const { return r_.scripts != nullptr && r_.scripts->ticking; }

bool WESceneEngineCore::scriptsRun() const {
    return r_.scripts != nullptr && !r_.scripts->isOff && !r_.scripts->released;
}

std::int64_t WESceneEngineCore::scriptMemory() const { return r_.scripts ? r_.scripts->memory : 0; }

// An index past the end of the states counts as hidden, so callers need no check against the size.
bool WESceneEngineCore::objectVisible(std::int64_t object) const {
    if (object < 0) return true;  // a draw of no object shows with the scene
    const auto index = static_cast<std::size_t>(object);
    return index < r_.states.size() && r_.states[index].visible;
}

// A hidden object still shows its video when its layer is marked referenced. The check for a
// negative object matters: objectVisible would answer true for it, and a draw of no object would
// count as showing the video.
bool WESceneEngineCore::videoShows(std::int64_t video) const {
    for (const std::int64_t id : r_.videoDraws[static_cast<std::size_t>(video)]) {
        const std::int64_t object = r_.draws[static_cast<std::size_t>(id)].object;
        if (object >= 0 && objectVisible(object)) return true;
        const auto layer = r_.layerOfObject.find(object);
        if (layer != r_.layerOfObject.end() && r_.layers[static_cast<std::size_t>(layer->second)].referenced)
            return true;
    }
    return false;
}

// posesShow can rule a puppet out before visibility is asked. After that the condition matches the
// one under which posePuppets poses it, so the two must change together.
bool WESceneEngineCore::puppetShows(std::int64_t puppet) const {
    const auto index = static_cast<std::size_t>(puppet);
    if (!r_.posesShow[index]) return false;
    const std::int64_t object = r_.puppets[index]->object;
    if (objectVisible(object)) return true;
    const auto layer = r_.layerOfObject.find(object);
    return layer != r_.layerOfObject.end() && r_.layers[static_cast<std::size_t>(layer->second)].referenced;
}

// Tells whether what a playhead drives can be seen. A timeline slot without an object answers
// false, while a sheet draw without an object answers true through objectVisible. Slots of
// constants are handled by dependencies before it asks here.
bool WESceneEngineCore::headShows(std::int64_t head) const {
    const auto& target = r_.scriptLayout.targets[static_cast<std::size_t>(head)];
    switch (target.kind) {
        case WESceneScriptLayout::Target::Kind::timeline: {
            const std::int64_t object = r_.live.slots[static_cast<std::size_t>(target.slot)].object;
            return object >= 0 && objectVisible(object);
        }
        case WESceneScriptLayout::Target::Kind::sheet:
            return std::any_of(target.draws.begin(), target.draws.end(), [&](std::int64_t id) {
                return objectVisible(r_.draws[static_cast<std::size_t>(id)].object);
            });
        case WESceneScriptLayout::Target::Kind::video: return videoShows(target.index);
        case WESceneScriptLayout::Target::Kind::puppet: return puppetShows(target.index);
    }
    return false;
}

// A visible system without a simulation counts as live.
bool WESceneEngineCore::particlesLive() const {
    return std::any_of(r_.particles.begin(), r_.particles.end(), [&](const auto& system) {
        return objectVisible(system->object) && (!system->simulation || system->simulation->isLive());
    });
}

bool WESceneEngineCore::showsCovers() const {
    return std::any_of(r_.draws.begin(), r_.draws.end(), [](const WESceneDraw& draw) {
        return std::any_of(draw.slots.begin(), draw.slots.end(),
                           [](const WESceneDraw::Slot& slot) { return slot.cover; });
    });
}

// Works in two passes because the second reads the bone matrices the first has written: puppets
// are posed for this time, then attached objects are placed. Returns the attached objects whose
// world matrix changed; posing a puppet does not by itself add its object.
std::set<std::int64_t> WESceneEngineCore::posePuppets(double time) {
    for (std::size_t i = 0; i < r_.puppets.size(); ++i) {
        if (!r_.posesShow[i]) continue;
        const std::int64_t object = r_.puppets[i]->object;
        const auto layer = r_.layerOfObject.find(object);
        const bool referenced =
            layer != r_.layerOfObject.end() && r_.layers[static_cast<std::size_t>(layer->second)].referenced;
        if (!objectVisible(object) && !referenced) continue;
        const LayerInputs inputs = services_.layerInputs(*this, static_cast<std::int64_t>(i), time);
        services_.pose(*r_.puppets[i], inputs.positions, inputs.weights);
        // The flag is raised on a change and not lowered here, so a flip by one puppet survives
        // the rest of the loop.
        if (inputs.moving != r_.puppetsMoving[i]) {
            r_.puppetsMoving[i] = inputs.moving;
            r_.playingFlipped = true;
        }
    }

    std::set<std::int64_t> moved;
    // The order must put an object after the one it hangs from: the front of its chain gives the
    // world matrix it builds on, and that matrix may have changed earlier in this loop.
    for (const std::int64_t attached : r_.attachedOrder) {
        const auto& chain = r_.graph->ancestors[static_cast<std::size_t>(attached)];
        if (!chain || chain->empty()) continue;
        WESceneMatrix matrix = r_.states[static_cast<std::size_t>(chain->front())].world;
        if (const auto found = r_.attachments.find(attached); found != r_.attachments.end()) {
            const WEScenePuppet& puppet = *r_.puppets[static_cast<std::size_t>(found->second.puppet)];
            const auto pointIndex = static_cast<std::size_t>(found->second.point);
            // Without a skeleton, or with a point or bone out of range, the object simply follows
            // its parent. A negative index becomes a huge unsigned number in the cast and fails
            // the same comparison.
            if (puppet.skeleton && pointIndex < puppet.skeleton->attachments.size()) {
                const auto& point = puppet.skeleton->attachments[pointIndex];
                const auto bone = static_cast<std::size_t>(point.bone);
                // Parent, bone, point on the bone, and last the object's own local matrix. With
                // the parent at the origin, the bone at x = 2, an offset of 5 in y and a local x
                // of 1, the object lands at (3, 5).
                if (bone < puppet.world.size()) matrix = matrix * puppet.world[bone] * point.offset;
            }
        }
        auto& state = r_.states[static_cast<std::size_t>(attached)];
        const WESceneMatrix world = matrix * state.local;
        if (world != state.world) {
            state.world = world;
            moved.insert(attached);
        }
    }
    return moved;
}

// Builds one system's simulation and warms it. If none comes back, the system stays without one,
// which particlesLive takes as live while its object is visible.
void WESceneEngineCore::start(std::int64_t index, const std::function<bool()>& shouldContinue) {
    WESceneParticleSystem& system = *r_.particles[static_cast<std::size_t>(index)];
    // The seed depends on the base and the object alone, so starting a system again uses the same
    // seed.
    const std::uint64_t seed = particleSeedBase + static_cast<std::uint64_t>(system.object);
    const WEParticleTemplate empty;
    system.simulation = services_.makeSimulation(system.particleTemplate ? *system.particleTemplate : empty, seed,
                                                 system.overrides, r_.particleBudget, 0);
    if (!system.simulation) return;
    // This comes before warm, which would otherwise run without the controls started.
    services_.startControls(*this, index, system.simulation);
    WESceneParticleRun::Inputs inputs;
    inputs.dt = 0;
    inputs.frame = r_.frameNumber;
    inputs.bands = r_.spectrumBands;
    system.simulation->warm(inputs, shouldContinue);
}

// Lays out visible texts in order and rasters those that fit. Cancelling or spending the work
// budget ends the pass; texts already prepared keep their uploads.
void WESceneEngineCore::prepareTexts(const std::function<bool()>& shouldContinue) {
    std::int64_t work = 0, pixels = 0, bytes = 0;
    for (const auto& text : r_.texts) {
        if (!objectVisible(text->object)) continue;
        // Tested before a text is laid out, so the text that crosses the limit is still finished.
        // With 32766 glyphs each, the first brings work to 32767, which is not above the limit,
        // the second to 65534, and the third is not laid out.
        if (!shouldContinue() || work > maxPreparedWork) return;
        services_.layOut(*this, *text);
        work += text->layout.glyphCount + 1;
        const auto [width, height] = text->layout.bitmapSize;
        const std::int64_t area = width * height;
        const std::int64_t size = WESceneTextures::byteCount(
            text->layout.hasColorGlyphs ? platform::gpu::PixelFormat::rgba8Unorm : platform::gpu::PixelFormat::r8Unorm,
            width, height, 1);
        // A skipped text adds nothing to pixels or bytes, so a smaller one after it can still fit:
        // 2049 by 2049 is 4198401 pixels and is passed over, 100 by 100 then goes through. Its
        // glyphs stay counted in work.
        if (text->layout.isEmpty || pixels + area > maxPreparedPixels || bytes + size > maxPreparedBytes) continue;
        bytes += size;
        const auto& color = r_.states[static_cast<std::size_t>(text->object)].color;
        WESceneTextUpload upload = services_.raster(text->layout, color);
        if (upload.bytes.empty()) {
            text->upload.reset();
        } else {
            upload.size = {width, height};
            text->upload = std::move(upload);
        }
        pixels += area;
    }
}

// When scripts apply, the first live slot with the role of this layer's effect decides, and the
// record is not read. Otherwise the record decides; a null value, or one that gives no boolean,
// means shown.
bool WESceneEngineCore::effectShows(std::int64_t layer, std::int64_t effect, const WESceneEffect& record) const {
    if (r_.graph->scriptsApply) {
        const auto& roles = r_.scriptLayout.roles;
        for (std::size_t slot = 0; slot < roles.size(); ++slot) {
            const auto& role = roles[slot];
            if (role.kind == WESceneScriptLayout::Role::Kind::effect && role.first == layer && role.second == effect &&
                slot < r_.live.numbers.size()) {
                return r_.live.numbers[slot][0] != 0;
            }
        }
    }
    if (record.visible.is_null()) return true;
    return r_.values.boolean(&record.visible).value_or(true);
}

// Adds one draw's needs to found and the live slots of its constants to slots. Flags are raised
// and never lowered, so the order of visits does not matter. A draw that is not planned, or whose
// id is out of range, gets its layout from its program and skips the per-draw tables.
void WESceneEngineCore::visit(const WESceneDraw& draw, bool planned, Dependence& found,
                              std::set<std::int64_t>& slots) const {
    if (!draw.pipeline) return;
    const bool known = planned && draw.id >= 0 && static_cast<std::size_t>(draw.id) < r_.layouts.size();
    const WESceneUniforms::Layout own = known ? WESceneUniforms::Layout() : WESceneUniforms::Layout(draw.program.get());
    const WESceneUniforms::Layout& layout = known ? r_.layouts[static_cast<std::size_t>(draw.id)] : own;
    const auto id = static_cast<std::size_t>(draw.id);
    if (layout.time || layout.frametime) found.time = true;
    if (known && !r_.constantTimelines[id].empty()) found.time = true;
    if (draw.sheet && draw.sheet->frames.size() >= 2) {
        bool driven = false, plays = false;
        const auto& targets = r_.scriptLayout.targets;
        for (std::size_t h = 0; h < targets.size(); ++h) {
            if (targets[h].kind != WESceneScriptLayout::Target::Kind::sheet) continue;
            if (std::find(targets[h].draws.begin(), targets[h].draws.end(), draw.id) == targets[h].draws.end())
                continue;
            driven = true;
            plays = plays || r_.scriptLayout.heads[h].playing;
        }
        // A sheet that no head drives plays by itself and needs time. A driven one needs it while
        // at least one of its heads is playing.
        if (!driven || plays) found.time = true;
    }
    if (known) {
        if (const auto videos = r_.videosOfDraw.find(draw.id); videos != r_.videosOfDraw.end()) {
            for (const std::int64_t video : videos->second) {
                if (r_.videosPlaying[static_cast<std::size_t>(video)]) found.time = true;
            }
        }
        // A constant's slot is just noted; dependencies later checks whether a playing head drives
        // it.
        for (const ConstantSlot& constant : r_.constantSlots[id]) slots.insert(constant.live);
    }
    if (layout.pointer || layout.pointerLast || layout.pointerState || (layout.parallax && r_.camera.parallax)) {
        found.pointer = true;
    }
}

// Visits the draws that show. pending and openLayers grow and shrink together, with -1 standing
// for the outermost list, which belongs to no layer.
void WESceneEngineCore::walk(const std::vector<WESceneStep>& steps, Dependence& found,
                             std::set<std::int64_t>& slots) const {
    // Layers nest through their members; walked with a stack, a layer open on it not again.
    std::vector<std::pair<const std::vector<WESceneStep>*, std::size_t>> pending = {{&steps, 0}};
    std::vector<std::int64_t> openLayers = {-1};
    std::vector<bool> open(r_.layers.size(), false);
    while (!pending.empty()) {
        auto& [list, at] = pending.back();
        if (at >= list->size()) {
            // Closing the layer lets a later step walk it again; what is barred is a layer inside
            // itself, which would never end.
            if (openLayers.back() >= 0) open[static_cast<std::size_t>(openLayers.back())] = false;
            pending.pop_back();
            openLayers.pop_back();
            continue;
        }
        // The position advances before a layer's members are pushed, because emplace_back may move
        // the stack's storage and leave list and at dangling. step refers into the step list
        // itself and stays valid.
        const WESceneStep& step = (*list)[at++];
        if (const auto* draw = std::get_if<WESceneDraw>(&step)) {
            if (objectVisible(draw->object)) visit(*draw, true, found, slots);
        } else if (const auto* member = std::get_if<WESceneLayerStep>(&step)) {
            const auto index = static_cast<std::size_t>(member->layer);
            const WESceneLayer& layer = r_.layers[index];
            if (layer.broken || open[index] || !(objectVisible(layer.object) || layer.referenced)) continue;
            if (layer.base) visit(*layer.base, true, found, slots);
            visit(layer.composite, true, found, slots);
            for (std::size_t e = 0; e < layer.effects.size(); ++e) {
                const WESceneEffect& effect = layer.effects[e];
                if (!effectShows(member->layer, static_cast<std::int64_t>(e), effect)) continue;
                // A persistent buffer of a shown effect counts as needing time even if no pass
                // reads it. The range is cut to the buffers that exist.
                for (std::int64_t b = std::max<std::int64_t>(0, effect.firstBuffer);
                     b < effect.endBuffer && static_cast<std::size_t>(b) < layer.buffers.size(); ++b) {
                    if (layer.buffers[static_cast<std::size_t>(b)].persistent) found.time = true;
                }
                for (const WESceneEffect::Pass& pass : effect.passes) {
                    if (pass.draw) visit(*pass.draw, true, found, slots);
                }
            }
            open[index] = true;
            pending.emplace_back(&layer.members, 0);
            openLayers.push_back(member->layer);
        } else if (const auto* particles = std::get_if<WESceneParticlesStep>(&step)) {
            const auto& system = *r_.particles[static_cast<std::size_t>(particles->system)];
            if (!objectVisible(system.object)) continue;
            for (const auto& group : system.groups) visit(group.draw, true, found, slots);
            if (system.followsPointer) found.pointer = true;
        } else if (const auto* text = std::get_if<WESceneTextStep>(&step)) {
            const auto& object = *r_.texts[static_cast<std::size_t>(text->text)];
            if (!objectVisible(object.object)) continue;
            visit(object.layout.hasColorGlyphs && object.colorDraw ? *object.colorDraw : object.draw, true, found,
                  slots);
        }
    }
}

// Gathers whether the picture depends on time or pointer, and stores the time part without
// particles. walk must come before the loop over the heads, which looks up the slots it collected.
WESceneEngineCore::Dependence WESceneEngineCore::dependencies() {
    const WESceneGraph& graph = *r_.graph;
    Dependence found;
    // Timelines count outright when no scripts apply; otherwise the loop over the heads judges
    // them one by one.
    found.time =
        (!graph.scriptsApply && !graph.timelines.empty()) || r_.camera.shake.has_value() || !graph.general.clearEnabled;
    found.pointer = r_.camera.parallax.has_value();
    std::set<std::int64_t> slots;

    walk(r_.steps, found, slots);
    if (r_.bloomOn) {
        for (const WESceneDraw& draw : r_.bloomPasses) visit(draw, false, found, slots);
    }

    const auto& layout = r_.scriptLayout;
    for (std::size_t h = 0; h < layout.heads.size() && h < layout.targets.size(); ++h) {
        const auto& target = layout.targets[h];
        if (!layout.heads[h].playing || target.kind != WESceneScriptLayout::Target::Kind::timeline) continue;
        const auto slot = static_cast<std::size_t>(target.slot);
        // A head driving a constant counts if a visited draw uses that slot. Other slots go
        // through headShows.
        if (slot < layout.roles.size() && layout.roles[slot].kind == WESceneScriptLayout::Role::Kind::constant) {
            if (slots.contains(target.slot)) found.time = true;
        } else if (headShows(static_cast<std::int64_t>(h))) {
            found.time = true;
        }
    }

    if (r_.scriptsReadPointer || !r_.interaction.hooked.empty()) found.pointer = true;

    for (std::size_t i = 0; i < r_.puppets.size(); ++i) {
        if (r_.puppetsMoving[i] && puppetShows(static_cast<std::int64_t>(i))) {
            r_.dependsOnTimeOtherwise = true;
            return {true, found.pointer};
        }
    }
    r_.dependsOnTimeOtherwise = found.time;
    // Particles enter the answer but not the stored flag: with nothing but live particles the
    // result says time while the flag is false.
    return {found.time || particlesLive(), found.pointer};
}

// Without script slots, playback and starts keep their values and the volume comes from
// soundVolume. With slots, the live numbers decide these three.
void WESceneEngineCore::refreshSounds() {
    for (std::size_t i = 0; i < r_.sounds.size(); ++i) {
        const WESceneSound& sound = r_.sounds[i];
        WESceneSound::State& state = r_.soundStates[i];
        state.shows = objectVisible(sound.object);
        const auto slots = r_.scriptLayout.soundSlots.find(static_cast<std::int64_t>(i));
        if (slots == r_.scriptLayout.soundSlots.end()) {
            state.volume = soundVolume(sound);
            continue;
        }
        const auto& playback = r_.live.numbers[static_cast<std::size_t>(slots->second.first)];
        const auto& volume = r_.live.numbers[static_cast<std::size_t>(slots->second.second)];
        // The match is exact: 1.5 is neither 1 nor 2 and gives stopped, and so does NaN.
        state.playback = playback[0] == 1   ? WESceneSound::Playback::playing
                         : playback[0] == 2 ? WESceneSound::Playback::paused
                                            : WESceneSound::Playback::stopped;
        // Clamped before the cast, since converting a double that the integer cannot hold is
        // undefined: 3.9 gives 3, -3 gives 0 and 2e9 gives 1000000000. NaN would pass through the
        // clamp, so it is sorted out first.
        state.starts = std::isfinite(playback[1])
                           ? static_cast<std::int64_t>(std::trunc(std::clamp(playback[1], 0.0, maxSoundStarts)))
                           : 0;
        state.volume = std::isfinite(volume[0]) ? static_cast<float>(std::clamp(volume[0], 0.0, 1.0)) : 1.0f;
    }
}

}  // namespace vorlith
