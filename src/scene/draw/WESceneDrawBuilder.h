#pragma once

// The draw stage: the draw builder and what it plans, the draw plan (steps, layers, draws,
// sheets), the layer plan, uniform layouts and particle vertices. The builder uses the
// graph, the load's files, resources, media, text, particle runs and the script layout;
// nothing here reaches the frame or the engine's state.

#include "platform/gpu/PixelFormat.h"
#include "scene/draw/WESceneDrawPlan.h"
#include "scene/draw/WESceneLayerPlan.h"
#include "scene/graph/WESceneGraph.h"
#include "scene/graph/WESceneLights.h"
#include "scene/graph/WESceneValues.h"
#include "scene/script/WESceneScriptLayout.h"
#include "scene/text/WESceneText.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

class WEPuppetMesh;
class WESceneFiles;
class WEScenePipelineCache;
struct WESceneTextures;

// Turns the scene's objects into a draw plan: every draw it makes is appended to `draws`
// at once and its `id` is its index there. The load makes one with `Setup` and asks it to
// build once; a copy may be kept to build the layers scripts make later. One object is
// all or nothing: a failing object is rolled back to the mark taken before it.
class WESceneDrawBuilder {
public:
    struct Setup {
        std::shared_ptr<const WESceneGraph> graph;
        std::shared_ptr<WESceneFiles> files;
        std::shared_ptr<WESceneTextures> textures;
        std::shared_ptr<WEScenePipelineCache> cache;
        WESceneValues values;
        platform::gpu::PixelFormat targetFormat = platform::gpu::PixelFormat::rgba8Unorm;
        std::function<bool()> shouldContinue;
        std::vector<std::string> diagnostics;
        WESceneLights lights;
        bool drawsText = true;
        // Installed fonts by PostScript name; empty: fontconfig's.
        WESceneFonts::SystemLookup systemFonts;
    };

    struct Built {
        std::vector<WESceneStep> steps;
        std::vector<WESceneLayer> layers;
        std::vector<WESceneDraw> draws;
        std::vector<WESceneDraw> bloom;
        std::vector<std::shared_ptr<WESceneParticleSystem>> particles;
        std::vector<std::shared_ptr<WESceneTextObject>> texts;
        std::vector<std::shared_ptr<WEScenePuppet>> puppets;
    };

    // The first pass of a material: which shader draws the object and with what.
    struct Material {
        std::string shader;
        std::optional<std::string> blending;
        std::map<std::string, std::int64_t> combos;  // keys upper case
        std::vector<std::optional<std::string>> names;
        nlohmann::json constants = nlohmann::json::object();
        std::map<std::int64_t, WESceneDraw::Slot> empty;  // placeholders of system textures
        std::vector<std::string> unread;
        bool culls = false;
    };

    // An animated puppet's per-vertex bones and weights.
    struct Skin {
        std::shared_ptr<WEScenePuppet> puppet;
        std::vector<std::array<std::uint8_t, 4>> bones;
        std::vector<std::array<float, 4>> weights;
    };

    using Position = std::array<float, 3>;
    using UV = std::array<float, 2>;

    // An object's mesh: a rectangle drawn as a four-vertex strip, or a puppet's triangles.
    struct Geometry {
        std::vector<Position> positions;
        std::vector<UV> uvs;
        std::optional<std::vector<std::uint32_t>> indices;
        WESceneRect quad{0, 0, 0, 0};
        std::array<float, 2> extent{1, 1};
        std::optional<WESceneTexture> base;
        std::optional<WESceneSheet> sheet;
        std::optional<Skin> skin;
    };

    // Tells the per-object step to draw the object through an offscreen layer.
    struct NeedsOffscreen : std::exception {
        const char* what() const noexcept override { return "the object needs an offscreen layer"; }
    };

