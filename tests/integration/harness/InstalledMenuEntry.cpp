/*
 * Reads the menu entry from the source tree and puts the built program's path in place of the bare
 * program name.
 */
#include "harness/InstalledMenuEntry.h"

#include <fstream>
#include <sstream>

namespace vorlith::integration {

std::string installedMenuEntry() {
    std::ifstream file(std::string(VORLITH_SOURCE_DIR) + "/resources/vorlith.desktop");
    std::stringstream text;
    text << file.rdbuf();
    std::string entry = text.str();
    for (const std::string key : {"\nExec=", "\nTryExec="}) {
        const auto at = entry.find(key + "Vorlith\n");
        // The 7 is the length of "Vorlith", so the line's end stays.
        if (at != std::string::npos) entry.replace(at, key.size() + 7, key + VORLITH_APP_EXECUTABLE);
    }
    return entry;
}

}  // namespace vorlith::integration
