#pragma once

#include "harness/UserLibrary.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlith::integration {

// A live scene the test makes, as a Wallpaper Engine project folder a person would import:
// project.json beside scene.pkg, which holds a layer moved by keyframes and wearing an
// effect, a layer a script moves, particles and a text over a grey backdrop (the scene
// renderer's own test scene, 320 by 180). Its shared assets folder is made too: the few
// shaders and scripts the scene draws with, laid out as an installed one is.
struct GeneratedScene {
    // The grey of the backdrop, which fills the scene's canvas.
    static constexpr std::uint32_t backdrop = 0x3C3C3C;

    // Writes the project into `folder` (made) and the shared assets into `assets`.
    static void writeProject(const std::filesystem::path& folder, const std::filesystem::path& assets);
    // The assets where the application keeps the installed copy: in its data folder.
    static std::filesystem::path installedAssets(const UserLibrary& library) {
        return library.root() / "WallpaperEngineAssets";
    }
    // The scene as an earlier import left it in the library: its still (`stillColour`
    // all over) as the entry, the project in the item's "scene" folder, and the assets
    // installed.
    static void addToLibrary(UserLibrary& library, const std::string& id, const std::string& name,
                             std::uint32_t stillColour);
    // The same scene with one more layer, a small one in the middle of the canvas whose
    // origin the script `source` drives (its `update(value)` gets and returns the origin).
    static void addWithScriptToLibrary(UserLibrary& library, const std::string& id, const std::string& name,
                                       std::uint32_t stillColour, const std::string& source);

    // A second scene, added the same way: one button (of `buttonColour`) on the grey backdrop,
    // 40 by 40 at (80, 90) of the canvas, that its script moves to (240, 90) when pressed.
    static constexpr std::uint32_t buttonColour = 0x00A0FF;
    static void addButtonToLibrary(UserLibrary& library, const std::string& id, const std::string& name,
                                   std::uint32_t stillColour);

    // A third scene, added the same way: fifteen full-canvas translucent layers under the
    // first scene's moving layers. Left of `stillLayersRight` (a share of the canvas's width)
    // nothing but the fifteen layers and the backdrop shows.
    static constexpr double stillLayersRight = 0.04;
    static void addManyLayersToLibrary(UserLibrary& library, const std::string& id, const std::string& name,
                                       std::uint32_t stillColour);
};

}  // namespace vorlith::integration
