#pragma once

#include "scene/media/WESceneMediaFeed.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace vorlith {

struct WESceneVideo;

namespace platform::gpu {
class SamplerState;
class Texture;
}  // namespace platform::gpu

// What a texture request gives: the texture and sampler to bind and the facts shaders need.
struct WESceneTexture {
    std::shared_ptr<platform::gpu::Texture> texture;
    std::shared_ptr<platform::gpu::SamplerState> sampler;
    // The picture inside the texture; the rest of the texture, if any, is not part of it.
    std::array<std::int64_t, 2> mapped{0, 0};
    // The ".tex" format code of the source (0 for decoded pictures, colours and noise),
    // which selects the shader's texture-format combos.
    std::int64_t formatCombo = 0;
    std::shared_ptr<WESceneVideo> video;
    // Which now-playing cover a material's system texture stands for; its texture is then
    // only a placeholder until the feed has a cover.
    std::optional<WESceneMediaFeed::Role> cover;
};

}  // namespace vorlith
