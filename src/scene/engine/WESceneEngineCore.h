#pragma once

#include "core/we/WEProperty.h"
#include "core/we/WEValue.h"
#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/PixelFormat.h"
#include "scene/WESceneEngine.h"
#include "scene/WESceneServices.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/draw/WESceneDrawPlan.h"
#include "scene/graph/WESceneCamera.h"
#include "scene/graph/WESceneGraph.h"
#include "scene/graph/WESceneLive.h"
#include "scene/graph/WESceneTimeline.h"
#include "scene/graph/WESceneValues.h"
#include "scene/particles/WESceneParticleRun.h"
#include "scene/resources/WESceneResources.h"
#include "scene/script/WESceneScriptLayout.h"
#include "scene/script/WESceneScripts.h"
#include "scene/text/WESceneText.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorlith {

class WESceneFiles;

namespace platform::gpu {
class Buffer;
class Device;
class Library;
class RenderPipelineState;
class SamplerState;
class Texture;
}  // namespace platform::gpu

// The engine's private state and the parts that tie its stages together: one loaded scene
// while it plays, with the graph and object states, the draw plan, layers and their reuse
// bookkeeping, particles, puppets, videos, texts, sounds, scripts with their live values,
// pointer and audio input, and the few facts the host asks about. The renderer and the
// application see it as a `WESceneEngine` (scene/WESceneEngine.h); the engine's stages, the
// frame driver and the tests reach this side through `of`. Made only by `load`; one thread
// at a time uses it. It may use every stage.
class WESceneEngineCore final : public WESceneEngine, public std::enable_shared_from_this<WESceneEngineCore> {
public:
    // Per-frame work of the last frame.
    struct Activity {
        bool sceneDrawn = false;
        bool bloomDrawn = false;
        std::int64_t layersRendered = 0, layersReused = 0, effectPasses = 0, buffersMade = 0, particles = 0,
                     particleQuads = 0;
        double particleSeconds = 0, scriptSeconds = 0;
        std::int64_t textRasters = 0, videoFrames = 0;
        std::int64_t stillSteps = 0;  // steps copied in from the still run instead of drawn
        double videoSeconds = 0;
        friend bool operator==(const Activity&, const Activity&) = default;
    };

    struct ConstantSlot {
        WESceneUniforms::Slot slot;
        std::int64_t live = 0;
    };
    struct ConstantTimeline {
        WESceneUniforms::Slot slot;
        WESceneTimeline timeline;
    };
    struct Attachment {
        std::int64_t puppet = 0;
        std::int64_t point = 0;
        friend bool operator==(const Attachment&, const Attachment&) = default;
    };
    struct ParticleGroup {
        std::int64_t system = 0;
        std::int64_t group = 0;
        friend bool operator==(const ParticleGroup&, const ParticleGroup&) = default;
    };
    using ScriptOutput = WESceneScriptOutput;

    // The subsystems the load hands work to (scene/WESceneServices.h).
    using Services = WESceneServices;
    using LayerInputs = WESceneServices::LayerInputs;

    // The engine's record: every stored field, with its value before a load.
    struct Record {
        // Device, queue and caches
        std::shared_ptr<platform::gpu::Device> device;
        std::unique_ptr<WESceneTexturePool> pool;
        std::shared_ptr<WESceneVertexBuffers> vertexBuffers;
        std::vector<std::shared_ptr<platform::gpu::Buffer>> vertexBuffersTaken;
        std::shared_ptr<platform::gpu::Buffer> quadIndices;
        std::shared_ptr<platform::gpu::Library> presentLibrary;
        std::map<platform::gpu::PixelFormat, std::shared_ptr<platform::gpu::RenderPipelineState>> presentPipelines;
        std::shared_ptr<platform::gpu::SamplerState> clampSampler, repeatSampler, textSampler;

        // Files, project and graph
        std::shared_ptr<const WESceneGraph> graph;
        std::array<double, 2> canvasSize{0, 0};
        std::vector<WEProperty> projectProperties;
        std::map<std::string, WEValue> defaults;
        WESceneValues values;
        std::set<std::string> labels;
        std::map<std::string, nlohmann::json> labelValues;

