// The tables the load derives from the graph, the built plan and the scripts, so that the
// frame loop and the live state never search for them.

#include "scene/engine/WESceneEngineCore.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

// Matches by prefix, so a uniform counts whatever follows that beginning, and one match is enough.
bool readsAudio(const WESceneDraw& draw) {
    for (const std::string& name : draw.uniformNames()) {
        if (name.starts_with("g_AudioSpectrum")) return true;
    }
    return false;
}

// Looks at where each slot takes its texture from, so one slot fed by the frame buffer is enough.
bool readsFrameBuffer(const WESceneDraw& draw) {
    return std::any_of(draw.slots.begin(), draw.slots.end(), [](const WESceneDraw::Slot& slot) {
        return slot.source == WESceneDraw::Slot::Source::frameBuffer;
    });
}

}  // namespace

// Counts what the plan can really draw and notes whether any of it listens to audio. A draw or
// text counts if it has a pipeline, a layer if it is not broken, and a particle system if at least
// one group has a pipeline. A layer's members are counted in addition to the layer itself.
WESceneEngineCore::Contents WESceneEngineCore::contents(
    const std::vector<WESceneStep>& steps, const std::vector<WESceneLayer>& layers,
    const std::vector<WESceneDraw>& draws, const std::vector<std::shared_ptr<WESceneParticleSystem>>& particles,
    const std::vector<std::shared_ptr<WESceneTextObject>>& texts) {
    // The pipeline is looked up in the draw table by id, not on the draw held by the step. A
    // negative id or one past the table counts as having none.
    const auto hasPipeline = [&](const WESceneDraw& draw) {
        return draw.id >= 0 && static_cast<std::size_t>(draw.id) < draws.size() &&
               draws[static_cast<std::size_t>(draw.id)].pipeline != nullptr;
    };
    const auto audible = [&](const WESceneDraw& draw) { return hasPipeline(draw) && readsAudio(draw); };

    Contents result;
    // Layers nest through their members; an explicit stack keeps deep plans off the call stack.
    // A layer open on the stack is not entered again, so a plan that nests a layer inside
    // itself cannot loop.
    std::vector<const std::vector<WESceneStep>*> pending = {&steps};
    // This vector and the next run parallel to the pending lists and must be pushed and popped
    // with them: one holds the next step to read, the other the layer being read, with -1 for the
    // top list.
    std::vector<std::size_t> positions = {0};
    std::vector<std::int64_t> openLayers = {-1};
    std::vector<bool> open(layers.size(), false);
    while (!pending.empty()) {
        const auto& list = *pending.back();
        std::size_t& at = positions.back();
        if (at >= list.size()) {
            // Leaving a layer closes it again, so the same layer used later in the plan is counted
            // a second time; only nesting inside itself is blocked.
            if (openLayers.back() >= 0) open[static_cast<std::size_t>(openLayers.back())] = false;
            pending.pop_back();
            positions.pop_back();
            openLayers.pop_back();
            continue;
        }
        // The position advances before the step is handled. Entering a layer pushes onto the
        // positions, which may reallocate them and leave the reference dangling.
        const WESceneStep& step = list[at++];
        if (const auto* draw = std::get_if<WESceneDraw>(&step)) {
            if (hasPipeline(*draw)) {
                ++result.count;
                if (!result.audio) result.audio = readsAudio(*draw);
            }
        } else if (const auto* layerStep = std::get_if<WESceneLayerStep>(&step)) {
            const auto index = static_cast<std::size_t>(layerStep->layer);
            const WESceneLayer& layer = layers[index];
            if (layer.broken || open[index]) continue;
            ++result.count;
            if (!result.audio) {
                // Covers the layer's own draws: composite, base and effect passes. Its members are
                // judged when their list is walked.
                bool audio = audible(layer.composite) || (layer.base && audible(*layer.base));
                for (const WESceneEffect& effect : layer.effects) {
                    for (const WESceneEffect::Pass& pass : effect.passes) {
                        if (!audio && pass.draw) audio = audible(*pass.draw);
                    }
                }
                result.audio = audio;
            }
            open[index] = true;
            pending.push_back(&layer.members);
            positions.push_back(0);
            openLayers.push_back(layerStep->layer);
        } else if (const auto* system = std::get_if<WESceneParticlesStep>(&step)) {
            const auto& particle = *particles[static_cast<std::size_t>(system->system)];
            // A system counts once however many groups it draws, hence the break. Its audio use
            // matters only if some group has a pipeline.
            for (const auto& group : particle.groups) {
                if (!hasPipeline(group.draw)) continue;
                ++result.count;
                if (particle.usesAudio()) result.audio = true;
                break;
            }
        } else if (const auto* text = std::get_if<WESceneTextStep>(&step)) {
            if (hasPipeline(texts[static_cast<std::size_t>(text->text)]->draw)) ++result.count;
        }
    }
    return result;
}

// Returns a copy of the states in which hidden objects that a script might reveal are marked as
// user-visible. The engine's own states stay as they are, but the builder is changed: it receives
// the indexes of those objects and possibly the request to keep all effects.
std::vector<WESceneGraph::State> WESceneEngineCore::scriptShownStates(const std::vector<ScriptOutput>& outputs,
                                                                      const WESceneScriptBindings& bindings,
                                                                      WESceneDrawBuilder& builder) const {
    std::vector<const WEScriptTransform::Output*> transformed;
    for (const ScriptOutput& output : outputs) {
        if (const auto* ok = std::get_if<WEScriptTransform::Output>(&output)) transformed.push_back(ok);
    }

    // Gathers the strings a script could use as an object's name: its own literals, user values,
    // script properties and combo options. A match may be accidental, which merely marks an object
    // that no script reveals.
    std::set<std::string> names;
    for (const auto* output : transformed) names.insert(output->strings.begin(), output->strings.end());
    for (const auto& [id, value] : r_.values.user) {
        if (value.isString()) names.insert(value.asString());
    }
    for (const WESceneScriptBinding& binding : bindings.bindings) {
        for (const auto& [key, value] : WESceneScriptBindings::scriptProperties(binding, r_.values).first) {
            if (value.is_string()) names.insert(value.get<std::string>());
        }
    }
    // All options are taken, not just the current one, because the user can choose another while
    // the scene runs.
    for (const WEProperty& property : r_.projectProperties) {
        if (const auto* combo = std::get_if<WEProperty::Combo>(&property.kind)) {
            for (const auto& option : combo->options) {
                if (option.value.isString()) names.insert(option.value.asString());
            }
        }
    }

    const auto calls = [&](const char* name) {
        return std::any_of(transformed.begin(), transformed.end(),
                           [&](const WEScriptTransform::Output* output) { return output->calls.contains(name); });
    };
    // With these calls, or with names put together at run time, a script can reach objects that no
    // collected string names. Every object then counts as referenced.
    const bool allScripted =
        calls("enumerateLayers") || calls("getLayerByID") || calls("getLayerCount") ||
        std::any_of(transformed.begin(), transformed.end(),
                    [](const WEScriptTransform::Output* output) { return output->computesLayerNames; });
    if (calls("getEffect")) builder.allEffects = true;

    const WESceneGraph& graph = *r_.graph;
    // An object is referenced by name or by having a script on its own visibility. The empty name
    // is excluded, or one empty string among the names would match every unnamed object.
    const auto referenced = [&](std::int64_t index) {
        if (allScripted) return true;
        const auto& object = graph.objects[static_cast<std::size_t>(index)];
        if (!object.name.empty() && names.contains(object.name)) return true;
        return WESceneGraph::isScripted(sceneMember(object.json, "visible"));
    };

    std::vector<WESceneGraph::State> states = r_.states;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].visible || states[i].userVisibility || !graph.ancestors[i]) continue;
        bool shown = referenced(static_cast<std::int64_t>(i));
        // Being hidden may be due to a group, so a reference to any ancestor is enough: if a
        // script names a group, its hidden children are marked too.
        for (auto ancestor = graph.ancestors[i]->begin(); !shown && ancestor != graph.ancestors[i]->end(); ++ancestor) {
            shown = referenced(*ancestor);
        }
        if (shown) {
            // Only the user flag is raised; the visible flag stays false, so the object still
            // starts hidden.
            states[i].userVisibility = true;
            builder.scriptShown.insert(static_cast<std::int64_t>(i));
        }
    }
    return states;
}

