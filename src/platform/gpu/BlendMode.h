#pragma once

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/PixelFormat.h"
#include "platform/gpu/RenderPipelineState.h"

#include <string_view>

namespace vorlith::platform::gpu {

// The six ways scene draws are blended into their target, in the scenes' declaration order.
enum class BlendMode : std::uint8_t { opaque, overwrite, translucent, additive, over, sceneTranslucent };

std::string_view toString(BlendMode mode);

// Colour attachment 0 of a pipeline drawing in `mode` into `format`. Blend operations stay
// addition. `opaque` leaves alpha unwritten; `sceneTranslucent` differs from `translucent`
// only in alpha (factors one and one-minus-source-alpha), so an opaque target stays opaque.
ColorAttachmentDescriptor colorAttachment(BlendMode mode, PixelFormat format);

// What a pixel becomes when `source` is drawn over `destination` through `attachment`:
// blending as the descriptor says (on linear values), then the write mask.
Color4 applyBlend(const ColorAttachmentDescriptor& attachment, const Color4& source, const Color4& destination);

}  // namespace vorlith::platform::gpu
