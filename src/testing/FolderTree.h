#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlith::testing {

// Every path below `folder`, relative to it, "/"-separated and sorted; links are listed,
// not followed. Empty when the folder is missing.
inline std::vector<std::string> folderTree(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().lexically_relative(folder).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vorlith::testing
