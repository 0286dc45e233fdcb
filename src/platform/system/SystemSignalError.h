#pragma once

#include "platform/base/Error.h"

namespace vorlith::platform {

// A system event that cannot be followed: the kernel refused the descriptor or the bus
// cannot be reached.
class SystemSignalError : public Error {
public:
    using Error::Error;
};

}  // namespace vorlith::platform
