#include "platform/wayland/SessionSources.h"

#include "platform/wayland/WaylandMonitorSource.h"
#include "platform/windowing/DesktopPointer.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/x11/XRandrMonitorSource.h"

namespace vorlith::platform {
namespace {

class DesktopPointerSource final : public PointerSource {
public:
    ~DesktopPointerSource() override { stop(); }
    bool start(Handlers handlers) override {
        stop();
        listening_ = DesktopPointer::listen(DesktopPointer::Listener{std::move(handlers.moved), std::move(handlers.button)});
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

}  // namespace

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
