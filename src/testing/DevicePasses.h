#pragma once

#include "platform/gpu/Device.h"
#include "platform/gpu/RenderCommandEncoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Small steps the tests of every device and of what draws on one take.
namespace vorlith::testing {

// A render target of that size, readable by tests and by shaders.
std::shared_ptr<platform::gpu::Texture> makeRenderTarget(platform::gpu::Device& device,
                                                         platform::gpu::PixelFormat format, std::uint32_t width,
                                                         std::uint32_t height);

// Runs one render pass over `target` (cleared to `clear`), in which `encode` records its
// draws; answers the command buffer's error text, empty on success.
std::string renderPass(platform::gpu::Device& device, const std::shared_ptr<platform::gpu::Texture>& target,
                       const platform::gpu::ClearColor& clear,
                       const std::function<void(platform::gpu::RenderCommandEncoder&)>& encode);

// A texture filled with `bytes` (tightly packed level 0).
std::shared_ptr<platform::gpu::Texture> makeFilledTexture(platform::gpu::Device& device,
                                                          platform::gpu::PixelFormat format, std::uint32_t width,
                                                          std::uint32_t height, const std::vector<std::uint8_t>& bytes);

// Draws the upper half of a target (above clip-space y = 0, the upper half on screen) green,
// for tests that tell a picture's top from its bottom on screen. One pipeline for each pixel
// format it met.
class UpperHalfGreen {
public:
    explicit UpperHalfGreen(std::shared_ptr<platform::gpu::Device> device) : device_(std::move(device)) {}

    // Records the draw in a pass over a target of `format`.
    void encode(platform::gpu::RenderCommandEncoder& encoder, platform::gpu::PixelFormat format);

private:
    std::shared_ptr<platform::gpu::Device> device_;
    std::vector<std::pair<platform::gpu::PixelFormat, std::shared_ptr<platform::gpu::RenderPipelineState>>> pipelines_;
};

}  // namespace vorlith::testing