        // States, camera and own values
        std::vector<WESceneGraph::State> base;
        std::vector<WESceneGraph::State> states;
        WESceneCamera camera;
        std::optional<std::array<double, 2>> focus;
        std::optional<std::array<double, 2>> statesFocus;
        std::array<double, 2> shake{0, 0};
        std::vector<WESceneGraph::Own> own;
        std::set<std::int64_t> ownChanged;

        // Draws, steps and layers
        std::vector<WESceneStep> steps;
        std::vector<WESceneLayer> layers;
        std::vector<WESceneDraw> draws;
        std::vector<WESceneDraw> bloomPasses;
        bool bloomOn = false;
        std::map<std::int64_t, std::int64_t> layerOfObject;
        std::map<std::int64_t, std::vector<std::int64_t>> drawsOfObject;
        std::vector<bool> offscreenReadsFrameBuffer;
        std::vector<bool> compositeReadsFrameBuffer;
        std::vector<bool> holdsReferenced;
        std::vector<std::vector<std::int64_t>> showing;
        std::vector<bool> keepsBuffers;
        std::map<std::int64_t, std::map<std::int64_t, std::shared_ptr<platform::gpu::Texture>>> keptBuffers;
        std::set<std::int64_t> overBudget;
        std::set<std::int64_t> effectsOverBudget;

        // Uniforms
        std::vector<WESceneUniforms::Layout> layouts;
        std::vector<std::shared_ptr<platform::gpu::Buffer>> uniforms;
        std::optional<std::array<std::int64_t, 2>> uniformsSize;
        std::vector<std::optional<std::pair<float, float>>> objectParameters;  // (alpha, brightness)
        std::vector<std::int64_t> dynamicDraws;
        std::vector<std::vector<ConstantSlot>> constantSlots;
        std::vector<std::vector<ConstantTimeline>> constantTimelines;
        std::vector<std::int64_t> changedAt;
        std::vector<std::int64_t> pages;

        // Layer reuse
        std::vector<std::int64_t> contentAt;
        std::vector<std::int64_t> plannedAt;
        std::vector<std::shared_ptr<platform::gpu::Texture>> kept;
        std::vector<std::int64_t> keptAt;
        std::int64_t keptBytes = 0;
        std::int64_t maxKeptBytes = 67108864;
        std::vector<std::int64_t> visibilityAt;
        std::vector<std::int64_t> effectsAt;
        std::int64_t frameNumber = 0;
        std::int64_t resetAt = 0;

        // Scene target and glow
        std::shared_ptr<platform::gpu::Texture> sceneTarget;
        std::optional<std::int64_t> sceneDrawnAt;
        // The bottom run of the scene's steps whose pixels have stopped changing, drawn once
        // from the clear colour and copied into the target on later frames. Off: every step
        // is drawn every frame (the tests' comparison path).
        struct StillRun {
            std::shared_ptr<platform::gpu::Texture> texture;
            std::size_t steps = 0;
            std::int64_t drawnAt = -1;
        };
        StillRun stillRun;
        bool cachesStillRuns = true;
        std::shared_ptr<platform::gpu::Texture> glow;
        std::optional<std::int64_t> glowDrawnAt;

        // Particles, puppets and lights
        std::vector<std::shared_ptr<WESceneParticleSystem>> particles;
        WEParticleBudget particleBudget;
        std::map<std::int64_t, ParticleGroup> particleGroupOfDraw;
        float particleArea = 0;
        std::int64_t particleQuadsLeft = 0;
        std::vector<std::shared_ptr<WEScenePuppet>> puppets;
        std::vector<bool> posesShow;
        std::vector<bool> puppetsMoving;
        std::map<std::int64_t, Attachment> attachments;
        std::vector<std::int64_t> attachedOrder;
        WESceneLights lights;
        std::vector<std::int64_t> lightDraws;
        std::int64_t lightDrawsScanned = 0;

        // Videos
        std::vector<std::shared_ptr<WESceneVideo>> videos;
        std::map<std::int64_t, std::vector<std::int64_t>> videosOfDraw;
        std::vector<std::vector<std::int64_t>> videoDraws;
        std::map<std::int64_t, std::int64_t> videoOfObject;
        std::vector<bool> videosPlaying;
        std::function<std::uint64_t()> decodeClock;
        double videoDebt = 0;
        std::optional<double> videoCheckedAt;

