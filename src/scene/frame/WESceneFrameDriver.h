#pragma once

// The frame stage, the top one: it may use every other stage and the engine's state.
//
// The per-frame render of a loaded scene: one `render` per display refresh, in a fixed
// order of steps (size and target, count, uploads, pointer, time, scripts, live values,
// camera and motion, placement and uniforms, media, texts, particles, the frame record,
// animation and lights, plan, scene encode, bloom, present, completion handlers, settle),
// with the heartbeat that runs scripts while the host's display link rests.
//
// The driver works on the engine's record. What other parts of the engine draw (the step
// encoder, bloom, present, videos, texts, animation) it reaches through `WESceneFrameSteps`:
// the frame encoder unless the caller hands other steps; the bare steps encode only the
// passes a frame needs on the GPU device.

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Texture.h"
#include "scene/engine/WESceneEngineCore.h"
#include "scene/frame/WESceneFrameMath.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlith {

using WESceneFrameSize = std::array<std::int64_t, 2>;
using Rect4 = sceneframe::Rect;

// How a draw's vertices reach the target.
struct WESceneDrawPlacement {
    enum class Kind { object, fill, screen, particles };
    enum class TextPart { none, bitmap, buffer };
    Kind kind = Kind::object;
    bool world = false;                  // particles: simulated in world space
    std::optional<double> fov;           // particles: drawn in perspective
    std::optional<std::int64_t> canvas;  // the object whose layer the draw renders into
    TextPart textPart = TextPart::none;
};

// One frame, built after the simulation steps.
struct WESceneFrame {
    platform::gpu::CommandBuffer* commandBuffer = nullptr;
    double time = 0;
    double frametime = 1.0 / 60.0;
    std::array<float, 2> pointer{0.5f, 0.5f};
    std::array<float, 2> last{0.5f, 0.5f};
    std::array<float, 4> pointerState{0, 0, 0, 0};
    std::array<float, 2> parallax{0.5f, 0.5f};
    WESceneFrameSize output{0, 0};
    std::map<std::int64_t, std::vector<std::shared_ptr<platform::gpu::Texture>>> results;
};

// Where a frame encodes the scene.
struct WESceneFrameCanvas {
    std::shared_ptr<platform::gpu::Texture> texture;
    platform::gpu::CommandBuffer* commandBuffer = nullptr;
    std::optional<platform::gpu::ClearColor> clear;
};

class WESceneFrameDriver;

// The steps of a frame that belong to other parts of the engine.
class WESceneFrameSteps {
public:
    virtual ~WESceneFrameSteps() = default;
    virtual void uploads(WESceneFrameDriver& driver, platform::gpu::CommandBuffer& commandBuffer);
    virtual void videos(WESceneFrameDriver& driver, double time);
    virtual void texts(WESceneFrameDriver& driver, const WESceneFrameSize& output,
                       platform::gpu::CommandBuffer& commandBuffer);
    virtual void update(WESceneFrameDriver& driver, const WESceneFrame& frame);
    virtual void bones(WESceneFrameDriver& driver);
    // Draws the steps into the canvas; the stand-in opens and closes one pass with the
    // canvas's clear, or loading what the target holds.
    virtual void encode(WESceneFrameDriver& driver, std::span<const WESceneStep> steps, WESceneFrameCanvas& canvas,
                        WESceneFrame& frame);
    // The glow of the scene picture, or none.
    virtual std::shared_ptr<platform::gpu::Texture> bloom(WESceneFrameDriver& driver,
                                                          const std::shared_ptr<platform::gpu::Texture>& scene,
                                                          WESceneFrame& frame);
    // Draws the scene picture (and glow) into the drawable's texture.
    virtual void present(WESceneFrameDriver& driver, const std::shared_ptr<platform::gpu::Texture>& scene,
                         const std::shared_ptr<platform::gpu::Texture>& glow,
                         const std::shared_ptr<platform::gpu::Texture>& drawable,
                         platform::gpu::CommandBuffer& commandBuffer);
};

class WESceneFrameDriver {
public:
    // Clocks in nanoseconds: the calling thread's CPU time and the monotonic uptime.
    struct Clocks {
        std::function<std::uint64_t()> threadCPU;
        std::function<std::uint64_t()> uptime;
        static Clocks system();
    };

    explicit WESceneFrameDriver(const std::shared_ptr<WESceneEngine>& engine,
                                std::unique_ptr<WESceneFrameSteps> steps = nullptr, Clocks clocks = Clocks::system());

    // --- The host's entries ---
    // One frame into the drawable's texture on the caller's command buffer, which the host
    // commits; nothing is committed, waited for or presented here.
    void render(double time, const std::shared_ptr<platform::gpu::Texture>& drawable,
                platform::gpu::CommandBuffer& commandBuffer);
    // The heartbeat while the display link rests: true asks for a frame.
    bool tickScripts(double time);
    void releaseScripts();
    // Starts a new script host after a release, taking away what the old scripts made.
    void reloadScripts(const std::function<bool()>& shouldContinue);

