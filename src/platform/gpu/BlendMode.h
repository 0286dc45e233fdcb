#pragma once

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/PixelFormat.h"
#include "platform/gpu/RenderPipelineState.h"

#include <optional>

namespace vorlith::platform::gpu {

// The factors of a blending colour attachment; both blend operations stay addition.
struct BlendFactors {
    BlendFactor sourceRGB = BlendFactor::one;
    BlendFactor sourceAlpha = BlendFactor::one;
    BlendFactor destinationRGB = BlendFactor::zero;
    BlendFactor destinationAlpha = BlendFactor::zero;
};

// Colour attachment 0 of a pipeline drawing into `format`: blending with `factors` when
// given, writing the channels of `mask`.
ColorAttachmentDescriptor colorAttachment(PixelFormat format, std::optional<BlendFactors> factors = std::nullopt,
                                          ColorWriteMask mask = ColorWriteMask::all);

// What a pixel becomes when `source` is drawn over `destination` through `attachment`:
// blending as the descriptor says (on linear values), then the write mask.
Color4 applyBlend(const ColorAttachmentDescriptor& attachment, const Color4& source, const Color4& destination);

}  // namespace vorlith::platform::gpu
