#include "platform/wayland/SessionSources.h"

#include "platform/wayland/CompositorOffer.h"
#include "platform/wayland/SessionPath.h"
#include "platform/wayland/WaylandMonitorSource.h"
#include "platform/wayland/WaylandWindowList.h"
#include "platform/windowing/DesktopPointer.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/x11/XRandrMonitorSource.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstdlib>

namespace vorlith::platform {
namespace {

class DesktopPointerSource final : public PointerSource {
public:
    ~DesktopPointerSource() override { stop(); }
    bool start(Handlers handlers) override {
        stop();
        listening_ =
            DesktopPointer::listen(DesktopPointer::Listener{std::move(handlers.moved), std::move(handlers.button)});
        return true;
    }
    void stop() override {
        if (listening_) DesktopPointer::stopListening(listening_);
        listening_ = 0;
    }

private:
    int listening_ = 0;
};

class DesktopPointerStack final : public WindowStack {
public:
    std::optional<int> levelOfWindowAt(ScreenPoint) override {
        return DesktopPointer::isOverDesktop() ? WindowLevel::desktop : WindowLevel::normal;
    }
};

// Whether the compositor of a Wayland session lists the toplevels; asked once.
bool compositorListsToplevels() {
    static const bool lists = [] {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        if (!display || !*display) return false;
        const auto offer = probeCompositor(display);
        return offer && offer->hasForeignToplevels();
    }();
    return lists;
}

}  // namespace

bool onWaylandSession() {
    if (const auto path = recordedWindowingPath())
        return *path == WindowingPath::waylandLayerShell || *path == WindowingPath::x11ThroughXwayland;
    return gtkOnWayland();
}

std::unique_ptr<WindowList> makeSessionWindowList() {
    if (onWaylandSession() && compositorListsToplevels()) {
        // GDK names our toplevels after the application's id, else the program's name.
        std::set<std::string> own;
        if (const char* program = g_get_prgname()) own.insert(program);
        if (GApplication* application = g_application_get_default())
            if (const char* id = g_application_get_application_id(application)) own.insert(id);
        return makeWaylandWindowList(std::move(own));
    }
    return makeX11WindowList();
}

bool sessionListsEveryWindow() { return !onWaylandSession() || compositorListsToplevels(); }

std::unique_ptr<MonitorSource> makeSessionMonitorSource() {
    if (gtkOnWayland()) return std::make_unique<WaylandMonitorSource>();
    return std::make_unique<XRandrMonitorSource>();
}

std::unique_ptr<PointerSource> makeSessionPointerSource() {
    if (gtkOnWayland()) return std::make_unique<DesktopPointerSource>();
    return makeXInputPointerSource();
}

std::unique_ptr<WindowStack> makeSessionWindowStack() {
    if (gtkOnWayland()) return std::make_unique<DesktopPointerStack>();
    return makeX11WindowStack();
}

}  // namespace vorlith::platform
