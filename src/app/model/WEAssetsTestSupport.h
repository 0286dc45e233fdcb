#pragma once

// Wallpaper Engine assets folders for tests, whole or in part.

#include "core/we/WEAssetsFolder.h"
#include "testing/TextFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlith::testing {

// An assets folder at `folder` with every required entry but the first `leftOut` files;
// each file holds `fill`.
inline void writeAssets(const std::filesystem::path& folder, const std::string& fill = "x", std::size_t leftOut = 0) {
    for (std::size_t index = leftOut; index < WEAssetsFolder::requiredFiles.size(); ++index) {
        writeText(folder / WEAssetsFolder::requiredFiles[index], fill);
    }
    for (auto name : WEAssetsFolder::requiredFolders) std::filesystem::create_directories(folder / name);
}

// The size of a whole folder written by `writeAssets` with `fill`.
inline std::int64_t sizeOfAssets(const std::string& fill) {
    return static_cast<std::int64_t>(WEAssetsFolder::requiredFiles.size() * fill.size());
}

}  // namespace vorlith::testing
