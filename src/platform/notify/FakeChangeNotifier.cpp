#include "platform/notify/FakeChangeNotifier.h"

#include <algorithm>

namespace vorlith::platform {

void FakeChangeNotifier::post(std::string_view name) {
    checkNotificationName(name);
    if (postFailure_) throw ChangeNotifierError(*postFailure_);
    posted_.emplace_back(name);
    const auto found = observers_.find(name);
    if (found == observers_.end()) return;
    for (const auto& observer : found->second) {
        scheduler_.post([observer] {
            if (observer->active) observer->callback();
        });
    }
}

ChangeObservation FakeChangeNotifier::observe(std::string_view name, std::function<void()> callback) {
    checkNotificationName(name);
    auto observer = std::make_shared<Observer>();
    observer->callback = std::move(callback);
    auto& list = observers_[std::string(name)];
    list.push_back(observer);
    return ChangeObservation([this, observer, key = std::string(name)] {
        observer->active = false;
        auto& entries = observers_[key];
        std::erase(entries, observer);
    });
}

std::size_t FakeChangeNotifier::postCount(std::string_view name) const {
    return static_cast<std::size_t>(std::count(posted_.begin(), posted_.end(), name));
}

std::size_t FakeChangeNotifier::observerCount(std::string_view name) const {
    const auto found = observers_.find(name);
    return found == observers_.end() ? 0 : found->second.size();
}

}  // namespace vorlith::platform
