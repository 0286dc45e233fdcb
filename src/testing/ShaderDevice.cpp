#include "testing/ShaderDevice.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"

#include <cstdlib>

namespace vorlith::testing {

using namespace platform::gpu;

std::shared_ptr<ShaderPrograms> testShaderPrograms() {
    static const std::shared_ptr<ShaderPrograms> programs = [] {
        const char* tmp = std::getenv("TMPDIR");
        ShaderCompiler::Options options;
        options.cacheFolder =
            std::filesystem::path(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") / "vorlith-shader-cache";
        return std::make_shared<ShaderPrograms>(options, 8);
    }();
    return programs;
}

std::shared_ptr<SoftwareDevice> makeShaderDevice(std::chrono::milliseconds drawTimeLimit) {
    ShaderDrawExecutor::Options options;
    options.programs = testShaderPrograms();
    options.threadCount = 4;
    options.drawTimeLimit = drawTimeLimit;
    return SoftwareDevice::make({.properties = {}, .executor = std::make_shared<ShaderDrawExecutor>(options)});
}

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
    return buffer->error() ? buffer->error()->what() : "";
}

}  // namespace vorlith::testing
