#include "app/model/SceneDifferences.h"

#include "core/we/WEProject.h"

namespace vorlith {

std::optional<std::filesystem::path> scenePackage(const std::filesystem::path& sceneFolder,
                                                  const std::optional<std::string>& projectFile) {
    const std::string sceneFile = projectFile.value_or("scene.json");
    // The name comes from the item's project.json, which is imported content: only its last
    // component counts, so "../../x.json" cannot leave the scene folder.
    if (sceneFile.find('\0') != std::string::npos) return std::nullopt;
    auto name = std::filesystem::path(sceneFile).filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    name.replace_extension(".pkg");
    return sceneFolder / name;
}

std::optional<std::vector<WESceneDifference>> cachedSceneDifferences(const LiveScene& scene) {
    std::optional<std::string> file;
    if (auto project = WEProject::load(scene.project)) file = project->file;
    auto package = scenePackage(scene.project, file);
    if (!package) return std::nullopt;
    return KnownDifferencesCache::cached(*package, scene.assets, scene.project.parent_path());
}

}  // namespace vorlith
