#pragma once

#include "app/model/AppModel.h"
#include "core/models/AppPaths.h"
#include "platform/log/Logger.h"
#include "platform/runtime/Scheduler.h"

#include <chrono>
#include <functional>
#include <memory>

namespace vorlith {

// The application around its one model: makes the model (which loads every store and makes
// every service), starts it at launch, and ends it on a quit request, whether from a
// termination signal or from the model itself (a relaunch): first a wait for work that must
// not be cut off, bounded by `kQuitWaitLimit`, then the imports are cancelled and the model
// torn down (the user's wallpapers restored, pending saves written, every desktop window
// closed), then `onTerminate`. Main thread only.
class Application {
public:
    // A quit that waits longer is carried out anyway: the service manager kills a process
    // that takes much longer to stop, and then nothing would be restored or saved.
    static constexpr std::chrono::seconds kQuitWaitLimit{30};

    // Holds a quit back until `ready` is called (once; later calls do nothing).
    using QuitDeferral = std::function<void(std::function<void()> ready)>;

    // The environment's references must outlive the application.
    Application(AppPaths paths, AppModel::Environment environment);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    AppModel& model() { return *model_; }

    // Starts the model, once.
    void launch();
    // Quits through the ordinary road; repeated requests while one is under way do nothing.
    void requestQuit();
    bool isQuitting() const { return quitting_; }
    bool hasTornDown() const { return tornDown_; }

    // Work a quit waits for (the lock-screen selection's store edits: `quitDeferralFor`);
    // none quits at once.
    QuitDeferral quitDeferral;
    // Ends the process's main loop; called once, after the tear-down.
    std::function<void()> onTerminate;

private:
    void finishQuit();

    platform::Scheduler& scheduler_;
    platform::Logger log_;
    std::unique_ptr<AppModel> model_;
    bool launched_ = false;
    bool quitting_ = false;
    bool tornDown_ = false;
    platform::Timer quitWaitLimit_;
    // Late answers of a deferral find this gone with the application.
    platform::LifetimeToken lifetime_;
};

// Holds a quit while the lock-screen selection edits the system wallpaper store (a
// tear-down in the middle would restore the user's wallpapers over a half-made edit);
// without an operation queued or running the quit goes ahead at once. `selection` must
// outlive the application's quit.
Application::QuitDeferral quitDeferralFor(LockScreenSelectionService& selection);

}  // namespace vorlith
