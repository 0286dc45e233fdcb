// The engine's load: the steps that turn an item folder into a loaded engine, in order.

#include "core/we/WEProject.h"
#include "platform/base/Utf8.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Library.h"
#include "scene/engine/WESceneEngineCore.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"

#include <time.h>

#include <algorithm>
#include <array>

namespace vorlith {

namespace {

namespace gpu = platform::gpu;

// The calling thread's CPU time in nanoseconds; 0 when the clock cannot be read.
std::int64_t threadCPUNanoseconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::string textOf(const WESceneFiles::Bytes& bytes) {
    return platform::repairUtf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

const std::array<const char*, 3> scriptModuleNames = {"wemath", "wecolor", "wevector"};

}  // namespace

WESceneEngineCore::WESceneEngineCore() { r_.decodeClock = monotonicNanoseconds; }

std::shared_ptr<WESceneEngineCore> WESceneEngineCore::load(Arguments arguments) {
    std::shared_ptr<WESceneEngineCore> engine(new WESceneEngineCore());
    engine->run(arguments);
    return engine;
}

void WESceneEngineCore::run(Arguments& a) {
    services_ = a.services ? *a.services : Services::standard();
    const std::function<bool()> shouldContinue = a.shouldContinue ? a.shouldContinue : [] { return true; };

    // 1. The device and the script settings.
    r_.device = a.device;
    r_.environment = a.scripts;
    gpu::Device& device = *r_.device;

    // 2. The pipeline cache must belong to this very device object.
    const auto cache = a.cache ? a.cache : std::make_shared<WEScenePipelineCache>(r_.device);
    if (cache->device().get() != r_.device.get()) throw WESceneError("the pipeline cache belongs to another device");

    // 3. A queue for the texture uploads.
    auto queue = device.makeCommandQueue();
    if (!queue) throw WESceneError("no command queue");

    // 4. Files.
    auto files = std::make_shared<WESceneFiles>(a.project, a.assets);

    // 5. Project properties, defaults, labels and values.
    const auto project = WEProject::load(a.project);
    std::vector<WEProperty> properties = project ? project->properties : std::vector<WEProperty>();
    std::map<std::string, WEValue> defaults;
    std::set<std::string> labels;
    for (const WEProperty& property : properties) {
        if (std::holds_alternative<WEProperty::Label>(property.kind)) {
            labels.insert(property.id);
        } else {
            defaults.insert_or_assign(property.id, property.defaultValue);
        }
    }
    WESceneValues values{defaults};
    for (const auto& [id, value] : a.userProperties) values.user.insert_or_assign(id, value);

    // 6. The scene JSON.
    const auto scene = files->json(files->sceneFile());
    if (!scene) throw WESceneError(files->sceneFile() + " not found");

    // 7. The graph, as if scripts did not run.
    auto graph = std::make_shared<const WESceneGraph>(*scene, values, false);

    // 8. Script bindings.
    const WESceneScriptBindings bindings(*scene, *graph);

    // 9. The script host, only for a scene with bindings.
    std::vector<std::string> notes;
    std::shared_ptr<WESceneScripts> host;
    std::vector<ScriptOutput> outputs;
    std::map<std::string, std::string> modules;
    std::string baseClasses;
    if (!bindings.bindings.empty()) {
        notes.insert(notes.end(), bindings.diagnostics.begin(), bindings.diagnostics.end());
        if (!r_.environment.enabled) {
            notes.emplace_back("scripts unavailable: turned off");
        } else {
            const auto base = WESceneFiles::looseFile("scripts/jsclasses/baseclasses.js", a.assets, maxScriptBytes);
            if (!base) {
                notes.emplace_back("scripts unavailable: the assets have no scripts/jsclasses/baseclasses.js");
            } else {
                baseClasses = textOf(base);
                try {
                    host = services_.makeScripts(baseClasses, r_.environment.maxGrowth,
                                                 r_.environment.reportsUnknownMembers);
                } catch (const WESceneScriptsUnavailable& unavailable) {
                    notes.push_back("scripts unavailable: " + unavailable.description());
                }
            }
        }
        if (host) {
            graph = std::make_shared<const WESceneGraph>(*scene, values, true);
            for (const std::string& source : bindings.sources) {
                const std::int64_t before = threadCPUNanoseconds();
                try {
                    outputs.emplace_back(services_.transform(source));
                } catch (const WEScriptTransform::Failure& failure) {
                    outputs.emplace_back(WESceneScriptsUnavailable(failure.what()));
                }
                host->load.remaining -= static_cast<double>(threadCPUNanoseconds() - before) / 1e9;
            }
            for (const char* name : scriptModuleNames) {
                const auto module =
                    WESceneFiles::looseFile(std::string("scripts/jsmodules/") + name + ".js", a.assets, maxScriptBytes);
                if (module) modules.emplace(name, textOf(module));
            }
        } else {
            baseClasses.clear();
        }
    }

    // 10. The graph and canvas.
    r_.graph = graph;
    r_.canvasSize = graph->general.canvas;

    // 11. States.
    r_.states = graph->states(values);
    r_.base = r_.states;

    // 12. Sounds.
    auto [sounds, soundNotes] = WESceneSound::sounds(*graph, *files, values);
    r_.sounds = std::move(sounds);
    notes.insert(notes.end(), soundNotes.begin(), soundNotes.end());

    // 13. Camera and bloom.
    r_.camera = graph->camera(values);
    r_.bloomOn = graph->bloomOn(values);

    // 14. Textures.
    auto textures = std::make_shared<WESceneTextures>(r_.device, files, queue);
    if (a.textureBudget) textures->maxBytes = std::min(textures->maxBytes, std::max<std::int64_t>(0, *a.textureBudget));
    textures->shouldContinue = shouldContinue;

    // 15. The draw builder; the lights' notes come first among its own.
    WESceneDrawBuilder::Setup setup;
    setup.graph = graph;
    setup.files = files;
    setup.textures = textures;
    setup.cache = cache;
    setup.values = values;
    setup.targetFormat = gpu::PixelFormat::rgba8Unorm;
    setup.shouldContinue = shouldContinue;
    setup.lights = WESceneLights(*graph, values);
    setup.diagnostics = setup.lights.diagnostics;
    setup.drawsText = true;
    const std::shared_ptr<WESceneDrawBuilder> builder = services_.makeBuilder(std::move(setup));

    // 16. What scripts may show is built although hidden.
    r_.values = values;
    r_.labels = labels;
    r_.projectProperties = properties;
    std::vector<WESceneGraph::State> buildStates = host ? scriptShownStates(outputs, bindings, *builder) : r_.states;

    // 17. The build.
    WESceneDrawBuilder::Built built = builder->build(buildStates);
    r_.steps = std::move(built.steps);
    r_.layers = std::move(built.layers);
    r_.draws = std::move(built.draws);
    r_.bloomPasses = std::move(built.bloom);
    r_.particles = std::move(built.particles);
    r_.lights = builder->lights();

    // 18. Puppets and attachments.
    takePuppets(built.puppets, notes);

    // 19. Texts and fonts.
    r_.texts = std::move(built.texts);
    for (std::size_t i = 0; i < r_.texts.size(); ++i)
        r_.textOfObject[r_.texts[i]->object] = static_cast<std::int64_t>(i);
    r_.fonts = builder->fonts();

    // 20. Contents, texture budget and videos.
    const Contents found = contents(r_.steps, r_.layers, r_.draws, r_.particles, r_.texts);
    r_.drawCount = found.count;
    r_.usesAudio = found.audio;
    r_.texturesOverBudget = textures->overBudget;
    r_.videos = textures->videos;

    // 21. Video tables.
    makeVideoTables();
    r_.videosPlaying.assign(r_.videos.size(), true);

    // 22. Text values.
    WESceneLive live;
    for (const auto& object : graph->objects) {
        if (object.kind != WESceneGraph::Kind::text) continue;
        const auto text = WESceneDrawBuilder::text(sceneMember(object.json, "text"), values, labels);
        live.write(text ? WESceneLive::Value(*text) : WESceneLive::Value(), object.index, "text");
    }

    // 23. The label properties' own values.
    readLabelValues(*files);

    // 24. Uniform layouts.
    r_.layouts.clear();
    r_.layouts.reserve(r_.draws.size());
    for (const WESceneDraw& draw : r_.draws) r_.layouts.emplace_back(draw.program.get());

    // 25. Script layout.
    WESceneScriptLayout layout;
    if (host) {
        WESceneScriptLayout::Scene record;
        record.graph = graph.get();
        record.values = &values;
        record.bindings = &bindings;
        record.layers = &r_.layers;
        record.draws = &r_.draws;
        record.texts = &r_.texts;
        record.particles = &r_.particles;
        record.videos = videoList();
        record.sounds = &r_.sounds;
        record.puppets = &r_.puppets;
        const bool createsLayers = std::any_of(outputs.begin(), outputs.end(), [](const ScriptOutput& output) {
            const auto* transformed = std::get_if<WEScriptTransform::Output>(&output);
            return transformed != nullptr && transformed->calls.contains("createLayer");
        });
        record.reserve = createsLayers ? layerReserve : 0;
        layout = services_.scriptLayout(record, live);
        notes.insert(notes.end(), layout.diagnostics.begin(), layout.diagnostics.end());
    }
    r_.scriptLayout = std::move(layout);

    // 26. Constants that follow live slots or keyframes, and the draws rewritten per frame.
    makeConstantTables();

    // 27. Layers by object, frame-buffer readers, holders of referenced layers.
    for (std::size_t i = 0; i < r_.layers.size(); ++i)
        r_.layerOfObject[r_.layers[i].object] = static_cast<std::int64_t>(i);
    makeFrameBufferReaders();
    r_.holdsReferenced = holdsReferenced(r_.layers);

    // 28. Pools.
    r_.pool = std::make_unique<WESceneTexturePool>();
    r_.pool->device = r_.device;
    r_.vertexBuffers = std::make_shared<WESceneVertexBuffers>(r_.device);

    // 29. Particle groups by draw.
    for (std::size_t s = 0; s < r_.particles.size(); ++s) {
        const auto& groups = r_.particles[s]->groups;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            r_.particleGroupOfDraw[groups[g].draw.id] = {static_cast<std::int64_t>(s), static_cast<std::int64_t>(g)};
        }
    }

