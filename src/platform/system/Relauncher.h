#pragma once

#include "platform/base/Error.h"

namespace vorlith::platform {

class RelaunchError : public Error {
public:
    using Error::Error;
};

// Starts the application anew, for the caller to quit afterwards.
class Relauncher {
public:
    virtual ~Relauncher() = default;

    // False where a relaunch would not find the application again.
    virtual bool canRelaunch() const = 0;
    // Throws `RelaunchError` when the new process could not be started.
    virtual void launch() = 0;
};

}  // namespace vorlith::platform
