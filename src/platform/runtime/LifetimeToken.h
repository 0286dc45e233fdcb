#pragma once

#include <memory>
#include <utility>

namespace vorlith::platform {

// How long an object lives, for callbacks that may arrive after it is gone: a timer it
// did not cancel, the report of a background job, a late notification of a service. The
// owner keeps the token as its last member, so the token goes first, and hands out
// callbacks made by `wrap`, which do nothing once the token is gone. Main thread only,
// like the callbacks it guards: a callback that checked the token may use its owner
// because nothing else can destroy the owner meanwhile. Neither copyable nor movable: a
// copy or a move of the owner is another object, with a life of its own.
class LifetimeToken {
public:
    // Whether the token that made it still exists. Copyable; a default-made watch has
    // never seen a token and counts as expired.
    class Watch {
    public:
        Watch() = default;
        bool expired() const { return owner_.expired(); }

    private:
        friend class LifetimeToken;
        explicit Watch(std::weak_ptr<const int> owner) : owner_(std::move(owner)) {}
        std::weak_ptr<const int> owner_;
    };

    LifetimeToken() = default;
    LifetimeToken(const LifetimeToken&) = delete;
    LifetimeToken& operator=(const LifetimeToken&) = delete;

    Watch watch() const { return Watch(alive_); }

    // A callback that hands its arguments to `action` while this token exists and does
    // nothing afterwards. What `action` returns is dropped; a callback that must answer
    // after the owner is gone checks a `watch()` itself.
    template <typename Action>
    auto wrap(Action action) const {
        return [owner = watch(), action = std::move(action)](auto&&... arguments) mutable {
            if (!owner.expired()) (void)action(std::forward<decltype(arguments)>(arguments)...);
        };
    }

private:
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace vorlith::platform
