#pragma once

#include "platform/gpu/BlendMode.h"

#include <optional>
#include <string_view>

namespace vorlith {

// The six ways a scene draw is blended into its target.
using WESceneBlend = platform::gpu::BlendMode;

// A material's "blending" text: "translucent" and "additive" in any case, anything else
// (or none) opaque. The draw builder picks the other modes for its own passes.
WESceneBlend sceneBlend(std::optional<std::string_view> material);

}  // namespace vorlith
