// Feeds arbitrary bytes to the puppet model reader. Bad input may only raise WEFormatError;
// an accepted mesh keeps its invariants and every key lookup stays in bounds.

#include "core/we/WEFormatError.h"
#include "core/we/WEPuppetMesh.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const vorlith::WEPuppetMesh mesh({data, size});
        const auto n = mesh.positions.size();
        if (mesh.uvs.size() != n || mesh.bones.size() != n || mesh.weights.size() != n) std::abort();
        if (mesh.indices.size() % 3 != 0 || mesh.skeleton.has_value() == mesh.skeletonIssue.has_value()) std::abort();
        for (const auto index : mesh.indices)
            if (index < 0 || static_cast<std::size_t>(index) >= n) std::abort();
        if (mesh.skeleton) {
            (void)mesh.skeleton->bindWorld();
            for (const auto& animation : mesh.skeleton->animations) {
                for (std::int64_t bone = -1; bone <= animation.tracks; ++bone) {
                    (void)animation.key(bone, 0);
                    (void)animation.key(bone, animation.frames);
                    (void)animation.key(bone, animation.frames + 1);
                }
            }
        }
    } catch (const vorlith::WEFormatError&) {
    }
    return 0;
}
