#pragma once

// What the benchmarks that play a live scene through the running application share: the
// generated scene placed in a data folder as the library keeps an imported one, and the
// scene host process the application starts for it.

#include "ProcessCost.h"
#include "ProgramRuns.h"
#include "app/desktop/SceneRendererTestScene.h"
#include "testing/ScenePackage.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace vorlith::bench {

inline constexpr const char* sceneItemID = "5A1E0000-0000-4000-8000-00000000BE11";

// VORLITH_BENCH_SCENE=many-layers asks a bench that plays the generated scene for the one of
// many layers instead (whose still layers are drawn once): on a machine too busy for the
// small scene to keep within the slow-frame rule, it still plays.
inline bool manyLayersAsked() {
    const char* asked = std::getenv("VORLITH_BENCH_SCENE");
    return asked && std::string_view(asked) == "many-layers";
}

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream stream(path);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The generated scene (with `manyLayers`, the one of 15 full-canvas layers under the animated
// kinds) as the library keeps an imported one, the display `key`'s wallpaper: a still as its
// entry, the project beside. `live` is the setting that plays scenes live; false when ffmpeg
// could not make the still.
inline bool placeScene(const std::filesystem::path& data, const std::string& key, bool manyLayers, bool live = true) {
    const std::filesystem::path item = data / "Wallpapers" / sceneItemID;
    std::filesystem::create_directories(item);
    if (!runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=64x64", "-frames:v", "1",
                     (item / "picture.png").string()}))
        return false;
    if (manyLayers)
        testing::SceneRendererTestScene::writeManyLayers(item / "scene", data / "WallpaperEngineAssets");
    else
        testing::SceneRendererTestScene::write(item / "scene", data / "WallpaperEngineAssets");
    testing::packSceneFolder(item / "scene");
    std::ofstream(data / "library.json") << R"([{"addedAt":"2025-01-01T00:00:00Z","entryPath":"picture.png",)"
                                         << R"("hasThumbnail":false,"id":")" << sceneItemID
                                         << R"(","kind":"image","name":"Scene","staticScene":true}])";
    std::ofstream(data / "settings.json") << R"({"playScenesLive":)" << (live ? "true" : "false") << R"(,"displays":{")"
                                          << key << R"(":{"wallpaperID":")" << sceneItemID << R"("}}})";
    return true;
}

// The first process below `parent` whose command starts with `prefix` (the kernel keeps 15
// characters of a command), if any.
inline std::optional<pid_t> childNamed(pid_t parent, const std::string& prefix) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
        std::istringstream list(readAll(task.path() / "children"));
        for (pid_t child = 0; list >> child;)
            if (readAll("/proc/" + std::to_string(child) + "/comm").starts_with(prefix)) return child;
    }
    return std::nullopt;
}

// The scene host the application `app` plays its scene in, if any.
inline std::optional<pid_t> sceneHostOf(pid_t app) { return childNamed(app, "VorlithSceneHos"); }

}  // namespace vorlith::bench
