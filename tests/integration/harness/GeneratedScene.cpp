/*
 * Builds test scenes and places them in a user library as already imported items. Each add method
 * creates the still entry, marks it as a static scene, writes the project into the item's "scene"
 * folder with the shared assets beside the library's data, and packs the folder. Packing comes
 * last, so that the package holds the final files.
 */
#include "harness/GeneratedScene.h"

#include "app/desktop/SceneRendererTestScene.h"
#include "testing/ScenePackage.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace vorlith::integration {

namespace fs = std::filesystem;

void GeneratedScene::writeProject(const fs::path& folder, const fs::path& assets) {
    testing::SceneRendererTestScene::write(folder, assets);
    testing::packSceneFolder(folder);
}

void GeneratedScene::addToLibrary(UserLibrary& library, const std::string& id, const std::string& name,
                                  std::uint32_t stillColour) {
    library.addStill(id, name, stillColour);
    library.setEntryField(id, "staticScene", true);
    writeProject(library.itemFolder(id) / "scene", installedAssets(library));
}

void GeneratedScene::addWithScriptToLibrary(UserLibrary& library, const std::string& id, const std::string& name,
                                            std::uint32_t stillColour, const std::string& source) {
    library.addStill(id, name, stillColour);
    library.setEntryField(id, "staticScene", true);
    const fs::path folder = library.itemFolder(id) / "scene";
    // Writes without going through writeProject, which would pack the folder before the extra
    // layer is in it.
    testing::SceneRendererTestScene::write(folder, installedAssets(library));
    // The parser throws when the file is missing or malformed, so a scene that was not written
    // stops the test here.
    nlohmann::json scene = nlohmann::json::parse(std::ifstream(folder / "scene.json"));
    // The starting origin, 160 90, is the middle of the 320 by 180 canvas; the script takes over
    // from that value.
    scene["objects"].push_back({{"id", 7},
                                {"name", "scripted"},
                                {"image", "models/bob.json"},
                                {"origin", {{"value", "160 90 0"}, {"script", source}}},
                                {"size", "8 8"}});
    // The temporary stream closes at the end of this statement, so the whole text is on file
    // before packing reads it.
    std::ofstream(folder / "scene.json", std::ios::binary | std::ios::trunc) << scene.dump();
    testing::packSceneFolder(folder);
}

void GeneratedScene::addButtonToLibrary(UserLibrary& library, const std::string& id, const std::string& name,
                                        std::uint32_t stillColour) {
    library.addStill(id, name, stillColour);
    library.setEntryField(id, "staticScene", true);
    const fs::path folder = library.itemFolder(id) / "scene";
    testing::SceneRendererTestScene::writeButton(folder, installedAssets(library));
    testing::packSceneFolder(folder);
}

void GeneratedScene::addManyLayersToLibrary(UserLibrary& library, const std::string& id, const std::string& name,
                                            std::uint32_t stillColour) {
    library.addStill(id, name, stillColour);
    library.setEntryField(id, "staticScene", true);
    const fs::path folder = library.itemFolder(id) / "scene";
    testing::SceneRendererTestScene::writeManyLayers(folder, installedAssets(library));
    testing::packSceneFolder(folder);
}

}  // namespace vorlith::integration
