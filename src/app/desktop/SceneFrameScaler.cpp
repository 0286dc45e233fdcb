/*
 * Stretches one texture over another with a single linearly filtered draw. A caller takes a
 * texture from frameTexture, draws the scene into it and hands it to encode, which builds the
 * pipeline and sampler through prepare when needed and records the pass. Both the texture and the
 * pipeline are kept between frames and rebuilt only when the size or the target's pixel format
 * changes.
 */
#include "app/desktop/SceneFrameScaler.h"

#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/TextureDescriptor.h"

namespace vorlith {
namespace {

// One triangle covering the target; texture coordinates from the top left, as Metal's.
const char* scalerSource = R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex scaled_frame_vertex
#version 450
layout(location = 0) out vec2 coordinate;
void main() {
    vec2 corner = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    coordinate = corner;
    gl_Position = vec4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
}
#pragma vorlith entry fragment scaled_frame_fragment
#version 450
layout(location = 0) in vec2 coordinate;
layout(location = 0) out vec4 colour;
layout(set = 1, binding = 32) uniform texture2D frame;
layout(set = 1, binding = 64) uniform sampler frameSampler;
void main() { colour = texture(sampler2D(frame, frameSampler), coordinate); }
)";

}  // namespace

SceneFrameScaler::SceneFrameScaler(std::shared_ptr<platform::gpu::Device> device) : device_(std::move(device)) {}

std::shared_ptr<platform::gpu::Texture> SceneFrameScaler::frameTexture(std::uint32_t width, std::uint32_t height) {
    if (frame_ && frame_->width() == width && frame_->height() == height) return frame_;
    // Lets go of the old texture before the new one is made, so this object never holds two. If
    // making it fails, frame_ stays null and the next call tries again.
    frame_.reset();
    auto descriptor =
        platform::gpu::TextureDescriptor::texture2D(platform::gpu::PixelFormat::bgra8Unorm, width, height, false);
    descriptor.usage = platform::gpu::TextureUsage::renderTarget | platform::gpu::TextureUsage::shaderRead;
    descriptor.storageMode = platform::gpu::StorageMode::private_;
    frame_ = device_->makeTexture(descriptor);
    return frame_;
}

void SceneFrameScaler::prepare(platform::gpu::PixelFormat format) {
    // A pipeline is tied to the pixel format of its colour attachment, so a target of another
    // format needs a new one.
    if (pipeline_ && pipeline_->colorPixelFormat() == format) return;
    const auto library = device_->makeLibrary(scalerSource);
    platform::gpu::RenderPipelineDescriptor descriptor;
    descriptor.label = "scaled frame";
    descriptor.vertexFunction = library->makeFunction("scaled_frame_vertex");
    descriptor.fragmentFunction = library->makeFunction("scaled_frame_fragment");
    descriptor.colorAttachment.pixelFormat = format;
    pipeline_ = device_->makeRenderPipelineState(descriptor);
    platform::gpu::SamplerDescriptor sampling;
    sampling.minFilter = platform::gpu::SamplerMinMagFilter::linear;
    sampling.magFilter = platform::gpu::SamplerMinMagFilter::linear;
    sampler_ = device_->makeSamplerState(sampling);
    if (!pipeline_ || !sampler_) throw platform::gpu::ValidationError("the device refused the frame scaler");
}

void SceneFrameScaler::encode(const std::shared_ptr<platform::gpu::Texture>& frame,
                              const std::shared_ptr<platform::gpu::Texture>& target,
                              platform::gpu::CommandBuffer& buffer) {
    prepare(target->pixelFormat());
    platform::gpu::RenderPassDescriptor pass;
    pass.colorAttachment.texture = target;
    // The old contents need no loading, because the triangle covers the whole target.
    pass.colorAttachment.loadAction = platform::gpu::LoadAction::dontCare;
    auto encoder = buffer.makeRenderCommandEncoder(pass);
    if (!encoder) return;
    encoder->setRenderPipelineState(pipeline_);
    encoder->setFragmentTexture(frame, 0);
    encoder->setFragmentSamplerState(sampler_, 0);
    // No vertex buffer is bound: the shader derives the corners from the indices 0, 1 and 2,
    // giving (-1, 1), (3, 1) and (-1, -3). The parts past the target are clipped, and inside it
    // the coordinates run from 0 to 1.
    encoder->drawPrimitives(platform::gpu::PrimitiveType::triangle, 0, 3);
    encoder->endEncoding();
}

}  // namespace vorlith
