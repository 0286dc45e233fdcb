#pragma once

#include <set>
#include <string>
#include <string_view>

namespace vorlith {

// The fixed Metal text in front of every translated program: GLSL and HLSL type names,
// the sampler record, Wallpaper Engine's texture functions and the helpers Metal lacks.
struct WEMSLPrelude {
    static constexpr std::string_view interfaceMarker = "// ---- interface ----";

    // Ends with the interface marker line.
    static std::string_view text();

    // Free functions a shader may also define itself: its stage structure forwards them.
    static const std::set<std::string, std::less<>>& forwardableFunctions();
};

}  // namespace vorlith
