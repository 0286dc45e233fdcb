/*
 * With icons at level 5, layer 5 passes and 6 fails.
 */
#include "app/desktop/DesktopPress.h"

namespace vorlith::DesktopPress {

bool landsOnDesktop(std::optional<int> hitLayer, int iconLevel) { return !hitLayer || *hitLayer <= iconLevel; }

}  // namespace vorlith::DesktopPress
