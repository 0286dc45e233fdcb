#pragma once

#include "platform/values/Geometry.h"
#include "platform/windowing/CatcherSurface.h"

#include <functional>
#include <memory>

namespace vorlith {

// An invisible window over one press region of a live scene, just above the desktop and
// below ordinary windows. It never takes focus and reports each left-button press and
// release on it with the pointer's global position. Main thread only.
class PressCatcherWindow {
public:
    explicit PressCatcherWindow(std::unique_ptr<platform::CatcherSurface> surface);
    ~PressCatcherWindow();
    PressCatcherWindow(const PressCatcherWindow&) = delete;
    PressCatcherWindow& operator=(const PressCatcherWindow&) = delete;

    // A catcher on the real desktop (GTK); GTK must be initialised. Hidden, zero frame.
    static std::unique_ptr<PressCatcherWindow> make();

    // (down, global point): true for a press, false for a release.
    std::function<void(bool, Point)> onButton;

    Rect frame() const;
    void setFrame(const Rect& frame);
    bool isVisible() const;
    void orderFront();
    void orderOut();
    void close();

    platform::CatcherSurface& surface() { return *surface_; }

private:
    std::unique_ptr<platform::CatcherSurface> surface_;
    bool closed_ = false;
};

}  // namespace vorlith
