#include "app/system/LinuxSystemMonitor.h"

#include "platform/system/LogindSession.h"
#include "platform/wayland/SessionSources.h"
#include "platform/wayland/WaylandIdleTime.h"
#include "platform/x11/InputIdleTime.h"

#include <unistd.h>

namespace vorlith {

std::unique_ptr<SystemMonitor> makeLinuxSystemMonitor(platform::Scheduler& scheduler, SystemBuses buses) {
    auto logind = std::make_shared<platform::LogindSession>(buses.system);
    // The session source is owned twice over: by the session monitor for its events, and by
    // the readers below for the state and the idle hint.
    class SharedSource final : public platform::SessionEventSource {
    public:
        explicit SharedSource(std::shared_ptr<platform::LogindSession> session) : session_(std::move(session)) {}
        void watch(std::function<void(platform::SessionEvent)> handler) override {
            session_->watch(std::move(handler));
        }

    private:
        std::shared_ptr<platform::LogindSession> session_;
    };
    std::vector<std::unique_ptr<platform::SessionEventSource>> sources;
    sources.push_back(std::make_unique<SharedSource>(logind));
    sources.push_back(std::make_unique<platform::ScreenSaverEvents>(buses.session));
    sources.push_back(std::make_unique<platform::DpmsSessionEvents>(scheduler));

    // On a Wayland session the X server (Xwayland) sees only its own clients' input, so its
    // idle time would grow while the person types into Wayland windows: there the
    // compositor's word counts, else logind's idle hint.
    std::function<double()> secondsSinceInput;
    if (platform::onWaylandSession()) {
        auto waylandIdle = std::make_shared<platform::WaylandIdleTime>();
        secondsSinceInput = [waylandIdle, logind]() -> double {
            if (auto seconds = waylandIdle->secondsSinceInput()) return *seconds;
            return logind->secondsIdle().value_or(0.0);
        };
    } else {
        auto xIdle = std::make_shared<platform::XScreenSaverIdleTime>();
        secondsSinceInput = [xIdle, logind]() -> double {
            if (auto seconds = xIdle->secondsSinceInput()) return *seconds;
            return logind->secondsIdle().value_or(0.0);
        };
    }

    SystemMonitor::Parts parts{
        .power = std::make_unique<PowerMonitor>(
            platform::makeLinuxPowerSource(scheduler, platform::LinuxPowerSourceOptions{.busAddress = buses.system})),
        .session = std::make_unique<SessionMonitor>(std::move(sources), [logind] { return logind->current(); }),
        .fullscreen = std::make_unique<FullscreenMonitor>(scheduler, platform::makeSessionWindowList(),
                                                          static_cast<std::int32_t>(::getpid())),
        .idle = std::make_unique<IdleMonitor>(std::move(secondsSinceInput), IdleMonitor::scheduleTimer(scheduler)),
        .thermal = platform::makeSysfsThermalSource(scheduler),
    };
    return std::make_unique<SystemMonitor>(scheduler, std::move(parts));
}

}  // namespace vorlith
