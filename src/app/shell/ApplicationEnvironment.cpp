/*
 * Makes and owns the platform objects the application's model needs, and lends them to it. The
 * constructor builds them, applies the saved language and subscribes to the system events;
 * modelEnvironment() then fills a struct with references and pointers to the members and with
 * small callbacks. A facility that is absent becomes a null pointer, an empty list or an empty
 * function, so the model can start on any mix of them.
 */
#include "app/shell/ApplicationEnvironment.h"

#include "app/desktop/ScreenIdentity.h"
#include "app/lockers/ScreenLocker.h"
#include "app/model/AppLanguage.h"
#include "app/systemwallpaper/SimulatedSystem.h"
#include "core/models/DisplayListLog.h"
#include "platform/base/BuildInfo.h"
#include "platform/calendar/IcuCalendar.h"
#include "platform/system/SystemSignalError.h"
#include "platform/system/TimeZoneChangeSignal.h"
#include "platform/system/WakeSignal.h"
#include "platform/system/WallClockChangeSignal.h"
#include "platform/x11/ModifierKeys.h"
#include "platform/x11/ScreenChangeObserver.h"

namespace vorlith {

// Members are initialised in the order the header declares them, and later ones use earlier ones:
// the probe and the services take the worker pool, and alerts_ takes the pointer held by
// alertPanels_. That pointer is null headless, which leaves alerts to the log alone.
ApplicationEnvironment::ApplicationEnvironment(const AppPaths& paths, platform::Scheduler& scheduler,
                                               Windowing windowing)
    : scheduler_(scheduler),
      windowing_(windowing),
      log_(buildinfo::bundleIdentifier, "App"),
      workers_(kWorkerThreads),
      sceneDevice_(scheduler, workers_, log_),
      services_(scheduler, workers_),
      defaults_(platform::JsonUserDefaults::fileIn(paths.root)),
      launchAtLogin_(platform::XdgAutostart::defaultFolder(), buildinfo::bundleIdentifier,
                     platform::ProcessRelauncher::runningExecutable(), "Vorlith"),
      alertPanels_(windowing == Windowing::available ? std::make_unique<GtkAlertPresenter>() : nullptr),
      alerts_(alertPanels_.get()) {
    // The interface speaks the language chosen when the application started; a new choice
    // takes effect at the next start.
    AppLanguage::saved(defaults_).applyToTexts();
    // The wake signal has to exist before the services are given its pointer, which is null when
    // wakes cannot be followed.
    wake_ = follow<platform::WakeSignal>("wakes");
    services_.setUpdateContext(defaults_, wake_.get());
    clockChange_ = follow<platform::WallClockChangeSignal>("clock changes");
    timeZoneChange_ = follow<platform::TimeZoneChangeSignal>("time zone changes");
}

// Members end in reverse order of declaration, so the services and the scene probe go while the
// worker pool they were given still stands.
ApplicationEnvironment::~ApplicationEnvironment() = default;

template <typename Signal>
std::unique_ptr<platform::SystemEventSignal> ApplicationEnvironment::follow(const char* what) {
    // Only a SystemSignalError is turned into a null result; any other exception leaves the
    // constructor.
    try {
        return std::make_unique<Signal>();
    } catch (const platform::SystemSignalError& error) {
        // A machine without the facility is no fault of this one.
        if (error.isUnavailable()) {
            log_.info("Not following {}: {}", what, error.what());
        } else {
            log_.error("Not following {}: {}", what, error.what());
        }
        return nullptr;
    }
}

AppModel::Environment ApplicationEnvironment::modelEnvironment() {
    const bool headless = windowing_ == Windowing::headless;
    AppModel::Capabilities capabilities = kCapabilities;
    // The simulated system has a store the extension can be selected in; a session's screen
    // locker has its own settings to choose it in (one whose daemon does not run yet says so
    // itself: `LockScreenSelectionService::unavailableReason`).
    capabilities.lockScreenSelection = simulatedSystemRoot().has_value() || installedScreenLocker().has_value();
    AppModel::Environment environment{
        .scheduler = scheduler_,
        .services = services_,
        .defaults = defaults_,
        .readDisplays =
            headless ? std::function<std::vector<DisplayInfo>()>([] { return std::vector<DisplayInfo>(); })
                     : std::function<std::vector<DisplayInfo>()>([displayLog = std::make_shared<DisplayListLog>(log_)] {
                           // The shared pointer keeps the callback copyable, as std::function
                           // requires, and its copies record into the same display log.
                           auto displays = ScreenIdentity::currentDisplays();
                           displayLog->record(displays);
                           return displays;
                       }),
        .calendar = [] { return platform::IcuCalendar::current(); },
        .rotationEvents = {wake_.get(), clockChange_.get(), timeZoneChange_.get()},
        .alertPresenter = &alerts_,
        .appVersion = std::string(buildinfo::shortVersion),
        .build = buildinfo::buildNumber,
        .captureSystemAudio = true,
        .capabilities = capabilities,
        .sceneDeviceProbe =
            [probe = &sceneDevice_](AppModel::SceneDeviceSettled settled) {
                // Unpacks the answer in the order the model expects: whether scenes are drawn,
                // then whether there is a graphics device.
                probe->whenSettled([settled = std::move(settled)](const SceneDeviceAnswer& answer) {
                    settled(answer.drawsScenes, answer.graphicsDevice);
                });
            },
        .launchAtLogin = &launchAtLogin_,
        .relauncher = &relauncher_,
        .appNapPrevention = &appNapPrevention_,
        .workers = &workers_,
        .readModifierFlags = [] { return platform::currentModifierFlags(); },
        .observeScreenChanges = nullptr,
        .fileRevealer = &fileRevealer_,
    };
    // Stays empty headless, so it has to be tested before it is called.
    if (!headless) environment.observeScreenChanges = platform::observeScreenChanges;
    return environment;
}

}  // namespace vorlith
