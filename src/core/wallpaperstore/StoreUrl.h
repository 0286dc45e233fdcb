#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith::StoreUrl {

// The store keeps pictures as URL strings ("file:///Users/a/x.jpg"). These read just what
// the store's layout needs from them.

// Whether the text begins with a URL scheme ("file:", "https:"), as the store requires.
bool hasScheme(std::string_view url);

// The percent-decoded path of a "file:" URL (any letter case), or empty for other schemes,
// for a path that is not absolute, or for a NUL in the decoded path.
std::optional<std::filesystem::path> filePath(std::string_view url);

}  // namespace vorlith::StoreUrl
