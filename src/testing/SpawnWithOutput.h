#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vorlith::testing {

// Starts `arguments` (the program found on PATH) with exactly `environment`, nothing on its
// input, and its output and errors appended to `output` (made with `mode`), in a process
// group of its own, so that what it starts in turn can be stopped with it. Its process id,
// or -1 when it could not start.
pid_t spawnWithOutput(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                      const std::filesystem::path& output, mode_t mode = 0600);

}  // namespace vorlith::testing
