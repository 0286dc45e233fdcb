#pragma once

#include "platform/log/Logger.h"

namespace vorlith {

// The rotation controller's logger: the application's subsystem, category "Rotation".
const platform::Logger& rotationLog();

}  // namespace vorlith
