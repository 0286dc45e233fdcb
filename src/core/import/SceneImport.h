#pragma once

#include "core/import/FileImporter.h"
#include "core/models/WallpaperItem.h"
#include "core/still/WESceneResult.h"
#include "core/we/WEProject.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {

// The import of a Wallpaper Engine scene: its background (a still rendered on the CPU, a
// video the scene carries, or the project's preview picture) becomes the item's entry, and
// the scene's project.json, package and preview are kept in the item's "scene" folder for
// live playback. Blocking; runs inside the import's work on a worker thread.
class SceneImport {
public:
    // A rendered still is used only when at most this share of its canvas is uncovered.
    static constexpr double maximumTransparency = 0.5;

    struct Context {
        const FileImporter::PrepareRequest& request;
        const WEProject* project = nullptr;
        const std::function<void(ImportJobState)>& report;
        const std::atomic<bool>* cancelled = nullptr;
        const FileImporter::PlayableCheck& isPlayableVideo;
    };

    // Fills the staging folder; throws `ImportError` with the user's text,
    // `platform::CancellationError`, or the error of a failed write or copy.
    static FileImporter::Prepared prepareScene(const Context& context);

    // Writes "background.png" or "background.mp4" from the rendered result; which of
    // `image` and `video` it wrote, or nothing (a reason or too much transparency, logged).
    static std::optional<WallpaperKind> writeSceneBackground(const WESceneResult& result,
                                                             const std::filesystem::path& folder);

    // The relative paths (in the item's "scene" folder) and sources of the files kept with
    // a scene: the package alone when there is no project; else project.json, the scene's
    // package and the preview, each only when it exists inside the project folder.
    static std::vector<std::pair<std::string, std::filesystem::path>> sceneFiles(const std::filesystem::path& source,
                                                                                 const WEProject* project);

    // The scene file a project names, else "scene.json".
    static std::string sceneFileName(const WEProject* project);
};

}  // namespace vorlith
