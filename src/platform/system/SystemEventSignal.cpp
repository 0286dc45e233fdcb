/*
 * Keeps the handlers in a map that the signal owns and its subscriptions reach through a weak
 * reference and a number. Subscribing adds an entry, cancelling erases it, and a delivery walks
 * the numbers present when it began. Once the signal is gone, a subscription finds nothing to lock
 * and its cancel has no effect.
 */
#include "platform/system/SystemEventSignal.h"

#include <vector>

namespace vorlith::platform {

struct SystemEventSignal::Subscription::Handlers {
    std::map<std::uint64_t, std::function<void()>> byNumber;
    // Numbers only grow, so the map's order is the order of subscribing.
    std::uint64_t nextNumber = 1;
};

SystemEventSignal::Subscription::Subscription(Subscription&& other) noexcept
    : handlers_(std::move(other.handlers_)), number_(other.number_) {
    other.handlers_.reset();
}

SystemEventSignal::Subscription& SystemEventSignal::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The handler held so far must be erased first; once its number is overwritten nothing
        // could cancel it.
        cancel();
        handlers_ = std::move(other.handlers_);
        number_ = other.number_;
        other.handlers_.reset();
    }
    return *this;
}

SystemEventSignal::Subscription::~Subscription() { cancel(); }

void SystemEventSignal::Subscription::cancel() {
    if (const auto handlers = handlers_.lock()) handlers->byNumber.erase(number_);
    handlers_.reset();
}

bool SystemEventSignal::Subscription::isActive() const {
    const auto handlers = handlers_.lock();
    return handlers && handlers->byNumber.contains(number_);
}

SystemEventSignal::SystemEventSignal() : handlers_(std::make_shared<Subscription::Handlers>()) {}

SystemEventSignal::~SystemEventSignal() = default;

SystemEventSignal::Subscription SystemEventSignal::subscribe(std::function<void()> handler) {
    const std::uint64_t number = handlers_->nextNumber++;
    handlers_->byNumber.emplace(number, std::move(handler));
    return Subscription(handlers_, number);
}

std::size_t SystemEventSignal::subscriberCount() const { return handlers_->byNumber.size(); }

void SystemEventSignal::deliver() {
    // A handler may subscribe, cancel or even destroy this signal; the list is walked by
    // number through a reference that keeps it alive.
    const auto handlers = handlers_;
    // Handlers may change the map, which would upset a direct walk. One that subscribes during a
    // delivery is first called in the next.
    std::vector<std::uint64_t> numbers;
    for (const auto& entry : handlers->byNumber) numbers.push_back(entry.first);
    for (const auto number : numbers) {
        const auto found = handlers->byNumber.find(number);
        if (found == handlers->byNumber.end()) continue;
        const auto handler = found->second;  // the handler may cancel itself while it runs
        handler();
    }
}

}  // namespace vorlith::platform
