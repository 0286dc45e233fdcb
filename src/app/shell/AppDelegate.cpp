/*
 * Connects the model's window requests to the windows for as long as the delegate lives, and turns
 * launch, activation and reopen events into calls on the model and the windows. The launch sets
 * the callbacks before it starts the model; the destructor clears them through the application,
 * which must therefore still be alive.
 */
#include "app/shell/AppDelegate.h"

#include "platform/base/BuildInfo.h"

namespace vorlith {

AppDelegate::AppDelegate(Application& application, AppWindows& windows, LeftoverStillCount leftoverStillCount)
    : application_(application),
      windows_(windows),
      leftoverStillCount_(std::move(leftoverStillCount)),
      log_(buildinfo::bundleIdentifier, "App") {}

AppDelegate::~AppDelegate() {
    AppModel& model = application_.model();
    model.onShowUpdateWindow = nullptr;
    model.onLockScreenGuideChange = nullptr;
}

void AppDelegate::applicationDidFinishLaunching() {
    AppModel& model = application_.model();
    model.onShowUpdateWindow = lifetime_.wrap([this] { showUpdate(); });
    model.onLockScreenGuideChange = lifetime_.wrap([this](bool shows) { showLockScreenGuide(shows); });
    // The callbacks are already set here, so a request made while the model starts reaches the
    // windows.
    application_.launch();
    if (model.items->empty()) showLibrary();
}

void AppDelegate::applicationDidBecomeActive() {
    // A window may still take the focus after the quit's last save: nothing may change then.
    if (application_.hasTornDown()) return;
    log_.debug("Vorlith became active; following the login item, the language and leftover stills");
    AppModel& model = application_.model();
    model.syncLaunchAtLogin();
    model.syncLanguage();
    // Without a counting function the model keeps the count it has.
    if (leftoverStillCount_) model.leftoverStills.set(leftoverStillCount_());
}

bool AppDelegate::applicationShouldHandleReopen() {
    log_.notice("Vorlith was started again; showing its library");
    showLibrary();
    return false;
}

}  // namespace vorlith
