/*
 * Builds one logger on first use, thread-safely, and hands out that same object.
 */
#include "core/rotation/RotationLog.h"

#include "platform/base/BuildInfo.h"

namespace vorlith {

const platform::Logger& rotationLog() {
    static const platform::Logger logger(buildinfo::bundleIdentifier, "Rotation");
    return logger;
}

}  // namespace vorlith
