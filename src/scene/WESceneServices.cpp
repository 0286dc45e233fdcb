// The load's defaults for the subsystems it hands work to: each does the least its
// caller relies on, until the subsystem brings its own.

#include "scene/WESceneServices.h"

#include "scene/engine/WESceneEngineCore.h"
#include "scene/frame/WESceneFramePuppets.h"
#include "scene/particles/WESceneParticleRun.h"
#include "scene/text/WESceneTextObjects.h"
// The fuzzing build has no JavaScriptCore, and so no script host; the angle brackets keep
// the fuzz build's source scan from following the host in.
#if __has_include(<JavaScriptCore/JavaScript.h>)
#define VORLITH_SCRIPT_HOST 1
#include <scene/script/WESceneScriptHostSeam.h>
#endif

namespace vorlith {

WESceneServices WESceneServices::standard() {
    WESceneServices services;
    services.makeBuilder = [](WESceneDrawBuilder::Setup setup) -> std::shared_ptr<WESceneDrawBuilder> {
        return std::make_shared<WESceneDrawBuilder>(std::move(setup));
    };
    services.makeScripts = [](const std::string& baseClasses, std::int64_t maxGrowth,
                              bool auditsMembers) -> std::shared_ptr<WESceneScripts> {
#ifdef VORLITH_SCRIPT_HOST
        return std::make_shared<WESceneScriptHostSeam>(baseClasses, maxGrowth, auditsMembers);
#else
        (void)baseClasses, (void)maxGrowth, (void)auditsMembers;
        throw WESceneScriptsUnavailable("this build has no script host");
#endif
    };
    services.transform = [](const std::string& source) { return WEScriptTransform::transform(source); };
    services.scriptLayout = [](const WESceneScriptLayout::Scene& scene, WESceneLive& live) {
        return WESceneScriptLayout(scene, live);
    };
    services.startScripts = [](WESceneEngineCore& engine, const std::shared_ptr<WESceneScripts>& host,
                               const std::string& baseClasses, const std::vector<WESceneScriptOutput>& outputs,
                               const std::map<std::string, std::string>& modules,
                               const std::function<bool()>& shouldContinue) {
        engine.startScripts(host, baseClasses, outputs, modules, shouldContinue);
    };
    services.keepHitBoxes = [](WESceneEngineCore& engine, const std::vector<std::int64_t>& objects,
                               WESceneDrawBuilder& builder) { engine.keepHitBoxes(objects, builder); };
    services.startControls = [](WESceneEngineCore& engine, std::int64_t system,
                                const std::shared_ptr<WESceneParticleRun>& simulation) {
        engine.startControls(system, simulation);
    };
    services.makeSimulation = WESceneParticleRun::simulate;
    // The string shown is the one scripts set, else the scene's own through user properties.
    services.layOut = [](WESceneEngineCore& engine, WESceneTextObject& text) {
        const auto shown = engine.shownText(text);
        text.layout = shown ? layOutText(engine.record().fonts, text, *shown) : WESceneTextLayout();
    };
    services.raster = [](const WESceneTextLayout& layout, const std::array<double, 3>& color) {
        auto drawn = layout.raster(color);
        if (drawn.bytes.empty()) return WESceneTextUpload();
        return WESceneTextUpload{std::move(drawn.bytes), layout.bitmapSize, drawn.rgba};
    };
    services.layerInputs = scenepuppet::layerInputs;
    services.pose = scenepuppet::poseLayers;
    services.bindingsChanged = [](WESceneEngineCore& engine) {
        engine.prepareCursor();
        engine.prepareAnimationEvents();
    };
    // A puppet keeps its animation layers as written and reads them against the current
    // values each time it is posed (`scenepuppet::layerInputs`), so there is nothing to
    // refresh ahead of that.
    services.refreshPuppetLayer = [](WEScenePuppet&, std::size_t, const WESceneValues&) {};
    services.applyParticleControls = [](WESceneEngineCore& engine) { engine.applyParticleControls(); };
    services.deliverMedia = [](WESceneEngineCore& engine) { engine.deliverMedia(); };
    services.createLayer = [](WESceneEngineCore& engine, const std::string& request) {
        return engine.createLayer(request);
    };
    services.layerConfig = [](WESceneEngineCore& engine, std::int64_t layer) { return engine.layerConfig(layer); };
    services.scriptTextSize = [](WESceneEngineCore& engine, std::int64_t object, const std::string& text,
                                 const std::string& font) { return engine.scriptTextSize(object, text, font); };
    services.addCreatedPuppets = [](WESceneEngineCore& engine, const std::vector<std::int64_t>& built,
                                    WESceneDrawBuilder& builder) { engine.addCreatedPuppets(built, builder); };
    return services;
}

}  // namespace vorlith
