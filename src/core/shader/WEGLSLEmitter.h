#pragma once

#include "core/shader/WEMSLEmitter.h"

#include <string>

namespace vorlith {

// Writes the GLSL 4.50 library of a translated pair for a Vulkan device, from the same
// parsed and typed program the Metal text comes from, with the same clamped indexes and
// safe integer division. Used once, after WEMSLEmitter::emit has laid out the interface.
//
// What the Vulkan device reads (it is built against exactly this):
// - Library text: the first line is `#pragma vorlith library glsl450`; then one or more
//   entries, each starting with a line `#pragma vorlith entry vertex NAME` or
//   `#pragma vorlith entry fragment NAME` followed by a complete GLSL 4.50 shader
//   (`#version 450` as its first line, `void main()`), up to the next entry line. NAME is
//   the entry function's name in the Metal text (we_vertex, we_fragment), so pipelines name
//   the same functions.
// - Resources keep Metal's argument indexes: descriptor set 0 is the vertex stage, set 1
//   the fragment stage. Buffer index n is `layout(std430, set = S, binding = n) readonly
//   buffer`, whose members carry `layout(offset = N)` equal to their Metal offsets (float3
//   16-byte aligned, float3x3 three 16-byte columns, ...), so the bytes written for the
//   Metal layout are read unchanged. Texture index n is binding 32 + n (`texture2D`,
//   `texture3D`, `textureCube` as the type says); sampler index n is binding 64 + n
//   (`sampler`, `samplerShadow` for depth textures), combined where used, `sampler2D(t, s)`.
// - Vertex attributes: `layout(location = k)` is the Metal attribute index. The fragment
//   colour output is location 0, Metal's colour 0. Vertex-to-fragment varyings take
//   locations in the declaration order of the Metal stage-in structure's user members
//   (WEVaryings after its position: one location per member).
// - Clip space: shaders write the same position as the Metal program; the device flips y
//   with a negative-height viewport and handles the winding. Fragment coordinates are
//   gl_FragCoord, upper-left origin as in Metal.
class WEGLSLEmitter {
public:
    static constexpr std::int64_t textureBindingBase = 32;
    static constexpr std::int64_t samplerBindingBase = 64;

    // `interface` has emitted its Metal program.
    explicit WEGLSLEmitter(const WEMSLEmitter& interface) : interface_(interface) {}

    [[nodiscard]] std::string emit() const;

private:
    std::string stage(const WEParsedStage& stage) const;
    std::string declarations(const WEParsedStage& stage, const WETypeContext& context, std::string& prologue) const;
    std::string function(const WEParsedStage::Function& fn, const WEParsedStage& stage,
                         const WETypeContext& context) const;
    std::string signature(const WEParsedStage::Function& fn, const WEParsedStage& stage) const;
    static std::string convert(const std::string& expression, const WEShaderType& from, const WEShaderType& to);

    const WEMSLEmitter& interface_;
};

}  // namespace vorlith