        // Texts and fonts
        std::vector<std::shared_ptr<WESceneTextObject>> texts;
        std::map<std::int64_t, std::int64_t> textOfObject;
        WESceneFonts fonts;
        std::int64_t textBytes = 0;
        bool textsPending = false;
        std::int64_t nextText = 0;
        std::map<std::int64_t, std::map<std::string, std::string>> textStrings;
        std::map<std::int64_t, std::int64_t> textBinding;
        std::set<std::int64_t> textsChanged;

        // Sounds
        std::vector<WESceneSound> sounds;
        std::vector<WESceneSound::State> soundStates;

        // Scripts and live values
        std::shared_ptr<WESceneScripts> scripts;
        WESceneScriptEnvironment environment;
        std::optional<WESceneScripts::Setup> scriptSetup;
        std::vector<WESceneScriptBinding> scriptBindings;
        std::vector<ScriptOutput> scriptOutputs;
        std::map<std::string, std::string> scriptModules;
        std::string scriptBaseClasses;
        WESceneScriptLayout scriptLayout;
        std::optional<double> scriptTime;
        double scriptFrametime = 1.0 / 60.0;
        std::optional<std::array<std::int64_t, 2>> scriptOutput;
        bool scriptsReadPointer = false;
        WESceneLive live;
        std::set<std::int64_t> movedHeads;
        bool visibilityFlipped = false;
        bool playingFlipped = false;
        bool effectsChanged = false;
        std::set<std::int64_t> overridesChanged;
        bool bloomChanged = false;
        bool shownChanged = false;
        WESceneInteraction interaction;

        // Pointer, audio and media
        std::optional<std::array<double, 2>> pointerPixels;
        bool pointerDown = false;
        bool pointerPressed = false;
        bool pressFrame = false;
        std::optional<std::array<float, 2>> lastPointer;
        std::optional<std::array<float, 2>> pointerBefore;
        std::vector<float> spectrum = std::vector<float>(128, 0.0f);
        std::vector<std::vector<float>> spectrumBands = {std::vector<float>(64), std::vector<float>(64),
                                                         std::vector<float>(32), std::vector<float>(32),
                                                         std::vector<float>(16), std::vector<float>(16)};
        WESceneMediaFeed mediaFeed;

        // Timing, dependence and public facts
        std::vector<std::string> diagnostics;
        std::int64_t drawCount = 0;
        bool usesAudio = false;
        bool texturesOverBudget = false;
        bool timeOtherwise = true;
        bool dependsOnTimeOtherwise = true;
        bool dependsOnPointer = true;
        bool isSettled = false;
        std::optional<double> lastTime;
        double frametime = 1.0 / 60.0;
        Activity activity;

        // Building the layers scripts make, once loaded: wall time and new shader texts per
        // call (0: as many as the machine has processors).
        double buildTime = 0.05;
        std::int64_t maxCompiles = 0;
    };

    // The cap on one frame's offscreen effect buffers.
    static constexpr std::int64_t maxBufferBytes = 2147483648;
    // The notes a load keeps; one more line counts the rest.
    static constexpr std::size_t maxNotes = 200;
    // The largest script base classes or module read.
    static constexpr std::uint64_t maxScriptBytes = 2097152;
    // The first particle seed; the system's object index is added.
    static constexpr std::uint64_t particleSeedBase = 0x5EED00000000;
    static constexpr std::int64_t maxConstantTimelines = 1024;
    static constexpr std::int64_t layerReserve = 256;

    // Loads the scene of an item folder. Throws `WESceneError`, `WESceneCancelled`, the
    // error of a step that fails the load (files, package, build, present shader, scripts).
    // A failed load leaves nothing behind.
    static std::shared_ptr<WESceneEngineCore> load(Arguments arguments);
    // The engine behind the renderer's view of it.
    static std::shared_ptr<WESceneEngineCore> of(const std::shared_ptr<WESceneEngine>& engine) {
        return std::static_pointer_cast<WESceneEngineCore>(engine);
    }

    WESceneEngineCore(const WESceneEngineCore&) = delete;
    WESceneEngineCore& operator=(const WESceneEngineCore&) = delete;

