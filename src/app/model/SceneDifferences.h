#pragma once

#include "app/model/KnownDifferencesCache.h"
#include "app/model/LiveScene.h"
#include "core/scene/WESceneDifference.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// The scene package of a scene folder: the project's scene file (`projectFile`, else
// "scene.json") with the extension ".pkg". Only the file name of `projectFile` counts, so
// imported content cannot name a file outside the folder; none for a name that is no file.
std::optional<std::filesystem::path> scenePackage(const std::filesystem::path& sceneFolder,
                                                  const std::optional<std::string>& projectFile);

// What a live scene's renderer may learn of the scene's known differences while it loads
// it, off the main thread: the list the cache in the item's folder holds, while it still
// holds for the package and the assets folder. Nothing is scanned or written; none when
// the model has not scanned the scene yet, or the cache went stale since.
std::optional<std::vector<WESceneDifference>> cachedSceneDifferences(const LiveScene& scene);

}  // namespace vorlith
