#include "app/shell/InertServices.h"

#include "lockscreen/LockScreenManifest.h"
#include "platform/base/BuildInfo.h"
#include "platform/i18n/Localization.h"
#include "scene/WESceneMedia.h"

namespace vorlith {

InertAudioSpectrum::InertAudioSpectrum() : log_(buildinfo::bundleIdentifier, "Audio") {}

void InertAudioSpectrum::startCapture() { logFailureOnce("System audio capture is not available in this build"); }

void InertAudioSpectrum::logFailureOnce(const std::string& text) {
    if (loggedFailure_) return;
    loggedFailure_ = true;
    log_.error("System audio capture failed: {}", text);
}

void InertSystemWallpaperSync::removeLeftoverStills(std::function<void(bool)> done) {
    scheduler_.post([done = std::move(done)] { done(true); });
}

InertLockScreenPublisher::InertLockScreenPublisher(const AppPaths& paths)
    : manifest_(std::make_unique<LockScreenManifest>()),
      file_(paths.wallpaperExtensionDirectory() / LockScreenManifest::fileName) {
    manifest_->enabled = false;
}

InertLockScreenPublisher::~InertLockScreenPublisher() = default;

void InertUpdateChecker::checkNow(std::function<void(CheckResult)> done) {
    scheduler_.post([done = std::move(done)] { done(CheckResult(UpdateCheckError(tr(kUnsupportedText)))); });
}

}  // namespace vorlith
