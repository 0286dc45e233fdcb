// The renderer's and the application's view of the engine: each entry hands over to the
// engine's own side.

#include "scene/WESceneEngine.h"

#include "scene/engine/WESceneEngineCore.h"

namespace vorlith {

// Defaulted here, so the public header needs only the declaration.
WESceneEngine::~WESceneEngine() = default;

// The core makes the object and its shared pointer converts to the public base on return. The
// arguments are moved on, so they are spent here, and an error thrown by a failed load passes
// through unchanged.
std::shared_ptr<WESceneEngine> WESceneEngine::load(Arguments arguments) {
    return WESceneEngineCore::load(std::move(arguments));
}

// The cast is unchecked. It holds because `load` hands out nothing but `WESceneEngineCore`
// objects; another subclass of the public type would make every forward below undefined.
WESceneEngineCore& WESceneEngine::core() { return static_cast<WESceneEngineCore&>(*this); }
const WESceneEngineCore& WESceneEngine::core() const { return static_cast<const WESceneEngineCore&>(*this); }

// The core declares its own function under the same name, which hides this one. A forward whose
// counterpart is missing from the core would find itself again and recurse without end, so add
// both sides together.
std::array<double, 2> WESceneEngine::canvasSize() const { return core().canvasSize(); }
// The reference leads into the engine's record: it lives no longer than the engine, and its
// contents may change as the scene plays.
const std::vector<std::string>& WESceneEngine::diagnostics() const { return core().diagnostics(); }
std::int64_t WESceneEngine::drawCount() const { return core().drawCount(); }
bool WESceneEngine::isEmpty() const { return core().isEmpty(); }
bool WESceneEngine::usesAudio() const { return core().usesAudio(); }
bool WESceneEngine::usesMedia() const { return core().usesMedia(); }
bool WESceneEngine::texturesOverBudget() const { return core().texturesOverBudget(); }
bool WESceneEngine::dependsOnTime() const { return core().dependsOnTime(); }
bool WESceneEngine::dependsOnPointer() const { return core().dependsOnPointer(); }
bool WESceneEngine::isSettled() const { return core().isSettled(); }
bool WESceneEngine::scriptsTick() const { return core().scriptsTick(); }
bool WESceneEngine::scriptsRun() const { return core().scriptsRun(); }
std::int64_t WESceneEngine::scriptMemory() const { return core().scriptMemory(); }
const std::vector<WESceneSound>& WESceneEngine::sounds() const { return core().sounds(); }
const std::vector<WESceneSound::State>& WESceneEngine::soundStates() const { return core().soundStates(); }

void WESceneEngine::setPointer(const std::optional<std::array<double, 2>>& point) { core().setPointer(point); }
void WESceneEngine::setPointerDown(bool down) { core().setPointerDown(down); }
void WESceneEngine::pointerButton(bool down, const std::optional<std::array<double, 2>>& at) {
    core().pointerButton(down, at);
}
void WESceneEngine::setAudioSpectrum(const std::vector<float>& spectrum) { core().setAudioSpectrum(spectrum); }
std::vector<std::array<double, 4>> WESceneEngine::pressRegions() { return core().pressRegions(); }

void WESceneEngine::setUserProperties(const std::map<std::string, WEValue>& properties) {
    core().setUserProperties(properties);
}
bool WESceneEngine::setMedia(const std::optional<WESceneMedia>& media) { return core().setMedia(media); }

// The core's function is static, so this one names the class and does not go through `core()`.
const std::string& WESceneEngine::presentShaderSource(platform::gpu::ShaderLanguage language) {
    return WESceneEngineCore::presentShaderSource(language);
}

}  // namespace vorlith
