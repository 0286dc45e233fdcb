#pragma once

#include <functional>
#include <memory>

namespace vorlith::platform {

// Follows changes of the screen configuration: monitors plugged in or out, modes, the
// arrangement and the root window's size (XRandR's screen, CRTC and output notifications,
// and the root window's configuration, which is all a monitor defined on its own changes)
// on an X connection of its own (DISPLAY), read on GLib's default main context. The
// notifications one change produces together are reported once. Main thread only.
class ScreenChangeObserver {
public:
    // Starts watching at once; `changed` runs on the main thread after each change, never
    // from inside the constructor. Without a server or RandR nothing is ever reported.
    explicit ScreenChangeObserver(std::function<void()> changed);
    // Stops watching; may be called from inside `changed`.
    ~ScreenChangeObserver();
    ScreenChangeObserver(const ScreenChangeObserver&) = delete;
    ScreenChangeObserver& operator=(const ScreenChangeObserver&) = delete;

    // False when no server or no RandR could be reached.
    bool isWatching() const;

    // What an XRandR event means to the observer, by its type relative to the extension's
    // event base and, for the extension's notify event, its subtype.
    static bool isConfigurationChange(int relativeType, int notifySubtype);

private:
    struct Connection;

    std::function<void()> changed_;
    std::unique_ptr<Connection> connection_;
};

// The observation the application model keeps as its screen observer: watching ends when
// the last copy of the token is released. Where GTK runs on Wayland, GDK's monitors are
// followed instead (see `observeGtkMonitorChanges`).
std::shared_ptr<void> observeScreenChanges(std::function<void()> changed);

}  // namespace vorlith::platform