// Resolves attachments first, because which puppets are kept depends on them, then stores the
// puppets, and finally rewrites parents as puppet positions. For example, if object 5 hangs on
// point 1 of object 2, and that puppet is stored at position 0, the entry for 5 becomes {0, 1}.
void WESceneEngineCore::takePuppets(const std::vector<std::shared_ptr<WEScenePuppet>>& built,
                                    std::vector<std::string>& notes) {
    const WESceneGraph& graph = *r_.graph;
    std::map<std::int64_t, const WEScenePuppet*> puppetOf;
    for (const auto& puppet : built) puppetOf[puppet->object] = puppet.get();

    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> attached;  // object → (parent, point)
    for (const auto& object : graph.objects) {
        const auto* attachment = sceneMember(object.json, "attachment");
        if (attachment == nullptr || !attachment->is_string() || attachment->get_ref<const std::string&>().empty()) {
            continue;
        }
        const auto& chain = graph.ancestors[static_cast<std::size_t>(object.index)];
        if (!chain || chain->empty()) continue;
        // Only the first entry of the chain is searched for the named point; ancestors further up
        // are not tried.
        const std::int64_t parent = chain->front();
        const std::string& name = attachment->get_ref<const std::string&>();
        const auto puppet = puppetOf.find(parent);
        if (puppet != puppetOf.end()) {
            if (const auto point = puppet->second->points.find(name); point != puppet->second->points.end()) {
                attached[object.index] = {parent, point->second};
                continue;
            }
        }
        // Reached when the parent has no puppet or its puppet lacks the point. The object is then
        // left out of the attachments and the note says so.
        notes.push_back(WESceneDrawBuilder::label(object) + ": attachment " + name +
                        " not found on its parent, follows the parent");
    }

    std::set<std::int64_t> parents;
    for (const auto& [object, where] : attached) parents.insert(where.first);
    std::map<std::int64_t, std::int64_t> indexOfObject;
    for (const auto& puppet : built) {
        // A puppet with no layers is kept only if something is attached to it. Positions are taken
        // from the stored list, so skipped puppets leave no gaps.
        if (puppet->layers.empty() && !parents.contains(puppet->object)) continue;
        indexOfObject[puppet->object] = static_cast<std::int64_t>(r_.puppets.size());
        r_.puppets.push_back(puppet);
        // Must grow in step with the puppets, one flag for each.
        r_.posesShow.push_back(!puppet->draws.empty() || parents.contains(puppet->object));
    }
    std::set<std::int64_t> attachedObjects;
    for (const auto& [object, where] : attached) {
        // The lookup cannot miss: each recorded parent came from the built puppets, and the filter
        // above keeps every parent.
        r_.attachments[object] = {indexOfObject.at(where.first), where.second};
        attachedObjects.insert(object);
    }
    r_.attachedOrder = attachedOrder(graph, std::move(attachedObjects));
}

// Links videos and draws in both directions, by position in the video list and by draw id. Only
// the per-video table is reset here; the other two are added to.
void WESceneEngineCore::makeVideoTables() {
    r_.videoDraws.assign(r_.videos.size(), {});
    for (const WESceneDraw& draw : r_.draws) {
        for (const WESceneDraw::Slot& slot : draw.slots) {
            if (slot.source != WESceneDraw::Slot::Source::texture || !slot.video) continue;
            const auto found = std::find(r_.videos.begin(), r_.videos.end(), slot.video);
            if (found == r_.videos.end()) continue;
            const auto video = static_cast<std::int64_t>(found - r_.videos.begin());
            r_.videosOfDraw[draw.id].push_back(video);
            r_.videoDraws[static_cast<std::size_t>(video)].push_back(draw.id);
            // The first draw that feeds the object with a video in slot 0 decides the object's
            // video; later draws do not replace it.
            if (slot.index == 0 && draw.feedsObject && !r_.videoOfObject.contains(draw.object)) {
                r_.videoOfObject[draw.object] = video;
            }
        }
    }
}

// Gives one entry per video in table order, so an entry's position is the video's index. A video
// that no object shows still gets an entry, with an empty object list.
std::vector<std::pair<double, std::vector<std::int64_t>>> WESceneEngineCore::videoList() const {
    std::vector<std::pair<double, std::vector<std::int64_t>>> list;
    for (std::size_t i = 0; i < r_.videos.size(); ++i) {
        std::vector<std::int64_t> objects;
        for (const auto& [object, video] : r_.videoOfObject) {
            if (video == static_cast<std::int64_t>(i)) objects.push_back(object);
        }
        list.emplace_back(r_.videos[i]->duration, std::move(objects));
    }
    return list;
}

void WESceneEngineCore::readLabelValues(WESceneFiles& files) {
    // Cleared before reading, so a missing or unreadable project leaves no values from an earlier
    // load.
    r_.labelValues.clear();
    WESceneFiles::Object project;
    try {
        project = files.json("project.json");
    } catch (const WESceneError&) {
        return;
    }
    if (!project) return;
    const auto* general = sceneMember(*project, "general");
    const auto* properties = general != nullptr ? sceneMember(*general, "properties") : nullptr;
    if (properties == nullptr || !properties->is_object()) return;
    for (const WEProperty& property : r_.projectProperties) {
        if (!std::holds_alternative<WEProperty::Label>(property.kind)) continue;
        const auto* entry = sceneMember(*properties, property.id.c_str());
        const auto* value = entry != nullptr ? sceneMember(*entry, "value") : nullptr;
        if (value != nullptr) {
            r_.labelValues[property.id] = *value;
        } else {
            r_.labelValues.erase(property.id);
        }
    }
}

