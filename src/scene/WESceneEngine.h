#pragma once

// The scene engine plays one Wallpaper Engine 2D scene on a GPU device. Its stages live in
// folders named for them, sources beside their tests:
//
//   graph/      the scene graph and its live state: object states and queries, timelines,
//               animation events, the cursor and hit tests, lights, the live value slots
//   load/       the item's files and packages, effect manifests, known differences, and the
//               engine's load, load analysis and start-up steps
//   media/      sounds, video textures and now-playing media
//   resources/  textures, the pipeline cache, blend modes, vertex buffers
//   text/       fonts, text layout, grid fitting and rasters
//   particles/  particle simulations as the frame runs them
//   draw/       the draw builder and what it plans: draws, layers, uniforms, particle vertices
//   script/     the script host, its prelude, layout and bindings, and the layers scripts make
//   frame/      the frame driver and encoder: one frame from the live state to the GPU
//   engine/     the engine's private state, its present shader, and the parts that tie the
//               stages together
//
// scripts/check-layers keeps the order: the graph uses no other stage; media, text,
// resources and particles include neither the draw builder, the scripts nor the frame; only
// the engine, the load, the scripts and the frame use the engine's private state; nothing
// in the load, the draw builder or the scripts reaches the frame.
//
// This header is what the scene renderer and the application use: load, render input,
// user properties, media, teardown and the facts they report. WESceneServices.h lists the
// subsystems a load hands work to; the engine's state is in engine/WESceneEngineCore.h.

#include "core/we/WEValue.h"
#include "platform/gpu/GpuTypes.h"
#include "scene/media/WESceneMedia.h"
#include "scene/media/WESceneSound.h"
#include "scene/script/WESceneScripts.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

class WEScenePipelineCache;
class WESceneEngineCore;
struct WESceneServices;

namespace platform::gpu {
class Device;
}  // namespace platform::gpu

// One loaded Wallpaper Engine 2D scene while it plays. Made only by `load`; one thread at a
// time uses it. The frame driver (frame/WESceneFrameDriver.h) draws its frames.
class WESceneEngine {
public:
    struct Arguments {
        std::shared_ptr<platform::gpu::Device> device;
        std::filesystem::path project;
        std::filesystem::path assets;
        std::map<std::string, WEValue> userProperties;
        std::shared_ptr<WEScenePipelineCache> cache;
        std::optional<std::int64_t> textureBudget;
        // Callable from any thread; false asks the load to stop.
        std::function<bool()> shouldContinue = [] { return true; };
        WESceneScriptEnvironment scripts;
        std::optional<WESceneMedia> media;
        // The subsystems the load hands work to; none: the standard ones.
        std::shared_ptr<WESceneServices> services;
    };

    // Loads the scene of an item folder. Throws `WESceneError`, `WESceneCancelled`, the
    // error of a step that fails the load (files, package, build, present shader, scripts).
    // A failed load leaves nothing behind.
    static std::shared_ptr<WESceneEngine> load(Arguments arguments);

    WESceneEngine(const WESceneEngine&) = delete;
    WESceneEngine& operator=(const WESceneEngine&) = delete;
    // Teardown: the scripts, sounds, videos and GPU resources go with the engine.
    virtual ~WESceneEngine();

    // --- Facts for the host ---
    std::array<double, 2> canvasSize() const;
    const std::vector<std::string>& diagnostics() const;
    std::int64_t drawCount() const;
    bool isEmpty() const;
    bool usesAudio() const;
    // Whether media must be fed at all: scripts take media events or materials show covers.
    bool usesMedia() const;
    bool texturesOverBudget() const;
    bool dependsOnTime() const;
    bool dependsOnPointer() const;
    bool isSettled() const;
    bool scriptsTick() const;
    bool scriptsRun() const;
    std::int64_t scriptMemory() const;
    const std::vector<WESceneSound>& sounds() const;
    const std::vector<WESceneSound::State>& soundStates() const;

    // --- Pointer and audio input; stored for the next frame ---
    // The pointer in drawable pixels, or nothing when it left the scene.
    void setPointer(const std::optional<std::array<double, 2>>& point);
    void setPointerDown(bool down);
    // A press or release with where it happened, when known.
    void pointerButton(bool down, const std::optional<std::array<double, 2>>& at);
    // 64 left bins then 64 right bins; anything else is cleaned to that.
    void setAudioSpectrum(const std::vector<float>& spectrum);
    // Output-pixel rectangles (min x, min y, max x, max y) in which presses should reach
    // the scene.
    std::vector<std::array<double, 4>> pressRegions();

    // --- User properties and media at run time ---
    // Lays the map over the project defaults and recomputes everything derived from them.
    void setUserProperties(const std::map<std::string, WEValue>& properties);
    // Takes new media (none when the media information is off); true when the host must
    // draw a new frame.
    bool setMedia(const std::optional<WESceneMedia>& media);

    // The engine's present shader in `language`, compiled at load for the device's language.
    static const std::string& presentShaderSource(
        platform::gpu::ShaderLanguage language = platform::gpu::ShaderLanguage::metal);

private:
    friend class WESceneEngineCore;
    WESceneEngine() = default;

    WESceneEngineCore& core();
    const WESceneEngineCore& core() const;
};

}  // namespace vorlith
