#pragma once

// Offscreen drawing of one frame: the engine's texture pool, and the canvas that owns the
// render pass open on one target and serves reads of what was drawn so far.

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/PixelFormat.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/Texture.h"
#include "scene/resources/WESceneResources.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorlith {

// The pool's operations; the pool's tables are keyed by size and pixel format.
namespace scenepool {

std::string key(std::int64_t width, std::int64_t height, platform::gpu::PixelFormat format);
// A texture of at least 1 × 1 pixels, reused first in, first out; none when the device
// makes none (which still counts as made).
std::shared_ptr<platform::gpu::Texture> acquire(WESceneTexturePool& pool, const std::array<std::int64_t, 2>& size,
                                                platform::gpu::PixelFormat format);
// Takes back any texture, also one the pool never handed out.
void release(WESceneTexturePool& pool, const std::shared_ptr<platform::gpu::Texture>& texture);
// Trims each free list to what the period's peak needs, then starts a new period.
void settle(WESceneTexturePool& pool);
// Drops every spare; textures still out stay counted.
void dropSpares(WESceneTexturePool& pool);

}  // namespace scenepool

class WESceneCanvas {
public:
    WESceneCanvas(std::shared_ptr<platform::gpu::Texture> texture, std::optional<std::int64_t> object,
                  platform::gpu::CommandBuffer& commandBuffer, WESceneTexturePool& pool,
                  std::optional<platform::gpu::ClearColor> clear)
        : texture_(std::move(texture)), object_(object), commandBuffer_(commandBuffer), pool_(pool), clear_(clear) {}
    ~WESceneCanvas() { finish(); }
    WESceneCanvas(const WESceneCanvas&) = delete;
    WESceneCanvas& operator=(const WESceneCanvas&) = delete;

    // The pass open on the texture, opened (clearing once, else loading) when needed.
    platform::gpu::RenderCommandEncoder* open();
    // A copy of everything drawn so far; copied again only after new drawing.
    std::shared_ptr<platform::gpu::Texture> frameBuffer();
    // Performs a pending clear, ends the pass and gives the copy back.
    void finish();
    // Ends the open pass so that another pass can use the command buffer.
    void endPass();

    const std::shared_ptr<platform::gpu::Texture>& texture() const { return texture_; }
    std::optional<std::int64_t> object() const { return object_; }
    platform::gpu::CommandBuffer& commandBuffer() { return commandBuffer_; }
    WESceneTexturePool& pool() { return pool_; }

private:
    std::shared_ptr<platform::gpu::Texture> texture_;
    std::optional<std::int64_t> object_;
    platform::gpu::CommandBuffer& commandBuffer_;
    WESceneTexturePool& pool_;
    std::optional<platform::gpu::ClearColor> clear_;
    std::unique_ptr<platform::gpu::RenderCommandEncoder> encoder_;
    std::shared_ptr<platform::gpu::Texture> copy_;
    bool drawnSinceCopy_ = true;
};

}  // namespace vorlith
