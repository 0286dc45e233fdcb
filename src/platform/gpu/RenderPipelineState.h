#pragma once

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/PixelFormat.h"
#include "platform/gpu/Resource.h"
#include "platform/gpu/VertexDescriptor.h"

#include <memory>
#include <optional>
#include <string>

namespace vorlith::platform::gpu {

// Colour attachment 0 of a pipeline. Defaults are Metal's: no blending, addition, source
// factors one, destination factors zero, every channel written.
struct ColorAttachmentDescriptor {
    PixelFormat pixelFormat = PixelFormat::invalid;
    bool blendingEnabled = false;
    BlendOperation rgbBlendOperation = BlendOperation::add;
    BlendOperation alphaBlendOperation = BlendOperation::add;
    BlendFactor sourceRGBBlendFactor = BlendFactor::one;
    BlendFactor sourceAlphaBlendFactor = BlendFactor::one;
    BlendFactor destinationRGBBlendFactor = BlendFactor::zero;
    BlendFactor destinationAlphaBlendFactor = BlendFactor::zero;
    ColorWriteMask writeMask = ColorWriteMask::all;
    bool operator==(const ColorAttachmentDescriptor&) const = default;
};

// This device has one colour attachment and no depth, which is all the scenes use.
struct RenderPipelineDescriptor {
    std::string label;
    std::shared_ptr<Function> vertexFunction;
    std::shared_ptr<Function> fragmentFunction;
    std::optional<VertexDescriptor> vertexDescriptor;
    ColorAttachmentDescriptor colorAttachment;
};

// What a device made of a pipeline descriptor (layouts, compiled pipelines).
class PipelineCode {
public:
    virtual ~PipelineCode() = default;
};

// A pipeline the device accepted. It keeps its descriptor (and through it the functions and
// their library) beside what the device made of it.
class RenderPipelineState final : public Resource {
public:
    RenderPipelineState(std::shared_ptr<DeviceCore> core, RenderPipelineDescriptor descriptor,
                        std::shared_ptr<const PipelineCode> code = nullptr);

    const RenderPipelineDescriptor& descriptor() const { return descriptor_; }
    PixelFormat colorPixelFormat() const { return descriptor_.colorAttachment.pixelFormat; }
    // What the device made of it; none on a device that needs nothing.
    const std::shared_ptr<const PipelineCode>& code() const { return code_; }

private:
    RenderPipelineDescriptor descriptor_;
    std::shared_ptr<const PipelineCode> code_;
};

}  // namespace vorlith::platform::gpu
