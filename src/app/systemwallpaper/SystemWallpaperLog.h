#pragma once

#include "platform/log/Logger.h"

namespace vorlith {

// The system wallpaper sync's log: the application's subsystem, category "SystemWallpaper".
const platform::Logger& systemWallpaperLog();

}  // namespace vorlith
