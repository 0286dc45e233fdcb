#pragma once

#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/ShaderDrawExecutor.h"
#include "platform/gpu/SoftwareDevice.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::testing {

// One build of each shader program for the whole test run, kept on disk between runs
// in $TMPDIR/vorlith-shader-cache (objects are keyed by everything that goes into them).
std::shared_ptr<platform::gpu::ShaderPrograms> testShaderPrograms();

// A software device that runs draws with their compiled shaders.
std::shared_ptr<platform::gpu::SoftwareDevice> makeShaderDevice(
    std::chrono::milliseconds drawTimeLimit = std::chrono::milliseconds(5000));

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

}  // namespace vorlith::testing