    WESceneEngineCore& engine() { return *engine_; }
    WESceneEngineCore::Record& record() { return engine_->record(); }
    const Clocks& clocks() const { return clocks_; }
    const std::vector<WESceneUniforms>& blocks() const { return blocks_; }
    std::vector<WESceneUniforms>& blocks() { return blocks_; }
    std::int64_t sceneContentAt() const { return sceneContentAt_; }
    std::int64_t lightPoints() const { return lightPoints_; }
    const WESceneFrame& lastFrame() const { return frame_; }

    // --- Placement and uniforms ---
    [[nodiscard]] bool place(WESceneUniforms& block, const WESceneDraw& draw, const WESceneFrameSize& output);
    WESceneUniforms staticUniforms(const WESceneDraw& draw, const WESceneFrameSize& output);
    void particleUniforms(WESceneUniforms& block, const WESceneParticleSystem::Group& group, std::int64_t object);
    // Places the draws of a text object again; `restructure` rebuilds its layer's blocks.
    void placeText(const WESceneTextObject& text, const WESceneFrameSize& output, bool restructure);
    WESceneMatrix textAnchor(const WESceneTextObject& text, const WESceneFrameSize& output) const;
    // The draw's own "g_UserAlpha" and "g_Brightness" material constants.
    std::pair<std::optional<float>, std::optional<float>> objectParameters(const WESceneDraw& draw) const;
    WESceneMatrix projection(std::optional<std::int64_t> canvas, const WESceneFrameSize& output, int depth) const;
    std::optional<Rect4> quad(std::int64_t layer) const;
    WESceneFrameSize layerSize(std::int64_t layer, const WESceneFrameSize& output, int depth) const;
    void writeLights();

    // --- Budget, reset and the frame plan ---
    void budget(const WESceneFrameSize& output);
    void reset();
    void restructure(const WESceneFrameSize& output);
    // The latest frame at which anything the steps draw changed; with `stepChanges`, the
    // latest change of each step on its own, in step order.
    std::int64_t plan(const std::vector<WESceneStep>& steps, std::int64_t start,
                      std::vector<std::int64_t>* stepChanges = nullptr);
    bool reusable(std::int64_t layer) const;
    void dropKept(std::int64_t layer);
    // Keeps a just-rendered layer image for reuse when the rule allows; true when kept.
    bool keep(std::int64_t layer, const std::shared_ptr<platform::gpu::Texture>& image);
    bool effectShows(std::int64_t layer, std::int64_t effect) const;

    // --- The still run ---
    // How many of the scene's first steps have stopped changing and may be drawn once into
    // the still run's texture; 0 when the run would not pay for its copy.
    std::size_t stillSteps() const;
    // Lets go of the still run's texture; the next frame draws every step again.
    void dropStillRun();
    // Gives back what the engine keeps only to draw faster: the still run, the kept layer
    // images and the pool's spares. What is shown does not change.
    void releaseCaches();

    // --- Playheads, motion and particles ---
    void advancePlayheads(double time, bool all);
    std::vector<double> headValue(std::int64_t head, const WEScenePlayhead& playhead, double time) const;
    std::set<std::int64_t> move(double time, double dt, const std::array<float, 2>& pointer);
    void simulate(double dt, bool redraw, const std::array<float, 2>& pointer, const WESceneFrameSize& output);
    std::optional<std::array<float, 3>> scenePointer(const std::array<float, 2>& pointer,
                                                     const WESceneFrameSize& output) const;

    // --- The texture pool's upkeep ---
    void releaseTexture(const std::shared_ptr<platform::gpu::Texture>& texture);
    void dropSpareTextures();
    void settlePool();

private:
    std::shared_ptr<platform::gpu::Texture> target(const WESceneFrameSize& size);
    void runScripts(double time, const std::optional<WESceneFrameSize>& output);
    void rebuildUniforms(const WESceneFrameSize& size);
    std::vector<std::int64_t> shownEffects(std::int64_t layer) const;
    bool keepsBuffersOf(std::int64_t layer, const std::vector<std::int64_t>& shown) const;
    static WESceneDrawPlacement placementOf(const WESceneDraw& draw);
    bool visible(std::int64_t object) const;
    void step(platform::gpu::CommandBuffer& commandBuffer, const std::string& name);
    // The scene's steps into the target, the still run copied in when it can be.
    void encodeScene(WESceneFrameCanvas& canvas);

    std::shared_ptr<WESceneEngineCore> engine_;
    std::unique_ptr<WESceneFrameSteps> steps_;
    Clocks clocks_;
    std::vector<WESceneUniforms> blocks_;
    std::vector<std::pair<std::optional<float>, std::optional<float>>> objectParameters_;
    std::map<std::int64_t, std::int64_t> drawn_;  // particle system → particles of its latest step
    std::int64_t sceneContentAt_ = 0;
    std::vector<std::int64_t> stepChanges_;  // per top-level step, from this frame's plan
    std::int64_t lightPoints_ = 0;
    WESceneFrame frame_;
};

}  // namespace vorlith
