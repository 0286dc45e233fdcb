#pragma once

#include <string_view>

namespace vorlith {

// The GLSL 4.50 text every translated stage starts with after its #version line: the
// dialect's helpers (texture reads, HLSL names, safe integer division, clamped indexes)
// as GLSL functions. The fragment stage adds the helpers that discard.
struct WEGLSLPrelude {
    static std::string_view text();
    static std::string_view fragmentText();
};

}  // namespace vorlith
