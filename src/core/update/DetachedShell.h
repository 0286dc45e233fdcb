#pragma once

#include "platform/base/Error.h"

#include <sys/types.h>
#include <string>
#include <vector>

namespace vorlith {

// /bin/sh could not be started.
class ScriptLaunchError : public Error {
public:
    explicit ScriptLaunchError(int error);
    int error() const { return error_; }

private:
    int error_;
};

// Starts /bin/sh with `arguments` (everything after argv[0]) in a session of its own, so
// it outlives the application and no terminal signal meant for the application reaches
// it. Its standard input, output and error are the null device, its signal mask is
// empty and the application's other descriptors are closed in it. Returns the child's
// process id without waiting for it; throws `ScriptLaunchError` when it cannot start.
pid_t startDetachedShell(const std::vector<std::string>& arguments);

}  // namespace vorlith
