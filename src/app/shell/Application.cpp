#include "app/shell/Application.h"

#include "core/models/StoreLeftovers.h"
#include "platform/base/BuildInfo.h"
#include "scene/load/WESceneKnownDifferences.h"

namespace vorlith {

Application::Application(AppPaths paths, AppModel::Environment environment)
    : scheduler_(environment.scheduler), log_(buildinfo::bundleIdentifier, "App") {
    // Before any store loads: what a save cut off by a crash left is nobody's.
    (void)removeStoreLeftovers(paths);
    model_ = std::make_unique<AppModel>(std::move(paths), std::move(environment));
    model_->onTerminate = lifetime_.wrap([this] { requestQuit(); });
    model_->setSceneDifferenceScan(&WESceneKnownDifferences::scan);
}

Application::~Application() = default;

void Application::launch() {
    if (launched_) return;
    launched_ = true;
    model_->start();
    // The library window, which invites the first import, is not part of this build.
    if (model_->items->empty()) log_.notice("The library is empty: there is nothing to show yet");
}

void Application::requestQuit() {
    if (quitting_) return;
    quitting_ = true;
    if (!quitDeferral) {
        finishQuit();
        return;
    }
    quitWaitLimit_ = scheduler_.after(kQuitWaitLimit, lifetime_.wrap([this] {
        log_.error("Quitting without waiting further for work in progress");
        finishQuit();
    }));
    quitDeferral(lifetime_.wrap([this] { finishQuit(); }));
    if (!tornDown_) log_.notice("Waiting for work in progress before quitting");
}

void Application::finishQuit() {
    if (tornDown_) return;
    tornDown_ = true;
    quitWaitLimit_.cancel();
    // The application terminates: imports stop at their next check instead of holding the
    // process until they end; what they left in Staging goes at the next start.
    model_->importer().cancelAll();
    model_->tearDown();
    if (onTerminate) onTerminate();
}

Application::QuitDeferral quitDeferralFor(LockScreenSelectionService& selection) {
    return [&selection](std::function<void()> ready) {
        if (selection.pending() <= 0) return ready();
        selection.whenOperationsFinish(std::move(ready));
    };
}

}  // namespace vorlith
