#include "testing/DevicePasses.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"

#include <thread>

namespace vorlith::testing {

using namespace platform::gpu;

std::shared_ptr<Texture> makeRenderTarget(Device& device, PixelFormat format, std::uint32_t width,
                                          std::uint32_t height) {
    TextureDescriptor descriptor = TextureDescriptor::texture2D(format, width, height, false);
    descriptor.usage = TextureUsage::shaderRead | TextureUsage::renderTarget;
    return device.makeTexture(descriptor);
}

std::shared_ptr<Texture> makeFilledTexture(Device& device, PixelFormat format, std::uint32_t width,
                                           std::uint32_t height, const std::vector<std::uint8_t>& bytes) {
    auto texture = device.makeTexture(TextureDescriptor::texture2D(format, width, height, false));
    texture->replaceRegion({{0, 0, 0}, {width, height, 1}}, 0, bytes, bytesPerRow(format, width));
    return texture;
}

std::string renderPass(Device& device, const std::shared_ptr<Texture>& target, const ClearColor& clear,
                       const std::function<void(RenderCommandEncoder&)>& encode) {
    const auto queue = device.makeCommandQueue();
    const auto buffer = queue->makeCommandBuffer();
    RenderPassDescriptor pass;
    pass.colorAttachment.texture = target;
    pass.colorAttachment.loadAction = LoadAction::clear;
    pass.colorAttachment.clearColor = clear;
    {
        const auto encoder = buffer->makeRenderCommandEncoder(pass);
        encode(*encoder);
        encoder->endEncoding();
    }
    buffer->commit();
    if (!buffer->waitUntilCompleted(std::chrono::seconds(60))) return "the command buffer did not complete";
    // The queue's completion thread lets go of the buffer just after completing it. Had it
    // the last hold, the queue and with it the device would be released on that thread,
    // which is left to end alone and may still be tearing the device down when the test
    // program exits.
    for (int round = 0; buffer.use_count() > 1 && round < 1000000; ++round) std::this_thread::yield();
    return buffer->error() ? buffer->error()->what() : "";
}

}  // namespace vorlith::testing
