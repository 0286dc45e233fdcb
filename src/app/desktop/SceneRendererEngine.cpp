/*
 * Adapts a loaded WESceneEngine to the interface the scene renderer calls. State queries and input
 * go straight to the engine, while drawing, script ticks and releases go through the frame driver,
 * which shares ownership of that same engine. Input set on the engine is therefore there for the
 * driver's next frame. Nothing here locks, so callers must keep to the threads the interface
 * names.
 */
#include "app/desktop/SceneRendererEngine.h"

#include "scene/WESceneEngine.h"
#include "scene/frame/WESceneFrameDriver.h"

namespace vorlith {
namespace {

// The application's scene engine with its frame driver, the one that draws its frames.
class WESceneRendererEngine final : public SceneRendererEngine {
public:
    explicit WESceneRendererEngine(std::shared_ptr<WESceneEngine> engine)
        : engine_(engine), driver_(std::move(engine)) {}

    // A snapshot: later changes in the engine do not reach a Facts already returned, so the
    // renderer asks dependsOnPointer() again for the current answer.
    Facts facts() const override {
        const auto canvas = engine_->canvasSize();
        return Facts{engine_->diagnostics(),        engine_->drawCount(),
                     engine_->usesAudio(),          engine_->usesMedia(),
                     engine_->texturesOverBudget(), engine_->dependsOnPointer(),
                     Size{canvas[0], canvas[1]},    engine_->sounds()};
    }

    void render(double time, const std::shared_ptr<platform::gpu::Texture>& target,
                platform::gpu::CommandBuffer& commandBuffer) override {
        driver_.render(time, target, commandBuffer);
    }
    bool isSettled() const override { return engine_->isSettled(); }
    bool scriptsTick() const override { return engine_->scriptsTick(); }
    std::vector<Rect> pressRegions() override {
        std::vector<Rect> regions;
        for (const auto& region : engine_->pressRegions())
            regions.push_back(Rect{region[0], region[1], region[2], region[3]});
        return regions;
    }
    // A resting scene's heartbeat calls this; true makes the renderer post changed(), which ends
    // the rest and restarts the display link.
    bool tickScripts(double time) override { return driver_.tickScripts(time); }
    void releaseSpareBuffers() override { driver_.dropSpareTextures(); }
    void releaseCaches() override { driver_.releaseCaches(); }
    void releaseScripts() override { driver_.releaseScripts(); }
    void reloadScripts(const std::function<bool()>& shouldContinue) override { driver_.reloadScripts(shouldContinue); }
    std::int64_t scriptMemory() const override { return engine_->scriptMemory(); }
    std::vector<WESceneSound::State> soundStates() const override { return engine_->soundStates(); }
    bool dependsOnPointer() const override { return engine_->dependsOnPointer(); }
    void setPointer(const std::optional<Point>& pixels) override {
        // An empty optional stays empty rather than becoming a position such as {0, 0}, which
        // would read as a pointer in the corner.
        engine_->setPointer(pixels ? std::optional<std::array<double, 2>>({pixels->x, pixels->y}) : std::nullopt);
    }
    void pointerButton(bool down, const std::optional<Point>& at) override {
        engine_->pointerButton(down, at ? std::optional<std::array<double, 2>>({at->x, at->y}) : std::nullopt);
    }
    void setUserProperties(const std::map<std::string, WEValue>& values) override {
        engine_->setUserProperties(values);
    }
    void setAudioSpectrum(const std::vector<float>& levels) override { engine_->setAudioSpectrum(levels); }
    bool setMedia(const std::optional<WESceneMedia>& media) override { return engine_->setMedia(media); }

private:
    // Must stay declared before driver_: members are initialised in this order, and the
    // constructor copies the pointer here before moving it into the driver.
    std::shared_ptr<WESceneEngine> engine_;
    WESceneFrameDriver driver_;
};

}  // namespace

std::shared_ptr<SceneRendererEngine> buildWESceneEngine(const SceneEngineBuild& build) {
    WESceneEngine::Arguments arguments;
    arguments.device = build.device;
    arguments.project = build.project;
    arguments.assets = build.assets;
    arguments.userProperties = build.userProperties;
    arguments.cache = build.cache;
    arguments.textureBudget = build.textureBudget;
    // An empty function is not copied over, so the Arguments default stays in place.
    if (build.shouldContinue) arguments.shouldContinue = build.shouldContinue;
    arguments.scripts = build.scripts;
    arguments.media = build.media;
    // Loading finishes before the wrapper is made, so an error thrown by load reaches the caller
    // and no half-built engine is returned.
    return std::make_shared<WESceneRendererEngine>(WESceneEngine::load(std::move(arguments)));
}

}  // namespace vorlith