    // --- Read-only state for the host ---
    const std::shared_ptr<platform::gpu::Device>& device() const { return r_.device; }
    std::array<double, 2> canvasSize() const { return r_.canvasSize; }
    const std::vector<std::string>& diagnostics() const { return r_.diagnostics; }
    std::int64_t drawCount() const { return r_.drawCount; }
    bool isEmpty() const { return r_.drawCount == 0; }
    bool usesAudio() const { return r_.usesAudio; }
    bool texturesOverBudget() const { return r_.texturesOverBudget; }
    bool dependsOnTime() const;
    bool scriptsTick() const;
    bool dependsOnPointer() const { return r_.dependsOnPointer; }
    bool isSettled() const { return r_.isSettled; }
    const std::vector<WESceneSound>& sounds() const { return r_.sounds; }
    const std::vector<WESceneSound::State>& soundStates() const { return r_.soundStates; }
    bool scriptsRun() const;
    std::int64_t scriptMemory() const;

    // The record, for the engine's other parts and for tests.
    Record& record() { return r_; }
    const Record& record() const { return r_; }
    const Services& services() const { return services_; }

    // --- Pointer and audio input; stored for the next frame ---
    // The pointer in drawable pixels, or nothing when it left the scene.
    void setPointer(const std::optional<std::array<double, 2>>& point);
    void setPointerDown(bool down);
    // A press or release with where it happened, when known.
    void pointerButton(bool down, const std::optional<std::array<double, 2>>& at);
    // 64 left bins then 64 right bins; anything else is cleaned to that.
    void setAudioSpectrum(const std::vector<float>& spectrum);

    // --- User properties at run time ---
    // Lays the map over the project defaults and recomputes everything derived from them.
    void setUserProperties(const std::map<std::string, WEValue>& properties);
    // A text object's text resolved against the current values, or none.
    WESceneLive::Value baseText(const WESceneTextObject& text) const;
    // The string a text object shows: the one scripts set, else its base text; none when
    // either is not a string.
    std::optional<std::string> shownText(const WESceneTextObject& text) const;

    // --- Live values ---
    // Marks what the next frame must redo for a changed slot.
    void slotChanged(std::int64_t slot);
    // Carries out the marks that need work at once: texts, overrides, bloom, controls.
    void applyLive();
    // The particle-override reader's view of an object's live override slots, as they are now.
    WESceneDrawBuilder::LiveOverride liveOverride(std::int64_t object) const;
    void refreshText(WESceneTextObject& text);
    // The size a string would take on a text object, in its live style and the text face
    // named `font` (its own when none matches); (2, 2) for an object without a text.
    std::array<double, 2> scriptTextSize(std::int64_t object, const std::string& text, const std::string& font);
    WESceneTextStyle liveStyle(const WESceneTextObject& text,
                               const std::function<std::array<double, 4>(std::int64_t slot)>& value) const;

    // --- Now-playing media ---
    // Takes new media (none when the media information is off); true when the host must
    // draw a new frame.
    bool setMedia(const std::optional<WESceneMedia>& media);
    // Whether media must be fed at all: scripts take media events or materials show covers.
    bool usesMedia() const;
    // Tells the scripts what changed since they were last told, once they can hear it.
    void deliverMedia();

    // --- Start of scripts ---
    // Hands the scripts their set-up and runs their start. A host that cannot run leaves the
    // scene without scripts and one note; any other error is passed on.
    void startScripts(const std::shared_ptr<WESceneScripts>& host, const std::string& baseClasses,
                      const std::vector<ScriptOutput>& outputs, const std::map<std::string, std::string>& modules,
                      const std::function<bool()>& shouldContinue);