    // A rollback point taken before each object.
    struct Mark {
        std::int64_t object = -1;
        std::size_t draws = 0, layers = 0, texts = 0, systems = 0;
        std::set<std::int64_t> frameBufferReaders;
        std::int64_t effectInstances = 0, effectPasses = 0, effectBuffers = 0;
        std::int64_t particleFiles = 0, particleDraws = 0;
        std::int64_t puppetWork = 0, triangles = 0, puppetVertices = 0;
        std::shared_ptr<WEScenePuppet> puppet;
        std::shared_ptr<const WEPuppetMesh> mesh;
        std::optional<WESceneRect> quad;
        bool cover = false;
    };

    // A translated variant or the error it failed with; failures are cached too.
    struct ProgramOutcome {
        std::shared_ptr<const WEShaderProgram> program;
        std::exception_ptr error;
    };
    struct MeshOutcome {
        std::shared_ptr<const WEPuppetMesh> mesh;
        std::exception_ptr error;
    };

    // Answers an "_rt_" name with the source an effect binds for it, or nothing.
    using RenderTargetLookup = std::function<std::optional<WESceneDraw::Slot>(const std::string& name)>;

    static constexpr std::int64_t maxObjects = 512;
    static constexpr std::size_t maxVariants = 128;
    static constexpr std::int64_t maxMetalSourceBytes = 4194304;
    static constexpr std::int64_t maxPuppetTriangles = 1048576;
    static constexpr std::int64_t maxPuppetVertices = 2097152;
    static constexpr std::int64_t maxPuppetLayerBones = 16384;
    static constexpr std::size_t maxFrameBufferReaders = 128;
    static constexpr std::size_t maxTextureSlots = 16;
    static constexpr std::int64_t maxEffectInstances = 1024;
    static constexpr std::int64_t maxEffectPasses = 1024;
    static constexpr std::int64_t maxEffectBuffers = 256;
    static constexpr std::int64_t maxLayerSide = 8192;
    // The blend mode that is plain addition and needs nothing of what lies beneath.
    static constexpr std::int64_t additiveBlendMode = 31;
    // Notes past this many are dropped, so a scene of thousands of broken objects cannot
    // grow the diagnostics without bound.
    static constexpr std::size_t maxNotes = 1000;

    explicit WESceneDrawBuilder(Setup setup) : setup_(std::move(setup)) {}
    virtual ~WESceneDrawBuilder() = default;
    WESceneDrawBuilder(const WESceneDrawBuilder&) = default;
    WESceneDrawBuilder& operator=(const WESceneDrawBuilder&) = default;

    // Builds the plan for the states, one per graph object. Throws only WESceneCancelled:
    // what fails in one object becomes a note.
    virtual Built build(const std::vector<WESceneGraph::State>& states);
    // A copy with the same files, loader, cache, tables and counters.
    virtual std::shared_ptr<WESceneDrawBuilder> copy() const;
    // The builder's font set, made on first use.
    virtual const WESceneFonts& fonts();

    const Setup& setup() const { return setup_; }
    // The graph grows when scripts make layers; the builder then builds from the new one.
    void setGraph(std::shared_ptr<const WESceneGraph> graph) { setup_.graph = std::move(graph); }
    std::vector<std::string>& diagnostics() { return setup_.diagnostics; }
    WESceneLights& lights() { return setup_.lights; }

    bool allEffects = false;
    std::set<std::int64_t> scriptShown;
    std::vector<WESceneQuad> quads;
    std::map<std::int64_t, std::int64_t> puppetMeshes;  // object → mesh; the load reads the keys

    // --- State of one build ---
    std::map<std::string, ProgramOutcome> programs;  // by variant key
    std::set<std::string> unfed;                     // "shader|name" already reported
    std::map<std::string, std::vector<std::int64_t>> unread;
    std::set<std::int64_t> covers;
    std::map<std::string, MeshOutcome> meshes;  // by cleaned, lower-cased path
    std::map<std::int64_t, std::shared_ptr<WEScenePuppet>> puppets;
    std::map<std::int64_t, std::shared_ptr<const WEPuppetMesh>> meshOfObject;
    std::int64_t puppetWork = 0, attempted = 0, triangles = 0, puppetVertices = 0;
    std::set<std::int64_t> frameBufferReaders;
    std::int64_t mslBytes = 0;
    std::int64_t effectInstances = 0, effectPasses = 0, effectBuffers = 0;
    std::int64_t particleFiles = 0, particleDraws = 0;
    std::vector<WESceneDraw> draws;
    std::vector<WESceneLayer> layers;
    std::vector<std::shared_ptr<WESceneParticleSystem>> particleSystems;
    std::vector<std::shared_ptr<WESceneTextObject>> textObjects;
    std::map<std::int64_t, WESceneRect> objectQuads;  // an object's rectangle
    std::int64_t scriptShownBytes = 0;

