#pragma once

#include "platform/x11/MonitorSource.h"

#include <memory>

namespace vorlith::platform {

// Monitors from XRandR 1.5 on its own X connection (DISPLAY). With no server, or a server
// without RandR 1.5, it reports no monitors.
class XRandrMonitorSource final : public MonitorSource {
public:
    XRandrMonitorSource();
    ~XRandrMonitorSource() override;

    std::vector<MonitorInfo> monitors() override;
    // The global screen space of the current arrangement (primary's bottom-left at the
    // origin); the whole root window when no monitor is primary.
    ScreenSpace screenSpace();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace vorlith::platform
