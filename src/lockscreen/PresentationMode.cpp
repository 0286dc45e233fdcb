/*
 * Turns the system's case name into a mode: "default" becomes `desktop`, while "desktop" itself
 * ends up as `other`.
 */
#include "lockscreen/PresentationMode.h"

namespace vorlith {

PresentationMode PresentationMode::fromCaseName(std::string_view caseName) {
    if (caseName == "default") return desktop();
    if (caseName == "locked") return locked();
    if (caseName == "idle") return idle();
    return other(std::string(caseName));
}

}  // namespace vorlith
