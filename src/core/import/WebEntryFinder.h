#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorlith {

// Finds the page to open in a folder of web content. Pure functions of the file system;
// they never fail: a folder that cannot be listed has no entries. Any thread.
class WebEntryFinder {
public:
    // How deep below the given folders the search for "index.html" goes.
    static constexpr int indexSearchLevels = 4;

    // In order: the page a "project.json" names, a top-level "index.html" (then
    // "index.htm", in any letter case), the entry of a lone wrapper folder, the only HTML
    // file, the shallowest "index.html" below.
    static std::optional<std::filesystem::path> findEntry(const std::filesystem::path& folder);

    // `text` below `folder` when it is a relative path without "..", names something and
    // that is not a folder. Empty and "." components are dropped.
    static std::optional<std::filesystem::path> safeRelativeFile(const std::string& text,
                                                                 const std::filesystem::path& folder);
};

}  // namespace vorlith
