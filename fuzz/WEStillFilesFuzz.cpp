// The still renderer's other inputs: the fuzzer's bytes stand in for one file of a small,
// well-formed scene (its model, material, texture or puppet mesh), or are the scene's
// whole package. Every case goes the package route, as an item's scene.pkg does: the
// package is read, its entries looked up by name in any case, and the scene drawn within
// a small work budget. Bad input may only give a `none` result.

#include "FuzzSceneItem.h"
#include "core/still/WESceneBackground.h"
#include "core/we/WEFormatError.h"
#include "core/we/WEPackage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// What the first byte of an input makes of the rest.
enum class Role : std::uint8_t { model, puppetModel, material, texture, mask, puppetMesh, package, count };

const char* replacedFile(Role role) {
    switch (role) {
        case Role::model: return "models/a.json";
        case Role::puppetModel: return "models/p.json";
        case Role::material: return "materials/a.json";
        case Role::texture: return "materials/a.tex";
        case Role::mask: return "materials/mask.tex";
        case Role::puppetMesh: return "models/p.mdl";
        default: return nullptr;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto role = static_cast<Role>(data[0] % static_cast<std::uint8_t>(Role::count));
    const std::vector<std::uint8_t> rest(data + 1, data + size);
    std::vector<std::uint8_t> packageBytes;
    if (role == Role::package) {
        packageBytes = rest;
    } else {
        vorlith::fuzzing::SceneFiles files = vorlith::fuzzing::sceneItem();
        files["scene.json"] = vorlith::fuzzing::sceneJson();
        files[replacedFile(role)] = rest;
        packageBytes = vorlith::fuzzing::scenePackage(files);
    }
    try {
        const vorlith::WEPackage package(std::move(packageBytes));
        (void)vorlith::WESceneBackground::extract(package, std::int64_t{1} << 22);
    } catch (const vorlith::WEFormatError&) {
    }
    return 0;
}
