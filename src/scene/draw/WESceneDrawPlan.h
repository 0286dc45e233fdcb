#pragma once

// The records of a built draw plan, as far as the load and the frame loop's analysis read
// them: steps, draws, layers and particle systems. The draw builder fills them.

#include "core/particles/WEParticleSimulation.h"
#include "core/particles/WEParticleTemplate.h"
#include "core/shader/WEShaderProgram.h"
#include "core/we/WEPuppetSkeleton.h"
#include "core/we/WETextureFrame.h"
#include "platform/gpu/PixelFormat.h"
#include "scene/draw/WEParticleVertexLayout.h"
#include "scene/graph/WESceneMatrix.h"
#include "scene/load/WESceneEffectManifest.h"
#include "scene/media/WESceneVideo.h"
#include "scene/resources/WESceneBlend.h"
#include "scene/resources/WESceneTexture.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

struct WEShaderProgram;
class WESceneParticleRun;

namespace platform::gpu {
class Buffer;
class RenderPipelineState;
class Texture;
}  // namespace platform::gpu

// A sprite sheet a draw shows: its frames in texture coordinates of their pages, the pages,
// and when each frame ends (running sums of the durations; a duration that is not a finite
// number above 0 counts as 1/60 s).
struct WESceneSheet {
    std::vector<WETextureFrame> frames;
    std::vector<WESceneTexture> pages;
    std::vector<double> ends;

    WESceneSheet() = default;
    WESceneSheet(std::vector<WETextureFrame> framesIn, std::vector<WESceneTexture> pagesIn)
        : frames(std::move(framesIn)), pages(std::move(pagesIn)) {
        double end = 0;
        for (const auto& frame : frames) {
            end += std::isfinite(frame.duration) && frame.duration > 0 ? frame.duration : 1.0 / 60.0;
            ends.push_back(end);
        }
    }
};

// The index of the sheet frame shown at a time in seconds: the frames repeat over the
// sheet's total time; frame 0 for no frames, no total time or a time not above 0.
std::size_t sheetFrame(const WESceneSheet& sheet, double time);

// One draw call with everything the frame loop needs to replay it. Copies of a draw in
// steps, layers, particle groups and texts share its `id`; what the build decides after
// the draw was made (its pipeline) lives only in the builder's list, at `id`.
struct WESceneDraw {
    struct Slot {
        // What a slot samples. `texture` binds `texture`; `buffer` (an effect buffer of the
        // draw's layer), `layer` (another object's layer image, by object) and `text` (a
        // text object's bitmap) name theirs by `payload`; `frameBuffer` is a copy of what
        // the canvas holds before the draw; `previous` is the output of the chain's
        // previous pass.
        enum class Source { texture, buffer, layer, text, frameBuffer, previous };
        std::int64_t index = 0;
        Source source = Source::texture;
        std::shared_ptr<WESceneVideo> video;  // the video feeding a texture, if any
        bool cover = false;                   // a now-playing cover texture
        WEShaderProgram::Stages stages = WEShaderProgram::Stages::fragment();
        std::optional<WESceneTexture> texture = std::nullopt;
        std::int64_t payload = 0;
        bool previousCover = false;  // the cover is the one of the media played before
    };

    // How the draw is positioned each frame.
    struct Placement {
        enum class Kind { particles, object, fill, screen };
        Kind kind = Kind::object;
        bool world = false;         // particles: vertices already in world space
        std::optional<double> fov;  // particles: drawn in perspective with this field of view
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    enum class TextPart { bitmap, buffer };

