#include "core/we/ConfinedPath.h"

#include <system_error>

namespace vorlith {

std::optional<std::filesystem::path> confinedPath(const std::filesystem::path& folder, std::string_view relative) {
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::filesystem::path path(relative);
    for (const auto& component : path) {
        if (component == "..") return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path root = std::filesystem::weakly_canonical(folder, error);
    if (error) return std::nullopt;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder / path, error);
    if (error) return std::nullopt;

    // Strictly below: the root's components are a proper prefix of the resolved path's.
    auto rootPart = root.begin();
    auto resolvedPart = resolved.begin();
    for (; rootPart != root.end(); ++rootPart, ++resolvedPart) {
        // A trailing separator shows up as an empty last component of the root.
        if (rootPart->empty()) break;
        if (resolvedPart == resolved.end() || *rootPart != *resolvedPart) return std::nullopt;
    }
    if (resolvedPart == resolved.end() || resolvedPart->empty()) return std::nullopt;
    return resolved;
}

}  // namespace vorlith
