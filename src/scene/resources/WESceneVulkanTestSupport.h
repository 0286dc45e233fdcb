#pragma once

// Scene tests that draw real pixels do it on the Vulkan test device (lavapipe where there is
// no GPU) with the validation layer on. Include from *Tests.cpp alone.

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/PixelFormat.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/RenderPassDescriptor.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureDescriptor.h"
#include "testing/VulkanTestDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::testing::scene {

// Gives each test a fresh Vulkan device; skips the test where the machine has no Vulkan
// driver at all, fails it when the device cannot be made for another reason, and fails it
// on any message of the validation layer.
class VulkanSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto made = makeVulkanTestDevice();
        if (made.noDriver) GTEST_SKIP() << made.reason;
        ASSERT_NE(made.device, nullptr) << made.reason;
        device = made.device;
    }

    void TearDown() override {
        device.reset();
        for (const std::string& message : takeValidationMessages()) ADD_FAILURE() << message;
    }

    std::shared_ptr<platform::gpu::Device> device;
};

// A render target of that size, readable by tests and by shaders.
inline std::shared_ptr<platform::gpu::Texture> makeRenderTarget(platform::gpu::Device& device,
                                                                platform::gpu::PixelFormat format, std::uint32_t width,
                                                                std::uint32_t height) {
    auto descriptor = platform::gpu::TextureDescriptor::texture2D(format, width, height, false);
    descriptor.usage = platform::gpu::TextureUsage::shaderRead | platform::gpu::TextureUsage::renderTarget;
    return device.makeTexture(descriptor);
}

// A texture filled with `bytes` (tightly packed level 0).
inline std::shared_ptr<platform::gpu::Texture> makeFilledTexture(platform::gpu::Device& device,
                                                                 platform::gpu::PixelFormat format, std::uint32_t width,
                                                                 std::uint32_t height,
                                                                 const std::vector<std::uint8_t>& bytes) {
    auto texture = device.makeTexture(platform::gpu::TextureDescriptor::texture2D(format, width, height, false));
    texture->replaceRegion({{0, 0, 0}, {width, height, 1}}, 0, bytes, platform::gpu::bytesPerRow(format, width));
    return texture;
}

// Runs one render pass over `target` (cleared to `clear`), in which `encode` records its
// draws; answers the command buffer's error text, empty on success.
inline std::string renderPass(platform::gpu::Device& device, const std::shared_ptr<platform::gpu::Texture>& target,
                              const platform::gpu::ClearColor& clear,
                              const std::function<void(platform::gpu::RenderCommandEncoder&)>& encode) {
    const auto queue = device.makeCommandQueue();
    const auto buffer = queue->makeCommandBuffer();
    platform::gpu::RenderPassDescriptor pass;
    pass.colorAttachment.texture = target;
    pass.colorAttachment.loadAction = platform::gpu::LoadAction::clear;
    pass.colorAttachment.clearColor = clear;
    {
        const auto encoder = buffer->makeRenderCommandEncoder(pass);
        encode(*encoder);
        encoder->endEncoding();
    }
    buffer->commit();
    if (!buffer->waitUntilCompleted(std::chrono::seconds(60))) return "the command buffer did not complete";
    return buffer->error() ? buffer->error()->what() : "";
}

}  // namespace vorlith::testing::scene
