/*
 * Answers window requests with a log line through one shared helper, which remembers the names it
 * has reported.
 */
#include "app/shell/AppWindows.h"

#include "platform/base/BuildInfo.h"

namespace vorlith {

UnbuiltAppWindows::UnbuiltAppWindows() : log_(buildinfo::bundleIdentifier, "App") {}

void UnbuiltAppWindows::showLibrary() { report("library window"); }

void UnbuiltAppWindows::showSettings() { report("settings window"); }

void UnbuiltAppWindows::showUpdate() { report("update window"); }

void UnbuiltAppWindows::showLockScreenGuide(bool shows) {
    // Hiding a guide that never appeared needs no line.
    if (shows) report("lock-screen guide");
}

void UnbuiltAppWindows::report(const std::string& window) {
    // `second` is false for a name already in the set.
    if (!reported_.insert(window).second) return;
    log_.notice("Asked to show the {}, which this build does not have yet", window);
}

}  // namespace vorlith
