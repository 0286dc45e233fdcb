#pragma once

#include "platform/base/Error.h"

namespace vorlith::platform {

// A child program that could not be started (missing, not executable, out of processes),
// or whose output could not be read.
class ProcessError : public Error {
public:
    using Error::Error;
};

}  // namespace vorlith::platform
