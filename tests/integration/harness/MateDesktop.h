#pragma once

#include "harness/ChildProcess.h"
#include "harness/UserSession.h"

#include <memory>
#include <optional>
#include <string>

namespace vorlith::integration {

// A MATE desktop in the session, as a person logged in to MATE has it: marco manages the
// windows (compositing, as MATE starts it), and caja draws the desktop, its picture and its
// icons, in one window of the desktop's type over the root. Both read MATE's settings from
// dconf on the session's bus, where `gsettings` run in the session writes them. The session
// names itself MATE to every program started in it afterwards.
class MateDesktop {
public:
    explicit MateDesktop(UserSession& session);
    ~MateDesktop();
    MateDesktop(const MateDesktop&) = delete;
    MateDesktop& operator=(const MateDesktop&) = delete;

    // Whether marco, caja and MATE's schemas are installed (scripts/install-deps installs them).
    static bool isInstalled();
    // Whether marco manages the screen and caja's desktop window is shown.
    bool isRunning() const { return desktopWindow_.has_value(); }
    // caja's desktop window.
    std::optional<XWindow> desktopWindow() const { return desktopWindow_; }
    // Whether marco composites the screen, keeping each window's whole picture off screen.
    bool composites() const;
    // The colour caja's desktop window holds at a point of the screen, even where another
    // window covers it: the compositor keeps the window's whole picture.
    Rgb desktopPixel(int x, int y) const;
    // A setting of MATE's background ("picture-filename", …) as `gsettings get` prints it,
    // without its line end; sets one as the person would in MATE's appearance settings.
    std::string background(const char* key) const;
    bool setBackground(const char* key, const std::string& value) const;
    // What marco and caja said, for a failing test.
    std::string describe() const;

private:
    UserSession& session_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::unique_ptr<ChildProcess> fileManager_;
    std::optional<XWindow> desktopWindow_;
};

}  // namespace vorlith::integration
