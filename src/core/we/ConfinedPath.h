#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vorlith {

// Where a path taken from an item's own files (project.json's "file" and "preview", for
// instance) points inside the item's folder, or nothing when it would leave it: absolute
// paths, ".." components and NUL bytes are refused, symbolic links are resolved, and the
// resolved path must lie strictly below the folder's resolved path. The target need not
// exist.
std::optional<std::filesystem::path> confinedPath(const std::filesystem::path& folder, std::string_view relative);

}  // namespace vorlith