    std::int64_t object = -1;  // negative: no object
    std::shared_ptr<const WEShaderProgram> program;
    std::shared_ptr<platform::gpu::RenderPipelineState> pipeline;  // null: did not compile
    // Shader constants of the material and pass, by uniform name. Values are shared, so
    // that one parsed material's constant is one value wherever it is used.
    std::map<std::string, std::shared_ptr<const nlohmann::json>> constants;
    std::vector<Slot> slots;
    bool feedsObject = false;
    std::optional<WESceneSheet> sheet;
    std::int64_t id = 0;  // index into the engine's draws
    // The object whose offscreen canvas the draw renders into; none: the scene target.
    std::optional<std::int64_t> canvas;
    Placement placement;
    WESceneBlend blend = WESceneBlend::opaque;
    platform::gpu::PixelFormat format = platform::gpu::PixelFormat::rgba8Unorm;
    // Vertex data in the program's layout; 32-bit indices or none for a strip.
    std::shared_ptr<platform::gpu::Buffer> vertices;
    std::shared_ptr<platform::gpu::Buffer> indices;
    std::int64_t count = 0;  // indices when indexed, else vertices
    std::optional<TextPart> textPart;
    // An effect material pass: the effect's instance number, then the pass's index among
    // that effect's material passes.
    std::optional<std::pair<std::int64_t, std::int64_t>> effectSite;
    bool culls = false;  // back faces culled, front faces counter-clockwise

    // The names of the program's uniforms, in order; empty without a program.
    std::vector<std::string> uniformNames() const;
    // Whether the canvas must be copied before this draw.
    bool readsFrameBuffer() const;
};

struct WESceneLayerStep {
    std::int64_t layer = 0;
};
struct WESceneParticlesStep {
    std::int64_t system = 0;
};
struct WESceneTextStep {
    std::int64_t text = 0;
};
using WESceneStep = std::variant<WESceneDraw, WESceneLayerStep, WESceneParticlesStep, WESceneTextStep>;

struct WESceneEffect {
    std::string name;  // the effect's folder, for notes
    // One step of the effect: a material pass drawn into `target` (a buffer of the layer,
    // none: the layer's running result), or a copy or an exchange of two buffers.
    struct Pass {
        enum class Kind { draw, copy, swap };
        Pass() = default;
        Pass(WESceneDraw drawn) : draw(std::move(drawn)) {}  // NOLINT: a draw is a pass
        std::optional<WESceneDraw> draw;                     // absent for passes that do not draw
        std::optional<std::int64_t> target;
        Kind kind = Kind::draw;
        std::int64_t from = 0, to = 0;  // copy and swap: buffer indexes
        friend bool operator==(const Pass& a, const Pass& b) {
            return a.kind == b.kind && a.target == b.target && a.from == b.from && a.to == b.to &&
                   a.draw.has_value() == b.draw.has_value() && (!a.draw || a.draw->id == b.draw->id);
        }
    };
    std::vector<Pass> passes;
    // The instance's "visible" value as written; null when it has none. Evaluated per frame.
    nlohmann::json visible;
    // The buffers of the layer this effect declared: [first, end).
    std::int64_t firstBuffer = 0;
    std::int64_t endBuffer = 0;
    std::int64_t instance = 0;  // its place in the object's "effects"
};

struct WESceneLayer {
    using Effect = WESceneEffect;
    using Pass = WESceneEffect::Pass;
    struct Buffer {
        bool persistent = false;  // its contents are kept from frame to frame
        WESceneEffectManifest::FBO fbo;
    };
    std::int64_t object = -1;
    std::optional<WESceneDraw> base;
    std::vector<WESceneStep> members;
    std::vector<WESceneEffect> effects;
    std::vector<Buffer> buffers;
    WESceneDraw composite;
    bool referenced = false;
    bool broken = false;
    // The compose layer it is drawn into; none: the scene.
    std::optional<std::int64_t> canvas;
    // Its texture in pixels and the rectangle it covers in its canvas; none for a
    // full-screen layer, which takes the output's size.
    std::optional<std::array<std::int64_t, 2>> size;
    std::optional<std::array<double, 4>> quad;
    // The layers (by index) whose composites its effects read.
    std::vector<std::int64_t> reads;
    std::optional<std::int64_t> text;  // the text object of a text layer
};

// The GPU side of one particle system; shared, the engine starts its simulation.
struct WESceneParticleSystem {
    using Float3 = particles::Float3;
    using Float4x4 = particles::Float4x4;

