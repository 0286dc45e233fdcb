#include "app/shell/MouseTrackerAdapter.h"

namespace vorlith {

MouseTrackerAdapter::MouseTrackerAdapter(std::unique_ptr<MouseTracker> tracker) : tracker_(std::move(tracker)) {
    // The tracker dies with this adapter, so its callbacks may hold `this`.
    tracker_->onMove = [this](Point point) {
        if (onMove) onMove(point);
    };
    tracker_->onButton = [this](bool down, Point point) {
        if (onButton) onButton(down, point);
    };
}

}  // namespace vorlith
