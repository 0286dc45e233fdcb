#pragma once

#include "platform/base/Error.h"

#include <functional>
#include <string_view>

namespace vorlith::platform {

// A notification name that cannot be used (empty, too long, or not a plain file name).
class ChangeNotifierError : public Error {
public:
    using Error::Error;
};

// Names travel as file names between processes, so they are kept to one plain path
// component: 1 to 200 bytes of letters, digits, '.', '-' and '_', and not "." or "..".
[[nodiscard]] bool isValidNotificationName(std::string_view name);

// Throws `ChangeNotifierError` naming `name` unless it is valid.
void checkNotificationName(std::string_view name);

// What `observe` hands back: deliveries stop when it is cancelled or destroyed. Move-only.
class ChangeObservation {
public:
    ChangeObservation() = default;
    explicit ChangeObservation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ChangeObservation(ChangeObservation&& other) noexcept;
    ChangeObservation& operator=(ChangeObservation&& other) noexcept;
    ChangeObservation(const ChangeObservation&) = delete;
    ChangeObservation& operator=(const ChangeObservation&) = delete;
    ~ChangeObservation();

    // Main thread only. Once it returns, the callback is not called again.
    void cancel();
    bool isActive() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

// A named "something changed" signal between processes that never call each other: one
// side changes a shared file and posts, the other observes and rereads. Like the
// platform's notifications it carries no data, and posts that follow each other closely
// may be delivered once.
class ChangeNotifier {
public:
    virtual ~ChangeNotifier() = default;

    // Tells every observer of `name`, in this process and in others, that it changed.
    // Throws `ChangeNotifierError` for an invalid name and `FileError` when the signal
    // cannot be sent.
    virtual void post(std::string_view name) = 0;

    // Runs `callback` on the main loop after each later post of `name`. Main thread only.
    // Throws like `post` when the observation cannot be set up.
    [[nodiscard]] virtual ChangeObservation observe(std::string_view name, std::function<void()> callback) = 0;
};

}  // namespace vorlith::platform
