#pragma once

#include "app/model/services/InputServices.h"

#include <optional>
#include <string>
#include <vector>

namespace vorlith::testing {

// Answers with the media and refusals the test sets; records what the model asked.
class FakeNowPlayingMonitor final : public NowPlayingMonitorService {
public:
    SceneMedia media() const override { return current; }
    std::vector<std::string> denied() const override { return deniedPlayers; }
    void setActive(bool value) override { active = value; }
    void requestAccess() override { ++accessRequests; }
    void forget() override { ++forgets; }
    SceneMedia current;
    std::vector<std::string> deniedPlayers;
    std::optional<bool> active;
    int accessRequests = 0;
    int forgets = 0;
};

}  // namespace vorlith::testing
