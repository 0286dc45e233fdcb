#pragma once

#include "core/we/WEValue.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "platform/values/Geometry.h"
#include "scene/media/WESceneMedia.h"
#include "scene/media/WESceneSound.h"
#include "scene/script/WESceneScripts.h"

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

// What a scene build is given: everything the background build may touch.
struct SceneEngineBuild {
    std::shared_ptr<platform::gpu::Device> device;
    std::filesystem::path project;
    std::filesystem::path assets;
    std::map<std::string, WEValue> userProperties;
    std::shared_ptr<WEScenePipelineCache> cache;
    std::int64_t textureBudget = 0;
    // Callable from any thread; false asks the build to stop.
    std::function<bool()> shouldContinue;
    WESceneScriptEnvironment scripts;
    std::optional<WESceneMedia> media;
};

// A loaded scene as the scene renderer drives it: the facts of the load, read once on the
// main thread before any work is queued for it, and the frame and input calls, made only
// on the renderer's render queue afterwards.
class SceneRendererEngine {
public:
    struct Facts {
        std::vector<std::string> diagnostics;
        std::int64_t drawCount = 0;
        bool usesAudio = false;
        bool usesMedia = false;
        bool texturesOverBudget = false;
        bool dependsOnPointer = false;
        // In scene pixels; zero when the scene names none.
        Size canvasSize;
        std::vector<WESceneSound> sounds;
    };

    virtual ~SceneRendererEngine() = default;

    virtual Facts facts() const = 0;

    // --- Render queue only ---
    // Encodes one frame for scene time `time` into `target` on `commandBuffer`.
    virtual void render(double time, const std::shared_ptr<platform::gpu::Texture>& target,
                        platform::gpu::CommandBuffer& commandBuffer) = 0;
    virtual bool isSettled() const = 0;
    virtual bool scriptsTick() const = 0;
    // In drawable pixels of the last frame, origin top left.
    virtual std::vector<Rect> pressRegions() = 0;
    // True when the scripts changed something shown.
    virtual bool tickScripts(double time) = 0;
    virtual void releaseSpareBuffers() = 0;
    // Gives back what is kept only to draw faster (images of layers that stopped changing);
    // what is shown does not change. Engines that keep nothing do nothing.
    virtual void releaseCaches() {}
    virtual void releaseScripts() = 0;
    virtual void reloadScripts(const std::function<bool()>& shouldContinue) = 0;
    virtual std::int64_t scriptMemory() const = 0;
    virtual std::vector<WESceneSound::State> soundStates() const = 0;
    virtual bool dependsOnPointer() const = 0;
    // In drawable pixels; none when the pointer left the scene.
    virtual void setPointer(const std::optional<Point>& pixels) = 0;
    virtual void pointerButton(bool down, const std::optional<Point>& at) = 0;
    virtual void setUserProperties(const std::map<std::string, WEValue>& values) = 0;
    virtual void setAudioSpectrum(const std::vector<float>& levels) = 0;
    // True when a new frame must show the change.
    virtual bool setMedia(const std::optional<WESceneMedia>& media) = 0;
};

// Builds a scene engine on the calling thread; throws the load's error.
using SceneEngineBuilder = std::function<std::shared_ptr<SceneRendererEngine>(const SceneEngineBuild&)>;

// The scene engine of this application and its frame driver.
std::shared_ptr<SceneRendererEngine> buildWESceneEngine(const SceneEngineBuild& build);

}  // namespace vorlith
