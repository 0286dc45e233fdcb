// A scene.json text from the fuzzer, rendered against a tiny fixed item: one model,
// material and 4 × 4 texture, a puppet mesh of two triangles, and a mask. The work budget
// is kept small so every input finishes quickly.
#include "FuzzSceneItem.h"
#include "core/still/WESceneBackground.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> scene(data, data + size);
    const auto& item = vorlith::fuzzing::sceneItem();
    const vorlith::WESceneBackground::Read read = [&](const std::string& name) -> std::optional<vorlith::WESceneBytes> {
        if (name == "scene.json") return std::make_shared<const std::vector<std::uint8_t>>(scene);
        const auto found = item.find(name);
        if (found == item.end()) return std::nullopt;
        return std::make_shared<const std::vector<std::uint8_t>>(found->second);
    };
    (void)vorlith::WESceneBackground::extract("scene.json", read, std::int64_t{1} << 22);
    return 0;
}
