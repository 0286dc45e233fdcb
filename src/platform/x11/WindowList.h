#pragma once

#include "platform/values/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::platform {

// One window of the window list. Rectangles are in global display coordinates, in points,
// with the origin at the top left of the primary display.
struct ListedWindow {
    // Of the owning process as the window names it; 0 when it names none.
    std::int32_t pid = 0;
    // `pid` names a process of this machine that runs.
    bool ownerRunning = false;
    // The owner's application class (WM_CLASS), empty when it gives none.
    std::string ownerName;
    // In the numbering of `WindowLevel`.
    int level = 0;
    // The window with its frame.
    Rect bounds;
    double opacity = 1;
    bool isOnScreen = true;

    friend bool operator==(const ListedWindow&, const ListedWindow&) = default;
};

struct WindowListing {
    // Front to back.
    std::vector<ListedWindow> windows;
    // The owner of the window that has the focus.
    std::optional<std::int32_t> activePID;
    // What panels and docks leave free, when the window manager says.
    std::optional<Rect> workArea;
};

// The windows on screen as the window manager stacks them.
class WindowList {
public:
    virtual ~WindowList() = default;
    virtual WindowListing snapshot() = 0;
    // Follows changes of the list, the focus and the work area: `changed` runs on the main
    // thread after each. An empty handler stops following.
    virtual void setChangeHandler(std::function<void()> changed) = 0;
};

// EWMH on its own connection to DISPLAY (`_NET_CLIENT_LIST_STACKING`, `_NET_WM_STATE`,
// frame extents, window types, `_NET_ACTIVE_WINDOW`, `_NET_WORKAREA`), or the root
// window's children when no window manager runs. Nothing is listed without a server.
std::unique_ptr<WindowList> makeX11WindowList();

}  // namespace vorlith::platform