    // One renderer of one system of the tree, with what its vertices need.
    struct Group {
        Group() = default;
        // A group known only by its draw, the rest at its defaults.
        Group(WESceneDraw draw) : draw(std::move(draw)) {}  // NOLINT(google-explicit-constructor)

        WESceneDraw draw;
        WEParticleSystem system;
        WEParticleSystem::Renderer renderer = WEParticleSystem::Sprite{};
        WEParticleSystem::Orientation orientation;
        bool world = false;  // positioned in world space, not through the object's transform
        WEParticleVertexLayout layout;
        // First frame width and height (fractions of the page), frame count, aspect.
        std::optional<std::array<float, 4>> sheet;
        float ratio = 1;  // height over width, for the fill estimate
    };
    // One point of a ribbon.
    struct Point {
        Float3 position;
        float halfWidth = 0;
        particles::Float4 color;
        float v = 0;
    };
    // The perspective term: a point p is scaled by distance / (distance - dot(row, (p, 1))).
    struct Depth {
        particles::Float4 row;
        float distance = 1;
    };
    // A simulation that feeds a group this frame, with its transform into scene space
    // (none: it already is in scene space).
    using Feed = std::pair<const WEParticleSimulation*, std::optional<Float4x4>>;
    struct Basis {
        Float3 right, up, forward;
        friend bool operator==(const Basis&, const Basis&) = default;
    };

    // The simulations feeding each group, indexed like `groups`.
    std::vector<std::vector<Feed>> feeds() const;
    static std::vector<std::vector<Feed>> feeds(const WEParticleSimulation* root, std::size_t groups);
    static Basis basis(const Group& group, const Float4x4& objectWorld);
    // An upper bound of the quads `write` gives for the same feeds.
    static std::int64_t quads(const Group& group, const std::vector<Feed>& feeds, float pixels);
    // Writes the group's quads (four vertices each) into `into`, at most `limit` bytes,
    // spending `area` (screen pixels) on them; returns the quads written.
    static std::int64_t write(const Group& group, const std::vector<Feed>& feeds, const WEParticleOverrides& overrides,
                              Float3 eye, std::optional<Float3> facing, const std::optional<Depth>& depth, float pixels,
                              float& area, std::byte* into, std::int64_t limit);
    // A smoothed camera-facing strip through the points; returns the quads written.
    static std::int64_t ribbon(const WEParticleVertexLayout& layout, const std::vector<Point>& points, Float3 eye,
                               std::optional<Float3> facing, const std::optional<Depth>& depth, float pixels,
                               float& area, std::int64_t subdivision, std::byte* into, std::int64_t limit);
    std::int64_t object = 0;
    std::shared_ptr<const WEParticleTemplate> particleTemplate;
    WEParticleOverrides overrides;
    std::shared_ptr<WESceneParticleRun> simulation;
    std::vector<Group> groups;
    bool followsPointer = false;
    bool readsAudio = false;

    bool usesAudio() const { return readsAudio; }
    // The template tree depth first: a template, then each child's tree in order.
    std::vector<std::shared_ptr<const WEParticleTemplate>> templates() const;
    // Whether an emitter of the tree listens to audio; whether a control point follows the
    // pointer. The builder stores both in the fields above.
    static bool listensToAudio(const std::vector<std::shared_ptr<const WEParticleTemplate>>& templates);
    static bool followPointer(const std::vector<std::shared_ptr<const WEParticleTemplate>>& templates);
};

// A posable puppet; shared. `world` starts in the bind pose.
struct WEScenePuppet {
    std::int64_t object = 0;
    std::shared_ptr<const WEPuppetSkeleton> skeleton;
    std::vector<nlohmann::json> layers;  // its animation layers
    std::map<std::string, std::int64_t> points;
    std::vector<std::int64_t> draws;
    std::vector<WESceneMatrix> world;
    std::vector<WESceneMatrix> inverseBind;
};

}  // namespace vorlith
