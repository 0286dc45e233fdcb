#pragma once

#include <string>

namespace vorlith::integration {

// The menu entry as the installer writes it for the program at VORLITH_APP_EXECUTABLE: KWin
// gives its window list only to a program started through such an entry.
std::string installedMenuEntry();

}  // namespace vorlith::integration
