#pragma once

#include "platform/base/Error.h"
#include "platform/image/RgbaImage.h"
#include "platform/windowing/ScreenSpace.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace vorlith::platform {

// The window a screen locker (xsecurelock, XScreenSaver) hands its screen-saver module
// through XSCREENSAVER_WINDOW: the module only draws into it, over its own X connection.
class ScreenSaverWindow {
public:
    // The window id of XSCREENSAVER_WINDOW's text, decimal or "0x" hexadecimal; nothing for
    // any other text.
    static std::optional<std::uint32_t> parseWindowID(std::string_view text);

    // Connects to DISPLAY and looks the window up. Throws `Error` when there is no server,
    // no such window, or a visual other than true colour.
    explicit ScreenSaverWindow(std::uint32_t window);
    ~ScreenSaverWindow();
    ScreenSaverWindow(const ScreenSaverWindow&) = delete;
    ScreenSaverWindow& operator=(const ScreenSaverWindow&) = delete;

    // The window's place on the root window, in pixels.
    PixelRect bounds() const { return bounds_; }
    // Draws `picture` (premultiplied, laid over black) with its top left at `x`, `y` of
    // the window, clipped to it.
    void draw(const RgbaImage& picture, int x, int y);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    PixelRect bounds_;
};

}  // namespace vorlith::platform
