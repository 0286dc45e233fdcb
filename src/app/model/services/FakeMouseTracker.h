#pragma once

#include "app/model/services/InputServices.h"

#include <optional>

namespace vorlith::testing {

// Records whether tracking is on.
class FakeMouseTracker final : public MouseTrackerService {
public:
    void setEnabled(bool value) override { enabled = value; }
    std::optional<bool> enabled;
};

}  // namespace vorlith::testing