    // --- What the live state takes from the frame loop ---
    // An object's own values from its live object slots, its scene values where it has none.
    WESceneGraph::Own ownValue(std::int64_t object) const;
    // Writes the slots that script timelines drive at their playheads' positions at `time`:
    // the playing and moved ones, or every one with `all`.
    void advancePlayheads(double time, bool all);
    // Bloom as the scene-level live slots "bloom" and "bloomstrength" have it.
    bool liveBloomOn() const;
    WESceneScripts::Inputs scriptInputs(double time, double frametime,
                                        const std::optional<std::array<std::int64_t, 2>>& output) const;
    // Applies what the script host queued, in order: texts, text style strings, slot values,
    // playheads, failed bindings, destroyed layers and the drawing order; then the notes,
    // and the layers and bindings scripts made.
    void takeScriptChanges();
    // Hides the layers scripts destroyed and tells the scripts.
    void hideDestroyed();
    // The drawing order scripts chose: the objects listed first, the others behind them in
    // their earlier order. A list with an unknown or repeated object is ignored.
    void applyOrder(const std::vector<std::int64_t>& order);
    // Steps sorted stably by the rank of their objects; unchanged while scripts set no order.
    std::vector<WESceneStep> ordered(std::vector<WESceneStep> steps) const;
    // Carries the changed particle control slots to their simulations; systems without a
    // simulation wait.
    void applyParticleControls();
    // A new simulation of a system takes its control slot as it stands.
    void startControls(std::int64_t system, const std::shared_ptr<WESceneParticleRun>& simulation);
    // Tells scripts which particle systems still emit or hold particles.
    void refreshParticleLive();
    // Whether a JSON value holds a script at its own level or up to seven levels below.
    static bool holdsScript(const nlohmann::json& value, int depth);
    // Binds the scripted members of a layer made by a script, under the scene's budgets;
    // `nested`: scripts were found in its effects or particle overrides, which don't run.
    void bindConfiguration(std::int64_t layer, const std::vector<std::pair<std::string, nlohmann::json>>& scripted,
                           bool nested);
    WESceneParticleRun::Inputs particleInputs(const WESceneParticleSystem& system, float dt,
                                              const std::optional<std::array<float, 3>>& pointer) const;

    // Adds a line to `diagnostics` unless it is there already or 200 lines are.
    void note(const std::string& line);

    // --- Cursor hooks, hit tests and press regions ---
    using OutputSize = std::array<std::int64_t, 2>;
    using HitRect = std::array<double, 4>;  // (min x, min y, max x, max y), y upward
    // Recomputes the hooked, pressable, propagation-stopping and candidate objects.
    void prepareCursor();
    // The step's cursor hook calls as JSON, or none.
    std::optional<std::string> cursorCalls(const std::optional<OutputSize>& output);
    // Whether the next frame may bring interaction work.
    bool interactionPending() const;
    WESceneCursor::Answer cursorHits(const std::array<double, 2>& at, const OutputSize& output);
    bool canBeHit(std::int64_t object) const;
    // The rectangle an object is hit in, in its own space, and the matrix to the scene.
    std::optional<std::pair<HitRect, WESceneMatrix>> hitBounds(std::int64_t object, const OutputSize& output);
    std::optional<HitRect> imageBounds(std::int64_t object) const;
    // Output-pixel rectangles in which presses should reach the scene.
    std::vector<WESceneHitTest::Region> pressRegions();
    // The scene's projection onto an output of this size.
    WESceneMatrix hitProjection(const OutputSize& output) const;
    // The bone boxes of the puppet layers among `objects` whose meshes the builder holds.
    void keepHitBoxes(const std::vector<std::int64_t>& objects, const WESceneDrawBuilder& builder);
    // --- Layers scripts make ---
    // Adds the layer a script asked for to the graph, the live slots and the states; its
    // draws wait for the build after the script run. The info reply, or {"error": …}.
    std::string createLayer(const std::string& request);
    // An object's configuration without its id, "{}" for no object.
    std::string layerConfig(std::int64_t index) const;
    // Builds the draws of the layers scripts made, in creation order, within the time,
    // shader and texture budgets; what is left waits for the next call.
    void buildCreated();

    // Whether a running binding reads the pointer, and what depends on the set of bindings;
    // after the bindings changed.
    void bindingsChanged();
    // Starts the bindings of layers scripts made, once the host may run, and takes what
    // their first run changed.
    void startCreatedBindings();
    // Hands spare animation layers to the puppets of layers scripts made, registers the
    // puppets and their attachments, and tells the scripts; `objects` in build order.
    void addCreatedPuppets(const std::vector<std::int64_t>& objects, WESceneDrawBuilder& builder);

