#include "scene/WESceneResources.h"

#include "core/shader/WEShaderProgram.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureDescriptor.h"
#include "scene/WESceneGraph.h"
#include "scene/WESceneValues.h"

#include <algorithm>
#include <array>

namespace vorlith {

namespace gpu = platform::gpu;

std::pair<std::vector<WESceneSound>, std::vector<std::string>> WESceneSound::sounds(const WESceneGraph& graph,
                                                                                    WESceneFiles&,
                                                                                    const WESceneValues& values) {
    std::vector<WESceneSound> sounds;
    for (const auto& object : graph.objects) {
        if (object.kind != WESceneGraph::Kind::sound) continue;
        WESceneSound sound;
        sound.object = object.index;
        sound.startsSilent = values.boolean(sceneMember(object.json, "startsilent")).value_or(false);
        sounds.push_back(sound);
    }
    return {std::move(sounds), {}};
}

bool WESceneMediaFeed::show(const std::optional<WESceneMedia::Cover>& cover, gpu::Device& device) {
    const std::optional<std::int64_t> id = cover ? std::optional<std::int64_t>(cover->id) : std::nullopt;
    if (id == currentID) return false;
    previous = std::move(current);
    current = nullptr;
    currentID = id;
    if (cover && cover->width >= 1 && cover->width <= 512 && cover->height >= 1 && cover->height <= 512 &&
        cover->pixels.size() == static_cast<std::size_t>(cover->width * cover->height * 4)) {
        const auto width = static_cast<std::uint32_t>(cover->width);
        const auto height = static_cast<std::uint32_t>(cover->height);
        current =
            device.makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, width, height, false));
        if (current) {
            current->replaceRegion(gpu::Region{{0, 0, 0}, {width, height, 1}}, 0, cover->pixels,
                                   std::uint64_t{width} * 4);
        }
    }
    changed = true;
    return true;
}

}  // namespace vorlith
