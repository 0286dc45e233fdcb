#pragma once

#include <filesystem>

namespace vorlith {

struct LockScreenManifest;

// Whether the wallpaper extension has what it needs to show: the manifest is enabled, its
// file exists, and every display entry that names an item also names a still.
bool isLockScreenPublished(const LockScreenManifest& manifest, const std::filesystem::path& file);

}  // namespace vorlith
