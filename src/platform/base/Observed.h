#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace vorlith {

// Ends an observation when destroyed (or when `cancel()` is called). Movable, not copyable.
class ObservationToken {
public:
    ObservationToken() = default;
    explicit ObservationToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ObservationToken(ObservationToken&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    ObservationToken& operator=(ObservationToken&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;
    ~ObservationToken() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
    }

private:
    std::function<void()> cancel_;
};

// A value that tells its observers when it changes. Assigning an equal value notifies
// nobody, so a recomputation that changes nothing wakes no view. Main thread only.
template <typename T>
class Observed {
public:
    using Observer = std::function<void(const T&)>;

    Observed() = default;
    explicit Observed(T initial) : value_(std::move(initial)) {}
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    // Stores `value` and notifies the observers when it differs from the stored one.
    // Returns whether it did.
    bool set(T value) {
        if (value == value_) return false;
        value_ = std::move(value);
        notify();
        return true;
    }

    // Observers run in the order they were added. One may end its own or another's
    // observation while being notified.
    [[nodiscard]] ObservationToken observe(Observer observer) {
        auto id = nextId_++;
        observers_->emplace(id, std::move(observer));
        std::weak_ptr<Observers> weak = observers_;
        return ObservationToken([weak, id] {
            if (auto observers = weak.lock()) observers->erase(id);
        });
    }

private:
    using Observers = std::map<std::size_t, Observer>;

    void notify() {
        auto observers = observers_;
        std::size_t upTo = nextId_;
        for (auto it = observers->begin(); it != observers->end() && it->first < upTo;) {
            auto id = it->first;
            auto observer = it->second;
            observer(value_);
            it = observers->upper_bound(id);
        }
    }

    T value_{};
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
    std::size_t nextId_ = 0;
};

}  // namespace vorlith
