#pragma once

#include "platform/log/Logger.h"
#include "platform/wayland/SessionPath.h"

namespace vorlith {

// Decides once, at start, how the application's windows reach the screen (see
// `platform::chooseWindowingPath`), logs which way and why and where the other windows are
// listed, and starts GTK on that display
// server. False when GTK could not start: the application then runs without windows.
[[nodiscard]] bool startSessionWindowing(const platform::Logger& log);

}  // namespace vorlith
