#include "harness/GeneratedScene.h"

#include "app/desktop/SceneRendererTestScene.h"
#include "testing/ByteWriter.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace vorlith::integration {

namespace fs = std::filesystem;

namespace {

// Packs every file of `folder` but project.json into `folder`/scene.pkg, as Wallpaper
// Engine ships a scene: magic, entry count, one row per file (path, offset in the data
// area, length), then the files' bytes in order. The loose files go.
void pack(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        if (name == "project.json") continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        files[name] = std::string(std::istreambuf_iterator<char>(stream), {});
    }
    testing::ByteWriter package;
    package.sizedString("PKGV0001").i32(static_cast<std::int32_t>(files.size()));
    std::int32_t offset = 0;
    for (const auto& [name, bytes] : files) {
        package.sizedString(name).i32(offset).i32(static_cast<std::int32_t>(bytes.size()));
        offset += static_cast<std::int32_t>(bytes.size());
    }
    for (const auto& [name, bytes] : files) package.raw(bytes);
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "project.json") fs::remove_all(entry.path());
    UserLibrary::writeBytes(folder / "scene.pkg", package.bytes());
}

}  // namespace

void GeneratedScene::writeProject(const fs::path& folder, const fs::path& assets) {
    testing::SceneRendererTestScene::write(folder, assets);
    pack(folder);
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
    testing::SceneRendererTestScene::write(folder, installedAssets(library));
    nlohmann::json scene = nlohmann::json::parse(std::ifstream(folder / "scene.json"));
    scene["objects"].push_back({{"id", 7},
                                {"name", "scripted"},
                                {"image", "models/bob.json"},
                                {"origin", {{"value", "160 90 0"}, {"script", source}}},
                                {"size", "8 8"}});
    std::ofstream(folder / "scene.json", std::ios::binary | std::ios::trunc) << scene.dump();
    pack(folder);
}

void GeneratedScene::addButtonToLibrary(UserLibrary& library, const std::string& id, const std::string& name,
                                        std::uint32_t stillColour) {
    library.addStill(id, name, stillColour);
    library.setEntryField(id, "staticScene", true);
    const fs::path folder = library.itemFolder(id) / "scene";
    testing::SceneRendererTestScene::writeButton(folder, installedAssets(library));
    pack(folder);
}

void GeneratedScene::addManyLayersToLibrary(UserLibrary& library, const std::string& id, const std::string& name,
                                            std::uint32_t stillColour) {
    library.addStill(id, name, stillColour);
    library.setEntryField(id, "staticScene", true);
    const fs::path folder = library.itemFolder(id) / "scene";
    testing::SceneRendererTestScene::writeManyLayers(folder, installedAssets(library));
    pack(folder);
}

}  // namespace vorlith::integration
