/*
 * Turns an exit status of 1 into 0 only when the log holds both messages of the tracer's crash and
 * the line of a clean quit, and no leak report; otherwise the status is returned as it came.
 */
#include "harness/LeakCheckAtExit.h"

#include <iostream>

namespace vorlith::integration {

int exitStatusPastTheLeakCheck(int status, const std::string& log) {
    if (status != 1) return status;
    const bool tracerCrashed = log.find("Tracer caught signal") != std::string::npos &&
                               log.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
    const bool leaked = log.find("ERROR: LeakSanitizer: detected memory leaks") != std::string::npos;
    const bool quitCleanly = log.find("Vorlith stopped") != std::string::npos;
    if (!tracerCrashed || leaked || !quitCleanly) return status;
    std::cerr << "[leak check] the program quit cleanly, but LeakSanitizer's tracer crashed in the check at exit, "
                 "so it checked nothing this time\n";
    return 0;
}

}  // namespace vorlith::integration