    // 30. Diagnostics: the load's notes, then the builder's, at most 200 and a count.
    notes.insert(notes.end(), builder->diagnostics().begin(), builder->diagnostics().end());
    if (notes.size() > maxNotes) {
        const std::size_t left = notes.size() - maxNotes;
        notes.resize(maxNotes);
        notes.push_back(std::to_string(left) + " more");
    }
    r_.diagnostics = std::move(notes);

    // 31. The present shader.
    r_.presentLibrary = device.makeLibrary(presentShaderSource(device.shaderLanguage()));

    // 32. Layer reuse and per-draw counters.
    r_.contentAt.assign(r_.layers.size(), 0);
    r_.plannedAt.assign(r_.layers.size(), -1);
    r_.kept.assign(r_.layers.size(), nullptr);
    r_.keptAt.assign(r_.layers.size(), 0);
    r_.changedAt.assign(r_.draws.size(), 0);
    r_.pages.assign(r_.draws.size(), 0);

    // 33. The live values, layout, project facts and bindings.
    r_.live = std::move(live);
    r_.defaults = std::move(defaults);
    r_.scriptBindings = bindings.bindings;
    r_.puppetsMoving.assign(r_.puppets.size(), false);

    // 34. Puppets in their first pose.
    (void)posePuppets(0);

