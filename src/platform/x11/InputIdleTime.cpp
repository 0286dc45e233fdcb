/*
 * Reads two things from X extensions: how long ago input last came, and whether DPMS has the
 * displays powered down. Each class opens its own connection and keeps it only when its extension
 * answers, so a null display later stands for a missing feature and the queries return nothing.
 * The sleep watcher makes events out of a polled state by comparing each reading with the one it
 * stored before.
 */
#include "platform/x11/InputIdleTime.h"

#include "platform/runtime/AlignedTicks.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

namespace vorlith::platform {

struct XScreenSaverIdleTime::Connection {
    Display* display = nullptr;
    XScreenSaverInfo* info = nullptr;
    ~Connection() {
        if (info) XFree(info);
        if (display) XCloseDisplay(display);
    }
};

XScreenSaverIdleTime::XScreenSaverIdleTime() : connection_(std::make_unique<Connection>()) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        return;
    }
    connection_->display = display;
    connection_->info = XScreenSaverAllocInfo();
}

XScreenSaverIdleTime::~XScreenSaverIdleTime() = default;

// The info block is checked as well, since its allocation can fail after the connection has been
// kept.
bool XScreenSaverIdleTime::isAvailable() const { return connection_->display && connection_->info; }

std::optional<double> XScreenSaverIdleTime::secondsSinceInput() {
    if (!isAvailable()) return std::nullopt;
    if (!XScreenSaverQueryInfo(connection_->display, DefaultRootWindow(connection_->display), connection_->info))
        return std::nullopt;
    // The server counts in milliseconds: 2500 becomes 2.5.
    return static_cast<double>(connection_->info->idle) / 1000.0;
}

struct DpmsSessionEvents::Connection {
    Display* display = nullptr;
    std::function<void(SessionEvent)> handler;
    std::optional<bool> asleep;
    std::optional<AlignedTicks> poll;
    ~Connection() {
        // The poll's callback queries the display, so the poll has to go before the connection is
        // closed.
        poll.reset();
        if (display) XCloseDisplay(display);
    }
};

DpmsSessionEvents::DpmsSessionEvents(Scheduler& scheduler)
    : scheduler_(scheduler), connection_(std::make_unique<Connection>()) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    int eventBase = 0, errorBase = 0;
    if (!DPMSQueryExtension(display, &eventBase, &errorBase) || !DPMSCapable(display)) {
        XCloseDisplay(display);
        return;
    }
    connection_->display = display;
}

DpmsSessionEvents::~DpmsSessionEvents() = default;

std::optional<bool> DpmsSessionEvents::displaysAsleep() {
    if (!connection_->display) return std::nullopt;
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (!DPMSInfo(connection_->display, &level, &enabled)) return std::nullopt;
    // A low power level counts only while DPMS is enabled.
    return enabled && level != DPMSModeOn;
}

void DpmsSessionEvents::watch(std::function<void(SessionEvent)> handler) {
    // The first handler stays for good; a later call changes nothing.
    if (connection_->handler || !connection_->display) return;
    connection_->handler = std::move(handler);
    connection_->asleep = displaysAsleep().value_or(false);
    // Displays already asleep are reported from inside this call; displays that are awake cause no
    // event.
    if (*connection_->asleep) connection_->handler(SessionEvent::screensSlept);
    connection_->poll.emplace(scheduler_, pollInterval, [this] {
        const bool asleep = displaysAsleep().value_or(false);
        if (asleep == connection_->asleep) return;
        connection_->asleep = asleep;
        connection_->handler(asleep ? SessionEvent::screensSlept : SessionEvent::screensWoke);
    });
}

}  // namespace vorlith::platform
