#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The shared folder of the manifest and the state file: the application's data folder
// (found the way the application finds it, so both meet) and "WallpaperExtension" in it.
std::filesystem::path extensionDirectory();

// Where a manual run listens: a 0700 folder in the user's runtime folder. Absent without
// an absolute XDG_RUNTIME_DIR.
std::optional<std::filesystem::path> manualSocketPath();

// The programs of a list separated by colons (the agents a build lets in).
std::vector<std::filesystem::path> agentExecutables(std::string_view list);

}  // namespace vorlith
