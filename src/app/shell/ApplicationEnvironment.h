#pragma once

#include "app/model/AppModel.h"
#include "app/shell/ApplicationServices.h"
#include "app/shell/LogAlertPresenter.h"
#include "app/shell/SceneDeviceProbe.h"
#include "app/views/GtkAlertPresenter.h"
#include "core/models/AppPaths.h"
#include "platform/defaults/JsonUserDefaults.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/Workers.h"
#include "platform/system/AppNapPrevention.h"
#include "platform/system/FileRevealer.h"
#include "platform/system/ProcessRelauncher.h"
#include "platform/system/SystemEventSignal.h"
#include "platform/system/XdgAutostart.h"

#include <memory>

namespace vorlith {

// Whether the application has a window system to show its wallpapers on.
enum class Windowing { available, headless };

// What the running application hands its model, made and owned here: the defaults file in
// the data folder, a worker pool, the application's services, the login item, the
// relauncher, the displays and their changes, the modifier keys, the calendar and the clock,
// zone and wake events, and where its alerts go: the log, and panels when there are windows.
// Headless, the model sees no displays, so it makes no windows. Must outlive the model; main
// thread only.
class ApplicationEnvironment {
public:
    ApplicationEnvironment(const AppPaths& paths, platform::Scheduler& scheduler, Windowing windowing);
    ~ApplicationEnvironment();
    ApplicationEnvironment(const ApplicationEnvironment&) = delete;
    ApplicationEnvironment& operator=(const ApplicationEnvironment&) = delete;

    AppModel::Environment modelEnvironment();
    ApplicationServices& services() { return services_; }
    // Ends the alert panels open now, each as its Escape answer, before a quit.
    void dismissAlerts() {
        if (alertPanels_) alertPanels_->dismissAll();
    }

    // What this build offers whatever the machine: no lock-screen selection yet; system audio
    // is captured from the sound server. Live scenes depend on the machine's graphics device,
    // probed once in the background from the moment this is made; the model hears the answer
    // through its environment's `sceneDeviceProbe`.
    static constexpr AppModel::Capabilities kCapabilities{
        .lockScreenSelection = false, .systemAudioCapture = true, .sceneGPU = false, .graphicsDevice = false};
    // Threads for decoding, measuring and writing in the background.
    static constexpr unsigned kWorkerThreads = 2;

private:
    // Follows a system event when it can; without, the rotations only miss that nudge.
    template <typename Signal>
    std::unique_ptr<platform::SystemEventSignal> follow(const char* what);

    platform::Scheduler& scheduler_;
    Windowing windowing_;
    platform::Logger log_;
    platform::WorkerPool workers_;
    SceneDeviceProbe sceneDevice_;
    ApplicationServices services_;
    platform::JsonUserDefaults defaults_;
    platform::XdgAutostart launchAtLogin_;
    platform::ProcessRelauncher relauncher_;
    platform::NoAppNapPrevention appNapPrevention_;
    platform::FileManagerRevealer fileRevealer_;
    std::unique_ptr<GtkAlertPresenter> alertPanels_;
    LogAlertPresenter alerts_;
    std::unique_ptr<platform::SystemEventSignal> wake_;
    std::unique_ptr<platform::SystemEventSignal> clockChange_;
    std::unique_ptr<platform::SystemEventSignal> timeZoneChange_;
};

}  // namespace vorlith
