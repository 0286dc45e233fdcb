#pragma once

#include "platform/base/Error.h"

namespace vorlith::platform {

// Work that was asked to stop and did. Callers usually drop it quietly instead of showing
// it, which is why it has a type of its own.
class CancellationError : public Error {
public:
    CancellationError() : Error("The operation was cancelled") {}
};

}  // namespace vorlith::platform
