#pragma once

#include "platform/base/Error.h"

#include <functional>
#include <memory>
#include <string>

namespace vorlith {

// The running application on the user's session, one per session: the first start owns
// the application's name on the session bus; a later start hands over to it (the running
// instance hears `onReopen`, as when the application is opened again) and ends. Without a
// session bus every start runs on its own. With a window system it is a GTK application,
// which the application's windows join; without one a plain GLib application. Runs on
// GLib's default main context; main thread only.
class VorlithApp {
public:
    enum class Instance {
        // This process is the application: run it.
        primary,
        // Another process is: `run` hands over to it and returns at once.
        remote,
    };

    // `applicationID` is a D-Bus well-known name; `withWindows` needs GTK initialised.
    VorlithApp(const std::string& applicationID, bool withWindows);
    ~VorlithApp();
    VorlithApp(const VorlithApp&) = delete;
    VorlithApp& operator=(const VorlithApp&) = delete;

    // Claims the application's name; throws `Error` when the session bus refuses. Run before
    // anything of the application is made, so that a second start touches nothing.
    Instance registerInstance();
    // The primary instance: `onLaunch` once, then `onReopen` for every later start, until
    // `quit`. A remote instance: asks the primary to reopen and returns. The exit status.
    int run();
    // Makes `run` return; the application's work that is still queued stays queued.
    void quit();

    std::function<void()> onLaunch;
    std::function<void()> onReopen;

    // The GApplication, for the windows that join it.
    void* nativeApplication() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlith
