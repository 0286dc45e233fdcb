#pragma once

#include "core/update/BundleOpening.h"

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The script that opens the application again once it has quit (after a language
// change): it waits for the process to end, at most 600 polls of 0.1 s, then replaces
// itself with the bundle's opener; when the process outlives the wait it exits 1 and
// opens nothing. It writes no log. Values reach the constant text only as positional
// parameters.
struct RelaunchScript {
    static const std::string_view text;

    // "-c", the text, "vorlith-relaunch", the process id in decimal, the path of `app`,
    // `open`: six entries.
    static std::vector<std::string> arguments(std::int32_t processID, const std::filesystem::path& app,
                                              std::string_view open);

    // Starts the script for this process and the bundle at `app`, detached, and returns
    // its process id without waiting. Throws `ScriptLaunchError`.
    static pid_t launch(const std::filesystem::path& app, std::string_view open = kOpenProgram);
};

}  // namespace vorlith
