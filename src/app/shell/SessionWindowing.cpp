/*
 * Chooses the windowing path from the session's environment, logs and records it, then starts GTK
 * on the matching backend, or returns false before GTK when there is no path.
 */
#include "app/shell/SessionWindowing.h"

#include "platform/wayland/SessionSources.h"
#include "platform/windowing/GtkSupport.h"

namespace vorlith {

bool startSessionWindowing(const platform::Logger& log) {
    const platform::WindowingChoice choice = platform::chooseWindowingPath(platform::SessionFacts::fromEnvironment());
    log.notice("Windowing: {}, since {}", platform::toString(choice.path), choice.reason);
    // Comes before the early return, so a choice of none is recorded too.
    platform::recordWindowingPath(choice.path);
    if (choice.path == platform::WindowingPath::none) return false;
    log.notice("Window list: {}", platform::sessionWindowListDescription());
    // With none already returned, each path but the layer shell starts on X11.
    return platform::ensureGtk(choice.path == platform::WindowingPath::waylandLayerShell ? platform::GtkBackend::wayland
                                                                                         : platform::GtkBackend::x11);
}

}  // namespace vorlith
