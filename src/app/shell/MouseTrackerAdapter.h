#pragma once

#include "app/desktop/MouseTracker.h"
#include "app/model/services/InputServices.h"

#include <memory>

namespace vorlith {

// The desktop's mouse tracker as the model's service: enabling goes through, and every
// move and button change comes back through the service's callbacks.
class MouseTrackerAdapter final : public MouseTrackerService {
public:
    explicit MouseTrackerAdapter(std::unique_ptr<MouseTracker> tracker = std::make_unique<MouseTracker>());

    void setEnabled(bool enabled) override { tracker_->setEnabled(enabled); }
    const MouseTracker& tracker() const { return *tracker_; }

private:
    std::unique_ptr<MouseTracker> tracker_;
};

}  // namespace vorlith