    // --- Building objects ---
    // Prepares one object into `steps`; throws only WESceneCancelled.
    void prepare(const WESceneGraph::Object& object, std::map<std::int64_t, WESceneStep>& steps,
                 std::map<WESceneGraph::Kind, std::int64_t>& unsupported);
    Mark mark(std::int64_t object) const;
    void rollBack(const Mark& mark);
    // An image object's step, or none when it draws nothing.
    std::optional<WESceneStep> step(const WESceneGraph::Object& object);
    // The object's one draw into `canvas` (none: the scene target), or none when it has
    // no size. Throws NeedsOffscreen when its blend mode needs a layer.
    std::optional<WESceneDraw> direct(const WESceneGraph::Object& object, const nlohmann::json& model,
                                      std::int64_t blendMode, std::optional<std::int64_t> canvas);

    // --- Layers and effects ---
    // The survey of the scene made at the start of a build; none before.
    std::optional<LayerPlan> plan;
    // Makes the plan for the states, unless the builder has one.
    const LayerPlan& layerPlan(const std::vector<WESceneGraph::State>& states);
    // Draws an object through a layer of its own: its base draw, its planned effects and
    // the composite into `canvas`. None when the object yields no layer. `model` is the
    // object's model file (an empty object for shapes).
    std::optional<WESceneStep> layer(const WESceneGraph::Object& object, const nlohmann::json& model,
                                     LayerPlan::Kind kind, const std::vector<LayerPlan::Instance>& effects,
                                     std::int64_t blendMode, std::optional<std::int64_t> canvas, bool referenced);
    // Records which layers each layer's effects read (layers by object) and drops the
    // effects that would make two layers wait for each other.
    void linkReads(const std::map<std::int64_t, std::int64_t>& layerOfObject);
    // A size in whole pixels, each side within 1 to 8192.
    static std::array<std::int64_t, 2> pixels(const std::array<double, 2>& size);
    // The effects that could be built, each with its passes and buffers; the others are
    // left out with a note.
    std::vector<WESceneEffect> planEffects(const std::vector<LayerPlan::Instance>& instances,
                                           const WESceneGraph::Object& object, std::optional<std::int64_t> canvas,
                                           std::vector<WESceneLayer::Buffer>& buffers);
    std::vector<WESceneEffect::Pass> effect(const nlohmann::json& instance, std::int64_t number,
                                            const WESceneGraph::Object& object, std::optional<std::int64_t> canvas,
                                            std::vector<WESceneLayer::Buffer>& buffers);
    // One material pass of an effect as a draw over the whole target.
    WESceneDraw effectDraw(const std::string& path, const std::string& scope, const nlohmann::json& scenePass,
                           const WESceneGraph::Object& object, std::optional<std::int64_t> canvas,
                           const std::map<std::int64_t, WESceneDraw::Slot>& bound, platform::gpu::PixelFormat format,
                           const RenderTargetLookup& source);
    // A shape object's layer, or none when nothing shows it.
    std::optional<WESceneStep> shapeStep(const WESceneGraph::Object& object);
    // Points a step whose compose layer made nothing at the scene instead.
    void drawIntoScene(WESceneStep& step);
    // The object's effects that are not rendered, as notes.
    void noteEffectsLeftOut(const WESceneGraph::Object& object);

