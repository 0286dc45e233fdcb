// Building the layers scripts make: with the load's draw builder, right after the scripts
// ran, within a wall-time, shader and texture budget per call once the scene has loaded.
// What is built joins the engine's tables as the scene's own draws did at load.

#include "scene/engine/WESceneEngineCore.h"
#include "scene/load/WESceneFiles.h"
#include "scene/resources/WESceneTextures.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>
#include <sstream>
#include <thread>

namespace vorlith {

namespace {

// Scripts may add at most this much texture memory, however large the budget.
constexpr std::int64_t maxCreatedTextureBytes = 268435456;

// Set against the wall clock, this tells how long the thread waited. If the clock cannot be read,
// both readings are 0 and the whole wall time counts as waiting.
std::int64_t threadCPUNanoseconds() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The steady clock never runs backwards, so a difference of two readings is never negative.
std::int64_t wallNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The shortest decimal of a width, always with a fraction: 256.0, 12.5.
std::string widthText(double value) {
    char buffer[64];
    // The shortest form of a double fits easily in 64 characters, so the error code is not looked
    // at.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    // "256" gets ".0"; "12.5" and "1e+22" stay as they are, and so do "inf" and "nan", which the n
    // catches.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

bool readsFrameBuffer(const WESceneDraw& draw) {
    return std::any_of(draw.slots.begin(), draw.slots.end(), [](const WESceneDraw::Slot& slot) {
        return slot.source == WESceneDraw::Slot::Source::frameBuffer;
    });
}

}  // namespace

// Takes objects from the front of the created queue until it is empty or the time is spent, lets
// the builder prepare and compile them, then copies what the builder gained into the engine's
// tables. Many of those tables run in parallel, indexed by draw or by layer, so an entry left out
// of one would shift the later ones.
void WESceneEngineCore::buildCreated() {
    auto& interaction = r_.interaction;
    if (interaction.created.empty() || !interaction.builder) return;
    WESceneDrawBuilder& builder = *interaction.builder;
    // A builder without files or a loader cannot build (the load's stand-ins in tests).
    if (!builder.setup().graph || !builder.setup().files || !builder.setup().textures || !builder.setup().cache) return;
    // Both clocks start together, so that their difference at the end covers the same work.
    const std::int64_t wallStart = wallNanoseconds();
    const std::int64_t cpuStart = threadCPUNanoseconds();
    // buildTime is in seconds: 0.004 gives 4000000 ns, and a negative value counts as 0. Before
    // the scene has loaded there is no limit.
    const std::int64_t budget = interaction.loaded ? static_cast<std::int64_t>(std::max(r_.buildTime, 0.0) * 1e9)
                                                   : std::numeric_limits<std::int64_t>::max();

    builder.setGraph(r_.graph);
    // The builder still holds what earlier calls made. Whatever lies past these sizes after the
    // loop is new and has yet to join the engine.
    const std::size_t firstDraw = builder.draws.size(), firstLayer = builder.layers.size();
    const std::size_t firstText = builder.textObjects.size(), firstSystem = builder.particleSystems.size();
    const std::size_t firstNote = builder.diagnostics().size();

    WESceneTextures& textures = *builder.setup().textures;
    const std::int64_t savedBudget = textures.maxBytes, before = textures.bytes;
    const bool savedOver = textures.overBudget;
    // With a budget of 2 GiB a quarter is 512 MiB, which the cap cuts to 256 MiB; if script layers
    // already took 100 MiB, 156 MiB remain.
    const std::int64_t allowance = std::min(savedBudget / 4, maxCreatedTextureBytes) - builder.scriptShownBytes;
    // Lowers the limit for this call only. A used-up allowance counts as 0, leaving no room for
    // growth, and the limit never rises above the real budget.
    textures.maxBytes = std::min(before + std::max<std::int64_t>(allowance, 0), savedBudget);

    std::map<std::int64_t, WESceneStep> steps;
    std::map<WESceneGraph::Kind, std::int64_t> unsupported;
    std::vector<std::int64_t> built;
    std::size_t handled = 0;
    const auto savedPlan = builder.plan;
    // Counts the objects passed over as well as those built, since both must leave the queue.
    for (; handled < interaction.created.size(); ++handled) {
        // The time is checked only once something was built, so each call gets on with the queue
        // even when the budget is 0.
        if (!built.empty() && wallNanoseconds() - wallStart >= budget) break;
        const std::int64_t index = interaction.created[handled];
        if (interaction.destroyed.contains(index)) continue;
        if (index < 0 || static_cast<std::size_t>(index) >= r_.graph->objects.size()) continue;
        const auto& object = r_.graph->objects[static_cast<std::size_t>(index)];
        // The plan is made for this one object; the builder's former plan returns after the loop.
        builder.plan = LayerPlan(object, r_.graph, *builder.setup().files, r_.values);
        try {
            builder.prepare(object, steps, unsupported);
        } catch (const std::exception&) {
            // A cancelled object has been rolled back; it is not built again.
        }
        // An object whose preparation threw is listed too. It has used up time, and the loops
        // below pass over whatever it lacks.
        built.push_back(index);
    }
    builder.plan = savedPlan;
    textures.maxBytes = savedBudget;
    textures.overBudget = savedOver;
    // Charges the growth to the scripts, which shrinks the allowance of the next call.
    builder.scriptShownBytes += textures.bytes - before;
    // Objects the loop did not reach stay queued in their order for a later call.
    interaction.created.erase(interaction.created.begin(),
                              interaction.created.begin() + static_cast<std::ptrdiff_t>(handled));

    textures.finish();
    // hardware_concurrency may return 0 when the number is unknown.
    const std::int64_t processors = std::max<std::int64_t>(1, std::thread::hardware_concurrency());
    // After the load, maxCompiles sets the limit if it is positive, otherwise the processor count
    // does. During the load shaders are not rationed.
    const std::int64_t most = interaction.loaded
                                  ? std::max<std::int64_t>(r_.maxCompiles > 0 ? r_.maxCompiles : processors, 1)
                                  : std::numeric_limits<std::int64_t>::max();
    // Has to come before the draws are copied below, because their layouts are read from each
    // draw's program.
    builder.compileCreated(firstDraw, firstLayer, most);
    const auto& notes = builder.diagnostics();
    for (std::size_t i = firstNote; i < notes.size(); ++i) note(notes[i]);

    for (std::size_t s = firstSystem; s < builder.particleSystems.size(); ++s) {
        // The index is the size before the push, so it names the system about to be added.
        const auto system = static_cast<std::int64_t>(r_.particles.size());
        r_.particles.push_back(builder.particleSystems[s]);
        const auto& groups = builder.particleSystems[s]->groups;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            r_.particleGroupOfDraw[groups[g].draw.id] = {system, static_cast<std::int64_t>(g)};
        }
    }

