#pragma once

#include <optional>

namespace vorlith {

// Whether a press lands on the desktop: no window was hit, or the hit window lies at or
// below the desktop icons.
namespace DesktopPress {
bool landsOnDesktop(std::optional<int> hitLayer, int iconLevel);
}

}  // namespace vorlith
