#pragma once

#include "platform/gpu/BlendMode.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlith {

// The six ways a scene draw is blended into its target, in declaration order.
enum class WESceneBlend : std::uint8_t { opaque, overwrite, translucent, additive, over, sceneTranslucent };

std::string_view toString(WESceneBlend blend);

// A material's "blending" text: "translucent" and "additive" in any case, anything else
// (or none) opaque. The draw builder picks the other modes for its own passes.
WESceneBlend sceneBlend(std::optional<std::string_view> material);

// Colour attachment 0 of a scene pipeline drawing in `blend` into `format`. Blend operations
// stay addition. `opaque` leaves alpha unwritten; `sceneTranslucent` differs from
// `translucent` only in alpha (factors one and one-minus-source-alpha), so an opaque target
// stays opaque.
platform::gpu::ColorAttachmentDescriptor colorAttachment(WESceneBlend blend, platform::gpu::PixelFormat format);

}  // namespace vorlith
