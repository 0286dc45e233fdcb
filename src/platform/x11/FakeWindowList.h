#pragma once

#include "platform/x11/WindowList.h"

namespace vorlith::platform {

// A listing the test sets; `announce` runs the change handler as the window manager would.
class FakeWindowList final : public WindowList {
public:
    WindowListing snapshot() override {
        ++snapshots;
        return listing;
    }
    void setChangeHandler(std::function<void()> changed) override { changed_ = std::move(changed); }
    bool isFollowing() const { return static_cast<bool>(changed_); }
    void announce() {
        if (changed_) changed_();
    }

    WindowListing listing;
    int snapshots = 0;

private:
    std::function<void()> changed_;
};

}  // namespace vorlith::platform
