#pragma once

#include "platform/base/Error.h"

namespace vorlith::platform {

// A login item that could not be registered or removed; the description is for the user.
class LaunchAtLoginError : public Error {
public:
    using Error::Error;
};

// Whether the application starts when the user logs in. The answer is always read back
// from where the desktop keeps it, so a change made outside the application shows.
class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;

    virtual bool isEnabled() const = 0;
    // Enabling an enabled item, or disabling one that is not there, does nothing. Throws
    // `LaunchAtLoginError` when the desktop's record cannot be changed.
    virtual void setEnabled(bool enabled) = 0;
};

}  // namespace vorlith::platform
