/*
 * Hands out one logger, built on the first call and shared by later callers.
 */
#include "lockscreen/LockScreenLog.h"

#include "platform/base/BuildInfo.h"

namespace vorlith {

const platform::Logger& lockScreenLog() {
    static const platform::Logger logger(buildinfo::bundleIdentifier, "LockScreen");
    return logger;
}

}  // namespace vorlith
