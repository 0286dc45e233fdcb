#include "platform/runtime/Scheduler.h"

namespace vorlith::platform {

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        // Replacing a handle gives up the timer it held, as destroying it would.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Timer::~Timer() { cancel(); }

void Timer::cancel() {
    if (state_ && !state_->fired) state_->cancelled = true;
    state_.reset();
}

bool Timer::isPending() const { return state_ && !state_->cancelled && !state_->fired; }

}  // namespace vorlith::platform
