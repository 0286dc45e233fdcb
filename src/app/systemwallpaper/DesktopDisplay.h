/*
 * Builds the platform layer's display value from a DisplayInfo's id, displayID and name.
 */
#pragma once

#include "core/models/DisplayInfo.h"
#include "platform/desktop/DesktopImageBackend.h"

namespace vorlith {

inline platform::DesktopDisplay desktopDisplay(const DisplayInfo& display) {
    return {display.id, display.displayID, display.name};
}

}  // namespace vorlith