    // --- Shader variants ---
    std::shared_ptr<const WEShaderProgram> translate(const std::string& shader,
                                                     const std::map<std::string, std::int64_t>& combos,
                                                     const std::vector<std::optional<std::string>>& names,
                                                     const std::optional<std::string>& scope,
                                                     const std::set<std::int64_t>& bound);
    // As above without a scope; tries the skinned variant first and clears `skin` when
    // the shader cannot skin.
    std::shared_ptr<const WEShaderProgram> translate(const std::string& shader,
                                                     const std::map<std::string, std::int64_t>& combos,
                                                     const std::vector<std::optional<std::string>>& names,
                                                     const std::set<std::int64_t>& bound, std::optional<Skin>& skin,
                                                     const WESceneGraph::Object& object);
    // Compiles every draw's pipeline; throws only WESceneCancelled.
    void compile();
    // Compiles the draws from `firstDraw` on, made for layers scripts created, with at most
    // `most` shader texts new to this builder; the draws past that stay without a pipeline.
    // Failed draws leave their puppets, their effects and break their layers (those from
    // `firstLayer` on), each with a note.
    void compileCreated(std::size_t firstDraw, std::size_t firstLayer, std::int64_t most);
    // The shader texts this builder had compiled.
    std::set<std::string> compiledSources;

    // --- Bloom ---
    std::vector<WESceneDraw> bloomPasses();
    void keepsSceneOpaque(const WESceneStep& step);

    // --- Materials and constants ---
    Material material(const nlohmann::json& model, const std::string& modelPath, const nlohmann::json& object);
    static std::map<std::string, std::int64_t> combos(const nlohmann::json* value, const WESceneValues& values);
    static std::vector<std::optional<std::string>> textureNames(const nlohmann::json* value);
    static std::map<std::string, std::shared_ptr<const nlohmann::json>> constants(const nlohmann::json& values,
                                                                                  const WEShaderProgram& program);
    static std::vector<std::string> unreadKeys(const nlohmann::json& pass);
    void noteUnread(const std::vector<std::string>& labels, const WESceneGraph::Object& object);
    void noteUnfed(const WEShaderProgram& program, const std::string& shader);
    // "3 objects", "1 object", "0 objects".
    static std::string count(std::int64_t number, const std::string& noun);
    // Interleaved vertex data in the program's layout, (positions) × stride bytes.
    static std::vector<std::uint8_t> vertices(const WEShaderProgram& program, const std::vector<Position>& positions,
                                              const std::vector<UV>& uvs, const Skin* skin);
    static std::uint16_t half(float value);
    // Vertex and index data in buffers of the device; throws "can't make a vertex buffer"
    // or "can't make an index buffer".
    std::shared_ptr<platform::gpu::Buffer> vertexBuffer(const WEShaderProgram& program,
                                                        const std::vector<Position>& positions,
                                                        const std::vector<UV>& uvs, const Skin* skin) const;
    std::shared_ptr<platform::gpu::Buffer> indexBuffer(const std::vector<std::uint32_t>& indices) const;

    // --- Texture slots ---
    std::vector<WESceneDraw::Slot> slots(const WEShaderProgram& program, const WESceneGraph::Object& object,
                                         const std::vector<std::optional<std::string>>& names,
                                         const std::optional<std::string>& scope,
                                         const std::optional<WESceneTexture>& base,
                                         const std::map<std::int64_t, WESceneDraw::Slot>& bound,
                                         const RenderTargetLookup& renderTarget);
    std::map<std::int64_t, WESceneDraw::Slot> systemTextures(const nlohmann::json* value);

    // --- Geometry ---
    std::optional<Geometry> geometry(const WESceneGraph::Object& object, const nlohmann::json& model,
                                     const std::vector<std::optional<std::string>>& names);
    // Sets the draw's id, appends it to `draws` and tells a skinned draw's puppet.
    WESceneDraw skinned(WESceneDraw draw, const std::optional<Skin>& skin);
    void countFrameBufferReader(bool reads, std::int64_t object);
    std::array<double, 2> shapeExtent(const nlohmann::json& object) const;
    static std::vector<Position> quadPositions(const WESceneRect& rect);
    static std::vector<UV> quadUVs(const std::array<float, 2>& extent);
    static const std::vector<Position>& screenQuad();

    // The owner of the bloom draws in notes: "bloom", no id.
    static const WESceneGraph::Object& noObject();
    // A material for shape layers, which read no material file.
    static const Material& shapeMaterial();

