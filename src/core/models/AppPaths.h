#pragma once

#include "platform/values/Uuid.h"

#include <filesystem>

namespace vorlith {

// The per-user data folder and where everything lives in it. Only `root` is stored;
// every other location is derived from it on each call, without touching the disk.
struct AppPaths {
    std::filesystem::path root;

    explicit AppPaths(std::filesystem::path rootFolder) : root(std::move(rootFolder)) {}

    // The running user's data folder: $XDG_DATA_HOME/Vorlith, or ~/.local/share/Vorlith
    // when XDG_DATA_HOME is unset, empty or not absolute.
    static AppPaths standard();

    std::filesystem::path wallpapersDirectory() const { return root / "Wallpapers"; }
    std::filesystem::path stagingDirectory() const { return root / "Staging"; }
    std::filesystem::path libraryFile() const { return root / "library.json"; }
    std::filesystem::path settingsFile() const { return root / "settings.json"; }
    std::filesystem::path systemWallpaperDirectory() const { return root / "SystemWallpaper"; }
    std::filesystem::path weAssetsDirectory() const { return root / "WallpaperEngineAssets"; }
    std::filesystem::path wallpaperExtensionDirectory() const { return root / "WallpaperExtension"; }
    std::filesystem::path itemDirectory(const Uuid& id) const { return wallpapersDirectory() / id.toString(); }
    std::filesystem::path thumbnailURL(const Uuid& id) const { return itemDirectory(id) / "thumb.jpg"; }
    // The best still a live scene handed back, shown where the scene does not play live.
    std::filesystem::path liveStillURL(const Uuid& id) const { return itemDirectory(id) / "live-still.jpg"; }

    // Creates root, Wallpapers, Staging and SystemWallpaper, in that order, each with its
    // missing parents. Existing folders are no error. Throws the first failure as a
    // `platform::FileError`; the folders after it are not attempted. The Wallpaper Engine
    // assets and extension folders are left to their owners.
    void ensureDirectories() const;

    friend bool operator==(const AppPaths&, const AppPaths&) = default;
};

}  // namespace vorlith