    // Holds timelines for the new draws alone, so draw i finds its own at i - firstDraw.
    const auto timelines = constantTimelines(
        std::vector<WESceneDraw>(builder.draws.begin() + static_cast<std::ptrdiff_t>(firstDraw), builder.draws.end()));
    for (std::size_t i = firstDraw; i < builder.draws.size(); ++i) {
        const WESceneDraw& draw = builder.draws[i];
        const auto id = static_cast<std::int64_t>(r_.draws.size());
        r_.draws.push_back(draw);
        // The layout points at the program of the draw just stored. This table and the constant,
        // changedAt and pages tables each gain one entry here to stay in step with the draws.
        r_.layouts.emplace_back(draw.program.get());
        const auto& layout = r_.layouts.back();
        r_.constantSlots.emplace_back();
        r_.constantTimelines.emplace_back();
        for (const auto& [name, timeline] : timelines[i - firstDraw]) {
            // A timeline for a constant the program does not have is dropped.
            if (const auto found = layout.slots.find(name); found != layout.slots.end()) {
                r_.constantTimelines.back().push_back({found->second, timeline});
            }
        }
        // Such a draw can look different from one frame to the next without a script touching it:
        // through time, the pointer, parallax, audio, a sheet or a timeline.
        const bool dynamic = layout.time || layout.frametime || layout.pointer || layout.pointerLast ||
                             layout.pointerState || layout.parallax || !layout.audio.empty() || draw.sheet ||
                             !r_.constantTimelines.back().empty();
        if (dynamic) r_.dynamicDraws.push_back(id);
        r_.changedAt.push_back(r_.frameNumber);
        r_.pages.push_back(0);
        // A negative object means the draw belongs to none, so there is nothing to list it under.
        if (draw.object >= 0) r_.drawsOfObject[draw.object].push_back(id);
    }

    for (std::size_t l = firstLayer; l < builder.layers.size(); ++l) {
        const WESceneLayer& layer = builder.layers[l];
        const auto index = static_cast<std::int64_t>(r_.layers.size());
        r_.layers.push_back(layer);
        r_.layerOfObject[layer.object] = index;
        // Reads by the base and the effect passes are kept apart from those by the composite,
        // which get their own table below.
        bool offscreen = layer.base && readsFrameBuffer(*layer.base);
        for (const auto& effect : layer.effects) {
            for (const auto& pass : effect.passes) offscreen = offscreen || (pass.draw && readsFrameBuffer(*pass.draw));
        }
        r_.offscreenReadsFrameBuffer.push_back(offscreen);
        r_.compositeReadsFrameBuffer.push_back(readsFrameBuffer(layer.composite));
        r_.holdsReferenced.push_back(false);
        r_.contentAt.push_back(0);
        r_.plannedAt.push_back(-1);
        r_.kept.push_back(nullptr);
        r_.keptAt.push_back(0);
        r_.effectsAt.push_back(r_.frameNumber);
        std::vector<std::int64_t> shown;
        bool keeps = false;
        for (std::size_t e = 0; e < layer.effects.size(); ++e) {
            // effectShows is given the layer's index in the engine, so the layer must already have
            // been added above.
            if (!effectShows(index, static_cast<std::int64_t>(e), layer.effects[e])) continue;
            shown.push_back(static_cast<std::int64_t>(e));
            const auto& effect = layer.effects[e];
            // The range leaves out endBuffer: 2 to 4 means buffers 2 and 3. Since hidden effects
            // were skipped, a persistent buffer counts only if a showing effect uses it.
            for (std::int64_t b = effect.firstBuffer; b < effect.endBuffer; ++b) {
                if (b >= 0 && static_cast<std::size_t>(b) < layer.buffers.size() &&
                    layer.buffers[static_cast<std::size_t>(b)].persistent)
                    keeps = true;
            }
        }
        r_.showing.push_back(std::move(shown));
        r_.keepsBuffers.push_back(keeps);
    }