    // Which timelines' animation events scripts listen to.
    void prepareAnimationEvents();
    // The step's animation event calls as JSON, or none.
    std::optional<std::string> animationEventCalls(double time);

    // --- Load-time analysis ---
    struct Contents {
        std::int64_t count = 0;
        bool audio = false;
        friend bool operator==(const Contents&, const Contents&) = default;
    };
    static Contents contents(const std::vector<WESceneStep>& steps, const std::vector<WESceneLayer>& layers,
                             const std::vector<WESceneDraw>& draws,
                             const std::vector<std::shared_ptr<WESceneParticleSystem>>& particles,
                             const std::vector<std::shared_ptr<WESceneTextObject>>& texts);

    // --- Load-time helpers ---
    // Compact JSON with slashes escaped, "{}" for anything that has no JSON form.
    static std::string json(const nlohmann::json& object);
    static std::vector<std::int64_t> attachedOrder(const WESceneGraph& graph, std::set<std::int64_t> attached);
    static std::vector<std::vector<std::pair<std::string, WESceneTimeline>>> constantTimelines(
        const std::vector<WESceneDraw>& draws);
    static std::vector<bool> holdsReferenced(const std::vector<WESceneLayer>& layers);
    // The user properties as scripts receive them: the ones in `ids`, or all without.
    std::string userPropertiesJSON(const std::optional<std::set<std::string>>& ids) const;

    // --- Start-up steps ---
    std::set<std::int64_t> posePuppets(double time);
    void start(std::int64_t index, const std::function<bool()>& shouldContinue);
    void prepareTexts(const std::function<bool()>& shouldContinue);
    struct Dependence {
        bool time = false;
        bool pointer = false;
        friend bool operator==(const Dependence&, const Dependence&) = default;
    };
    Dependence dependencies();
    void refreshSounds();

    // --- Queries the start-up steps use ---
    bool headShows(std::int64_t head) const;
    // What a playhead gives at a time: a timeline's values, a sprite sheet's frame, else its
    // position; empty for a head without a target.
    std::vector<double> headValue(std::int64_t head, const WEScenePlayhead& playhead, double time) const;
    bool videoShows(std::int64_t video) const;
    bool puppetShows(std::int64_t puppet) const;
    bool particlesLive() const;
    bool showsCovers() const;

    // The engine's present shader in `language`, compiled at load for the device's language.
    static const std::string& presentShaderSource(
        platform::gpu::ShaderLanguage language = platform::gpu::ShaderLanguage::metal);

private:
    WESceneEngineCore();

    void run(Arguments& arguments);
    void startShownParticles(const std::function<bool()>& shouldContinue);
    void writeScriptSlot(std::int64_t slot);
    void callScripts(const std::string& entry, const nlohmann::json& arguments);
    void refreshOverrides(std::int64_t system);
    bool objectVisible(std::int64_t object) const;

    // Load-time analysis, each filling the fields it names.
    std::vector<WESceneGraph::State> scriptShownStates(const std::vector<ScriptOutput>& outputs,
                                                       const WESceneScriptBindings& bindings,
                                                       WESceneDrawBuilder& builder) const;
    void takePuppets(const std::vector<std::shared_ptr<WEScenePuppet>>& built, std::vector<std::string>& notes);
    void makeVideoTables();
    std::vector<std::pair<double, std::vector<std::int64_t>>> videoList() const;
    void readLabelValues(WESceneFiles& files);
    void makeConstantTables();
    void makeFrameBufferReaders();
    std::vector<WESceneSound::State> initialSoundStates() const;
    void hideMediaNotes();
    float soundVolume(const WESceneSound& sound) const;
    // The steps of building script-made layers that other parts of the engine own.
    void joinCreatedPuppets(const std::vector<std::int64_t>& built, WESceneDrawBuilder& builder);
    void sendCreatedSizes(const std::vector<std::int64_t>& built);

    // The dependency walk.
    void walk(const std::vector<WESceneStep>& steps, Dependence& found, std::set<std::int64_t>& slots) const;
    void visit(const WESceneDraw& draw, bool planned, Dependence& found, std::set<std::int64_t>& slots) const;
    bool effectShows(std::int64_t layer, std::int64_t effect, const WESceneEffect& record) const;

    Record r_;
    Services services_;
};

}  // namespace vorlith
