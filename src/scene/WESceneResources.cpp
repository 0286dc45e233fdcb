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

WESceneTextures::WESceneTextures(std::shared_ptr<gpu::Device> deviceIn, std::shared_ptr<WESceneFiles> filesIn,
                                 std::shared_ptr<gpu::CommandQueue> queueIn)
    : device(std::move(deviceIn)), files(std::move(filesIn)), queue(std::move(queueIn)) {
    const auto workingSet = static_cast<std::int64_t>(
        std::min<std::uint64_t>(device->recommendedMaxWorkingSetSize(), static_cast<std::uint64_t>(INT64_MAX)));
    maxBytes = workingSet >= largeWorkingSet ? std::int64_t{3221225472} : workingSet / 2;
}

std::int64_t WESceneTextures::byteCount(gpu::PixelFormat format, std::int64_t width, std::int64_t height,
                                        std::int64_t levels) {
    const std::int64_t perPixel = format == gpu::PixelFormat::r8Unorm ? 1 : 4;
    std::int64_t total = 0;
    for (std::int64_t level = 0; level < levels; ++level) {
        total += std::max<std::int64_t>(1, width) * std::max<std::int64_t>(1, height) * perPixel;
        width = std::max<std::int64_t>(1, width / 2);
        height = std::max<std::int64_t>(1, height / 2);
    }
    return total;
}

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

WESceneUniforms::Layout::Layout(const WEShaderProgram* program) {
    if (program == nullptr) return;
    for (const auto& uniform : program->uniforms) {
        if (slots.contains(uniform.name)) continue;
        Slot slot{uniform.offset, uniform.type, uniform.arrayCount.value_or(1), uniform.stride};
        slots.emplace(uniform.name, slot);
        size = std::max(size, uniform.offset + uniform.size);
    }
    const auto find = [&](const char* name) -> std::optional<Slot> {
        const auto found = slots.find(name);
        if (found == slots.end()) return std::nullopt;
        return found->second;
    };
    time = find("g_Time");
    frametime = find("g_Frametime");
    pointer = find("g_PointerPosition");
    pointerLast = find("g_PointerPositionLast");
    pointerState = find("g_PointerState");
    parallax = find("g_ParallaxPosition");
    static constexpr std::array<const char*, 6> audioNames = {
        "g_AudioSpectrum64Left",  "g_AudioSpectrum64Right", "g_AudioSpectrum32Left",
        "g_AudioSpectrum32Right", "g_AudioSpectrum16Left",  "g_AudioSpectrum16Right",
    };
    for (std::size_t bands = 0; bands < audioNames.size(); ++bands) {
        if (const auto slot = find(audioNames[bands])) audio.emplace_back(*slot, static_cast<std::int64_t>(bands));
    }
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