// Builds, for each draw, the constants that scripts set and those that timelines animate, then
// lists the draws that depend on changing input. Names that have no slot in the draw's layout are
// dropped.
void WESceneEngineCore::makeConstantTables() {
    const auto& scripted = r_.scriptLayout.constants;
    const auto timelines = constantTimelines(r_.draws);
    r_.constantSlots.assign(r_.draws.size(), {});
    r_.constantTimelines.assign(r_.draws.size(), {});
    r_.dynamicDraws.clear();
    for (std::size_t i = 0; i < r_.draws.size(); ++i) {
        const auto& slots = r_.layouts[i].slots;
        std::set<std::string> scriptedNames;
        // The script table may be shorter than the draw list; draws past its end have no scripted
        // constants.
        if (!scripted.empty() && i < scripted.size()) {
            for (const auto& [name, live] : scripted[i]) {
                scriptedNames.insert(name);
                if (const auto found = slots.find(name); found != slots.end()) {
                    r_.constantSlots[i].push_back({found->second, live});
                }
            }
        }
        for (const auto& [name, timeline] : timelines[i]) {
            // A script takes precedence over a timeline for the same constant. The name is
            // recorded even when it has no slot, so each constant has at most one writer.
            if (scriptedNames.contains(name)) continue;
            if (const auto found = slots.find(name); found != slots.end()) {
                r_.constantTimelines[i].push_back({found->second, timeline});
            }
        }
        const auto& layout = r_.layouts[i];
        // Reads both tables for this draw, so it has to come after they are filled. A single
        // changing input, such as time, pointer, audio, a timeline or a script, makes the draw
        // dynamic.
        const bool dynamic = layout.time || layout.frametime || layout.pointer || layout.pointerLast ||
                             layout.pointerState || layout.parallax || !layout.audio.empty() ||
                             !r_.constantTimelines[i].empty() || r_.draws[i].sheet || !r_.constantSlots[i].empty();
        if (dynamic) r_.dynamicDraws.push_back(static_cast<std::int64_t>(i));
    }
}

// Keeps two answers per layer: one for its base and effect passes together, one for its composite.
// Members are not looked into, so a layer whose member reads the frame buffer is not flagged for
// that.
void WESceneEngineCore::makeFrameBufferReaders() {
    r_.offscreenReadsFrameBuffer.assign(r_.layers.size(), false);
    r_.compositeReadsFrameBuffer.assign(r_.layers.size(), false);
    for (std::size_t i = 0; i < r_.layers.size(); ++i) {
        const WESceneLayer& layer = r_.layers[i];
        bool offscreen = layer.base && readsFrameBuffer(*layer.base);
        for (const WESceneEffect& effect : layer.effects) {
            for (const WESceneEffect::Pass& pass : effect.passes)
                offscreen = offscreen || (pass.draw && readsFrameBuffer(*pass.draw));
        }
        r_.offscreenReadsFrameBuffer[i] = offscreen;
        r_.compositeReadsFrameBuffer[i] = readsFrameBuffer(layer.composite);
    }
}

float WESceneEngineCore::soundVolume(const WESceneSound& sound) const {
    const auto& object = r_.graph->objects[static_cast<std::size_t>(sound.object)];
    const auto numbers = WESceneValues::numbers(r_.values.resolve(sceneMember(object.json, "volume")));
    // A missing, non-numeric or infinite volume plays at full. The finite test comes before the
    // clamp, which would let NaN through.
    if (!numbers || !std::isfinite(numbers->front())) return 1;
    // Only the first number counts: 1.5 becomes 1 and -0.2 becomes 0.
    return static_cast<float>(std::clamp(numbers->front(), 0.0, 1.0));
}

// States come out in the order of the sounds, so both lists share an index. The start count is 1
// for a sound that plays at once and 0 for a silent one.
std::vector<WESceneSound::State> WESceneEngineCore::initialSoundStates() const {
    std::vector<WESceneSound::State> states;
    for (const WESceneSound& sound : r_.sounds) {
        WESceneSound::State state;
        state.playback = sound.startsSilent ? WESceneSound::Playback::stopped : WESceneSound::Playback::playing;
        state.starts = sound.startsSilent ? 0 : 1;
        state.volume = soundVolume(sound);
        // Visibility is stored apart from playback, so a sound on a hidden object can be marked as
        // playing and not showing at the same time.
        state.shows = r_.states[static_cast<std::size_t>(sound.object)].visible;
        states.push_back(state);
    }
    return states;
}

// Moves the notes ending in this suffix out of the diagnostics into the media feed's hidden list,
// keeping their order. The match is on the exact text, so the wording must agree with whatever
// writes the notes.
void WESceneEngineCore::hideMediaNotes() {
    static constexpr std::string_view suffix = " (the media information is off)";
    auto& lines = r_.diagnostics;
    for (const std::string& line : lines) {
        // Copied in a pass of its own, because the erase below destroys the lines.
        if (line.ends_with(suffix)) r_.mediaFeed.hidden.push_back(line);
    }
    std::erase_if(lines, [](const std::string& line) { return line.ends_with(suffix); });
}

}  // namespace vorlith