    // 35. A builder for the layers scripts make later.
    if (!r_.scriptLayout.reserved.empty()) r_.interaction.builder = builder->copy();
    r_.interaction.quads = builder->quads;

    // 36. Hit boxes with scripts; particles at once without them.
    if (host) {
        std::vector<std::int64_t> objects;
        for (const auto& [object, mesh] : builder->puppetMeshes) objects.push_back(object);
        services_.keepHitBoxes(*this, objects, *builder);
    } else {
        startShownParticles(shouldContinue);
    }

    // 37. Media.
    r_.mediaFeed.given = a.media;
    if (showsCovers()) r_.mediaFeed.show(a.media ? a.media->cover : std::nullopt, device);

    // 38. Scripts, then the particles they may control.
    if (host) {
        services_.startScripts(*this, host, baseClasses, outputs, modules, shouldContinue);
        startShownParticles(shouldContinue);
    }

    // 39. Texts ahead of the first frame.
    prepareTexts(shouldContinue);

    // 40. The one place the load itself asks whether to go on.
    if (!shouldContinue()) throw WESceneCancelled();

    // 41. Loaded; what the picture depends on.
    r_.interaction.loaded = true;
    const Dependence dependence = dependencies();
    r_.timeOtherwise = dependence.time;
    r_.dependsOnPointer = dependence.pointer;

    // 42. Sounds.
    r_.soundStates = initialSoundStates();
    refreshSounds();

    // 43. Notes about media that is present after all wait in the feed.
    if (a.media) hideMediaNotes();
}

void WESceneEngineCore::startShownParticles(const std::function<bool()>& shouldContinue) {
    for (std::size_t i = 0; i < r_.particles.size(); ++i) {
        if (objectVisible(r_.particles[i]->object)) start(static_cast<std::int64_t>(i), shouldContinue);
    }
}

}  // namespace vorlith
