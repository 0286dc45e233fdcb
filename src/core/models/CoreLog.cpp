/*
 * Builds the shared core logger on first use and keeps it.
 */
#include "core/models/CoreLog.h"

#include "platform/base/BuildInfo.h"

namespace vorlith {

const platform::Logger& coreLog() {
    static const platform::Logger logger(buildinfo::bundleIdentifier, "Core");
    return logger;
}

}  // namespace vorlith
