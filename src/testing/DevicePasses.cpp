/*
 * Gives tests short ways to make textures on a device, run one render pass to its end and draw a
 * known shape. A caller makes a target, hands renderPass a function that records draws, and reads
 * the target after a successful return, since renderPass waits for the work to finish.
 * UpperHalfGreen::encode fits inside such a function and must be given the format of the pass's
 * target.
 */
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
    // Level 0 is filled in one go with tight rows, so `bytes` needs `height` rows of
    // bytesPerRow(format, width) bytes each.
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
        // The block ends the encoder's life, after endEncoding, before the buffer is committed.
        const auto encoder = buffer->makeRenderCommandEncoder(pass);
        encode(*encoder);
        encoder->endEncoding();
    }
    buffer->commit();
    // A timeout answers with a text of its own, so a caller that expects an empty string sees it
    // as a failure too.
    if (!buffer->waitUntilCompleted(std::chrono::seconds(60))) return "the command buffer did not complete";
    // The queue's completion thread lets go of the buffer just after completing it. Had it
    // the last hold, the queue and with it the device would be released on that thread,
    // which is left to end alone and may still be tearing the device down when the test
    // program exits.
    for (int round = 0; buffer.use_count() > 1 && round < 1000000; ++round) std::this_thread::yield();
    return buffer->error() ? buffer->error()->what() : "";
}

void UpperHalfGreen::encode(platform::gpu::RenderCommandEncoder& encoder, platform::gpu::PixelFormat format) {
    using namespace platform::gpu;
    std::shared_ptr<RenderPipelineState> pipeline;
    // A format is added only after this search missed it, so at most one entry matches.
    for (const auto& [made, state] : pipelines_)
        if (made == format) pipeline = state;
    if (!pipeline) {
        const auto library = device_->makeLibrary(R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex upper_vertex
#version 450
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
#pragma vorlith entry fragment upper_fragment
#version 450
layout(location = 0) out vec4 colour;
void main() { colour = vec4(0.0, 1.0, 0.0, 1.0); }
)");
        RenderPipelineDescriptor descriptor;
        descriptor.vertexFunction = library->makeFunction("upper_vertex");
        descriptor.fragmentFunction = library->makeFunction("upper_fragment");
        VertexDescriptor vertices;
        vertices.attributes[0] = {VertexFormat::float2, 0, 0};
        // One vertex is two 4-byte floats, hence the stride of 8 bytes.
        vertices.layouts[0] = {8};
        descriptor.vertexDescriptor = vertices;
        descriptor.colorAttachment.pixelFormat = format;
        pipeline = device_->makeRenderPipelineState(descriptor);
        pipelines_.emplace_back(format, pipeline);
    }
    // In strip order: bottom left, bottom right, top left, top right. Vertices 0, 1, 2 and 1, 2, 3
    // make the two triangles that cover x from -1 to 1 and y from 0 to 1.
    const float quad[8] = {-1, 0, 1, 0, -1, 1, 1, 1};
    encoder.setRenderPipelineState(pipeline);
    encoder.setVertexBytes(std::span(reinterpret_cast<const std::uint8_t*>(quad), sizeof quad), 0);
    encoder.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
}

}  // namespace vorlith::testing
