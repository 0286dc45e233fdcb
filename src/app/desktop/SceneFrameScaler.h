#pragma once

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/RenderPipelineState.h"
#include "platform/gpu/SamplerState.h"
#include "platform/gpu/Texture.h"

#include <cstdint>
#include <memory>

namespace vorlith {

// Shows a frame drawn at one size in a picture of another: a scene drawn below its
// display's resolution (a lower render scale), or a pixel off through rounding, shown in
// its window's swapchain. One filtered draw over the whole target, on a device that takes
// GLSL. Render queue only; its shaders compile on first use, which is never the main thread.
class SceneFrameScaler {
public:
    explicit SceneFrameScaler(std::shared_ptr<platform::gpu::Device> device);

    // The texture a frame of `width` × `height` is drawn into before `encode`; the same
    // one while the size stays. None when the device cannot make it.
    std::shared_ptr<platform::gpu::Texture> frameTexture(std::uint32_t width, std::uint32_t height);
    // Draws `frame` over all of `target` on `buffer`. Throws when the shaders do not compile.
    void encode(const std::shared_ptr<platform::gpu::Texture>& frame,
                const std::shared_ptr<platform::gpu::Texture>& target, platform::gpu::CommandBuffer& buffer);

private:
    void prepare(platform::gpu::PixelFormat format);

    std::shared_ptr<platform::gpu::Device> device_;
    std::shared_ptr<platform::gpu::Texture> frame_;
    std::shared_ptr<platform::gpu::RenderPipelineState> pipeline_;
    std::shared_ptr<platform::gpu::SamplerState> sampler_;
};

}  // namespace vorlith