    for (std::size_t t = firstText; t < builder.textObjects.size(); ++t) {
        const auto& text = builder.textObjects[t];
        const auto index = static_cast<std::int64_t>(r_.texts.size());
        r_.texts.push_back(text);
        r_.textOfObject[text->object] = index;
        const auto slots = r_.scriptLayout.textSlots.find(text->object);
        // A text without script slots is done here; it needs neither roles nor a refresh.
        if (slots == r_.scriptLayout.textSlots.end()) continue;
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(WESceneScriptLayout::textFields.size()); ++k) {
            // The fields of a text occupy consecutive slots: if they start at 40, field 2 is slot
            // 42.
            const auto slot = static_cast<std::size_t>(slots->second + k);
            if (slot < r_.scriptLayout.roles.size()) {
                r_.scriptLayout.roles[slot] = {WESceneScriptLayout::Role::Kind::text, index, 0};
            }
        }
        refreshText(*text);
    }

    for (const std::int64_t object : built) {
        // An object that was rolled back or yields no step has no entry here.
        if (const auto found = steps.find(object); found != steps.end()) r_.steps.push_back(found->second);
    }
    // The new steps were added at the end, in the order of building, so the whole list is put in
    // order again.
    r_.steps = ordered(std::move(r_.steps));

    joinCreatedPuppets(built, builder);
    services_.keepHitBoxes(*this, built, builder);
    interaction.quads = builder.quads;

    r_.visibilityFlipped = true;
    r_.shownChanged = true;
    // Worked out again only now, because the answer must take in the draws and layers added above.
    const auto found = dependencies();
    r_.timeOtherwise = found.time;
    r_.dependsOnPointer = found.pointer;
    prepareCursor();
    // Comes after the layers have joined, as the sizes are taken from the bounds of the finished
    // images.
    sendCreatedSizes(built);

    if (interaction.loaded) {
        // 10 ms on the wall clock with 4 ms of processor time adds 0.006 s of waiting. The two
        // clocks can disagree slightly, so a negative result counts as 0.
        const double waited =
            static_cast<double>((wallNanoseconds() - wallStart) - (threadCPUNanoseconds() - cpuStart)) / 1e9;
        interaction.buildWait += std::max(waited, 0.0);
    }
}

void WESceneEngineCore::joinCreatedPuppets(const std::vector<std::int64_t>& built, WESceneDrawBuilder& builder) {
    // This service is optional; without it no puppets join.
    if (services_.addCreatedPuppets) services_.addCreatedPuppets(*this, built, builder);
}

// Tells the scripts the width and height of newly built images whose JSON gives no size. The
// indices are used unchecked, because buildCreated lists only those within the graph.
void WESceneEngineCore::sendCreatedSizes(const std::vector<std::int64_t>& built) {
    std::vector<std::string> items;
    for (const std::int64_t object : built) {
        const auto& json = r_.graph->objects[static_cast<std::size_t>(object)];
        if (json.kind != WESceneGraph::Kind::image) continue;
        if (WESceneValues::numbers(r_.values.resolve(sceneMember(json.json, "size")))) continue;
        // Forgets the bounds kept for the object, so that a value from before the build is not
        // sent.
        r_.interaction.bounds.erase(object);
        const auto bounds = imageBounds(object);
        if (!bounds) continue;
        std::ostringstream item;
        // Bounds are left, one edge, right, the other edge: for object 7 with 10, 20, 266 and 32.5
        // the item is [7,256.0,12.5].
        item << "[" << object << "," << widthText((*bounds)[2] - (*bounds)[0]) << ","
             << widthText((*bounds)[3] - (*bounds)[1]) << "]";
        items.push_back(item.str());
    }
    const auto& scripts = r_.scripts;
    // Checked after the loop, so old bounds are dropped even when no script will hear of the
    // sizes.
    if (items.empty() || !scripts || scripts->isOff || scripts->released) return;
    std::string list = "[";
    for (std::size_t i = 0; i < items.size(); ++i) list += (i > 0 ? "," : "") + items[i];
    list += "]";
    WESceneScripts::Budget cost{std::numeric_limits<double>::infinity(), 0.05};
    // The list travels as one string of JSON text, the single argument of the call, and whatever
    // the call returns is applied at once.
    scripts->apply(scripts->callHost("sizes", nlohmann::json::array({list}), std::nullopt, cost));
}

}  // namespace vorlith
