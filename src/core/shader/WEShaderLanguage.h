#pragma once

namespace vorlith {

// The language a translation writes: Metal (the default, what the software device and
// macOS run) or GLSL 4.50 for a Vulkan device.
enum class WEShaderLanguage { metal, glsl450 };

}  // namespace vorlith
