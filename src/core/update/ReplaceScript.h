#pragma once

#include "core/update/BundleOpening.h"
#include "core/update/UpdateHandoff.h"

#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The script that finishes an update after the application has quit: it waits for the
// process to end (at most 600 polls of 0.1 s, else it removes the staged copy and the
// download and exits 1), moves the running bundle aside, moves the staged one into its
// place (putting the old one back when that fails), opens whatever is then in place,
// removes the old bundle only once the new one is installed, removes the download folder
// and appends what it did to the log.
//
// The text is constant; the handoff's values reach it only as positional parameters,
// so no path, however it is spelled, is ever read as shell code.
struct ReplaceScript {
    static const std::string_view text;

    // "-c", the text, "vorlith-update" (the script's name, $0), the process id in decimal,
    // then the paths of current, staged, temporary and log, then `open`: nine entries.
    static std::vector<std::string> arguments(const UpdateHandoff& handoff, std::string_view open);

    // Starts /bin/sh with `arguments(handoff, open)` detached from the application and
    // returns its process id without waiting. Throws `ScriptLaunchError`.
    static pid_t launch(const UpdateHandoff& handoff, std::string_view open = kOpenProgram);
};

}  // namespace vorlith
