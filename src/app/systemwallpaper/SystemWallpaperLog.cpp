/*
 * Creates the logger on first use and returns the same one each time.
 */
#include "app/systemwallpaper/SystemWallpaperLog.h"

#include "platform/base/BuildInfo.h"

namespace vorlith {

const platform::Logger& systemWallpaperLog() {
    static const platform::Logger logger(buildinfo::bundleIdentifier, "SystemWallpaper");
    return logger;
}

}  // namespace vorlith