    // Appends a note, unless `maxNotes` are already there.
    void note(std::string text);

    // The first number of "colorBlendMode", rounded; 0 when there is none that fits.
    static std::int64_t blendModeOf(const nlohmann::json& object, const WESceneValues& values);
    // "name (id N)", "?" for an empty name or a missing id.
    static std::string label(const WESceneGraph::Object& object);
    // A text object's "text" resolved against the values, or nothing for a label binding or
    // a condition object; text is cleaned and cut to 4096 UTF-16 units, numbers written
    // as text.
    static std::optional<std::string> text(const nlohmann::json* value, const WESceneValues& values,
                                           const std::set<std::string>& labels);

    // A live value an override reader may take instead of the scene's: a number or text.
    using LiveOverride = std::function<std::optional<std::variant<double, std::string>>(const std::string& key)>;
    // A text object's style from its keys, resolved against the values.
    static WESceneTextStyle textStyle(const nlohmann::json& object, const WESceneValues& values, bool padded);
    // A text object's draws: into its canvas at once, or through a layer of its own when
    // it blends, has an opaque background, effects or readers; none when it makes nothing.
    std::optional<WESceneStep> text(const WESceneGraph::Object& object, const LayerPlan& plan);
    // Corners (0, 1), (0, 0), (1, 1), (1, 0): the quad a text bitmap is shown on.
    static const std::vector<Position>& unitQuad();
    static constexpr const char* grayFontMaterial = "materials/fonts/basefont.json";
    static constexpr const char* colorFontMaterial = "materials/fonts/basefontrgba.json";

    // A particle system's instance overrides; the live lookup, when given, is asked for
    // every key of the member and every key that has a live slot.
    static WEParticleOverrides particleOverrides(const nlohmann::json* member, const WESceneValues& values,
                                                 const LiveOverride& live);

    // --- Particles ---
    // Template loads and particle draws a scene may make; children deeper than
    // `maxParticleDepth` below the object's own system are not loaded.
    static constexpr std::int64_t maxParticleFiles = 256;
    static constexpr std::int64_t maxParticleDraws = 256;
    static constexpr std::int64_t maxParticleDepth = 3;
    // Parsed particle files by path, for the whole scene; a missing file is not kept, so
    // it is looked for again at its next use.
    std::map<std::string, std::shared_ptr<const WEParticleSystem>> particleFileSystems;
    // A particle object's system with one draw per renderer of its tree, into `canvas`;
    // none when no renderer could be drawn.
    std::optional<WESceneStep> particles(const WESceneGraph::Object& object, std::optional<std::int64_t> canvas);

protected:
    std::shared_ptr<const WEParticleTemplate> particleTemplate(const std::string& path,
                                                               const WESceneGraph::Object& object,
                                                               std::optional<std::int64_t> canvas, bool world,
                                                               std::int64_t depth,
                                                               std::vector<WESceneParticleSystem::Group>& groups);
    WESceneParticleSystem::Group particleGroup(const WEParticleSystem& system,
                                               const WEParticleSystem::Renderer& renderer,
                                               const WEParticleSystem::Orientation& orientation,
                                               const WESceneGraph::Object& object, std::optional<std::int64_t> canvas,
                                               bool world);
    WESceneDraw fontDraw(const WESceneGraph::Object& object, std::int64_t textIndex, bool colour,
                         std::int64_t blendMode, bool throughLayer, std::optional<std::int64_t> canvas);
    std::int64_t textLayer(const WESceneGraph::Object& object, const WESceneDraw& base,
                           const std::vector<LayerPlan::Instance>& effects, std::int64_t blendMode,
                           std::optional<std::int64_t> canvas, bool referenced, std::int64_t textIndex);
    bool shouldContinue() const { return !setup_.shouldContinue || setup_.shouldContinue(); }
    std::shared_ptr<WEScenePuppet> puppet(const WESceneGraph::Object& object, const WEPuppetMesh& mesh);

    Setup setup_;
    std::shared_ptr<WESceneFonts> fonts_;
};

}  // namespace vorlith
