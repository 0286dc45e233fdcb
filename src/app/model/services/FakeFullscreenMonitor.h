#pragma once

#include "app/model/services/SystemMonitorService.h"

#include <optional>
#include <vector>

namespace vorlith::testing {

// Records the polling switch and the displays it was handed.
class FakeFullscreenMonitor final : public FullscreenMonitorService {
public:
    void setPollingEnabled(bool enabled) override { polling = enabled; }
    void updateDisplays(const std::vector<DisplayInfo>& displays) override { displayUpdates.push_back(displays); }
    std::optional<bool> polling;  // none until first set
    std::vector<std::vector<DisplayInfo>> displayUpdates;
};

}  // namespace vorlith::testing
