#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace vorlith::platform {

// An event of the system that carries no data (the clock was set, the zone changed, the
// machine woke) and that any number of parts may follow. Handlers run on the main thread,
// in the order they subscribed.
class SystemEventSignal {
public:
    // Ends its handler's deliveries when cancelled or destroyed. Move-only; may outlive the
    // signal.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();

        // Once it returns, the handler is not called again.
        void cancel();
        bool isActive() const;

    private:
        friend class SystemEventSignal;
        struct Handlers;
        Subscription(std::weak_ptr<Handlers> handlers, std::uint64_t number)
            : handlers_(std::move(handlers)), number_(number) {}
        std::weak_ptr<Handlers> handlers_;
        std::uint64_t number_ = 0;
    };

    SystemEventSignal();
    virtual ~SystemEventSignal();
    SystemEventSignal(const SystemEventSignal&) = delete;
    SystemEventSignal& operator=(const SystemEventSignal&) = delete;

    // Main thread only.
    [[nodiscard]] Subscription subscribe(std::function<void()> handler);
    std::size_t subscriberCount() const;

protected:
    // Calls every handler; one that a handler cancels on the way is not called. Main
    // thread only.
    void deliver();

private:
    std::shared_ptr<Subscription::Handlers> handlers_;
};

// A signal that fires when a test says so, through the same delivery as the real ones.
class FakeSystemEventSignal final : public SystemEventSignal {
public:
    void fire() { deliver(); }
};

}  // namespace vorlith::platform
