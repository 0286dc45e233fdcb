#pragma once

#include "platform/log/Logger.h"

namespace vorlith {

// The logger the core stores share: the application's subsystem, category "Core".
const platform::Logger& coreLog();

}  // namespace vorlith
