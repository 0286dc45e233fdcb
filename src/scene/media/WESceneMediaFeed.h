#pragma once

#include "scene/media/WESceneMedia.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {

namespace platform::gpu {
class Buffer;
class CommandBuffer;
class Device;
class SamplerState;
class Texture;
}  // namespace platform::gpu

// One engine's now-playing feed: the media last given and last told to the scripts, and
// the current and previous cover pictures as textures that materials sample through
// "$mediathumbnail" and "$mediapreviousthumbnail". New covers are copied in through the
// next frame's command buffer, mipmapped, ahead of that frame's draws.
struct WESceneMediaFeed {
    enum class Role { current, previous };

    std::optional<WESceneMedia> given;
    std::optional<WESceneMedia> told;
    std::shared_ptr<platform::gpu::Texture> current;
    std::optional<std::int64_t> currentID;
    std::shared_ptr<platform::gpu::Texture> previous;
    std::optional<std::int64_t> previousID;
    // Cover pixels waiting to be copied into their textures.
    std::vector<std::pair<std::shared_ptr<platform::gpu::Buffer>, std::shared_ptr<platform::gpu::Texture>>> uploads;
    std::shared_ptr<platform::gpu::SamplerState> sampler;
    bool changed = false;
    // Engine notes withheld while the media information is on.
    std::vector<std::string> hidden;

    // Makes `cover` the current cover: false when it already is. Otherwise the current one
    // becomes the previous one, and a usable cover (1 to 512 pixels a side, four bytes a
    // pixel) the current one; an unusable cover leaves no current one.
    bool show(const std::optional<WESceneMedia::Cover>& cover, platform::gpu::Device& device);
    // Releases both covers; true when there was one.
    bool clear();
    // Copies the waiting pixels and makes their mipmaps; without a blit encoder they wait
    // for the next frame.
    void encodeUploads(platform::gpu::CommandBuffer& commandBuffer);
    // The texture of a role, if the feed has one.
    const std::shared_ptr<platform::gpu::Texture>& texture(Role role) const {
        return role == Role::current ? current : previous;
    }

private:
    std::shared_ptr<platform::gpu::Texture> upload(const WESceneMedia::Cover& cover, platform::gpu::Device& device);
};

}  // namespace vorlith
