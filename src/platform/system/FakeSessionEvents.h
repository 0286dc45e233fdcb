#pragma once

#include "platform/system/SessionEvents.h"

namespace vorlith::platform {

// Delivers the events a test names, as a real source would.
class FakeSessionEvents final : public SessionEventSource {
public:
    void watch(std::function<void(SessionEvent)> handler) override {
        ++watches;
        handler_ = std::move(handler);
    }
    void emit(SessionEvent event) {
        if (handler_) handler_(event);
    }
    int watches = 0;

private:
    std::function<void(SessionEvent)> handler_;
};

}  // namespace vorlith::platform
