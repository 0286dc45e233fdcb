#pragma once

#include <cstdint>
#include <filesystem>

namespace vorlith {

// Which scene a display runs live. A new assets generation changes the value of every
// scene, so renderers reload when the assets are installed again.
struct LiveScene {
    std::filesystem::path project;  // the item's "scene" folder
    std::filesystem::path assets;   // the data folder's "WallpaperEngineAssets" folder
    std::int64_t assetsGeneration = 0;

    friend bool operator==(const LiveScene&, const LiveScene&) = default;
};

}  // namespace vorlith
