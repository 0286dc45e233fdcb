#pragma once

#include "platform/log/Logger.h"

namespace vorlith {

// The log of the lock-screen contract, shared by both executables.
const platform::Logger& lockScreenLog();

}  // namespace vorlith
