/*
 * Supplies the shader source for the engine's final pass, once in Metal and once in GLSL, and
 * picks one by the device's shader language. Both define present_vertex and present_fragment and
 * read the scene, the glow and one word of flags, where bit 2 adds the glow and bit 1 converts to
 * linear light. A change to one text has to be made in the other as well, or devices will show
 * different pictures.
 */
#include "scene/engine/WESceneEngineCore.h"

namespace vorlith {

// The last pass of every frame: the scene target, plus the glow when bloom drew one,
// turned to linear light when the drawable wants it. A full-screen triangle needs no
// vertex buffer. Both forms give the same pixels: the GLSL form filters the glow itself
// (bilinear, clamped to the edge) so that it needs no sampler binding.
const std::string& WESceneEngineCore::presentShaderSource(platform::gpu::ShaderLanguage language) {
    // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), a triangle that covers the whole
    // target. The scene is read at the target's own pixel position without scaling, so both need
    // the same size. The glow is added and saturated before the linear conversion; swapping the
    // two steps would change the colours.
    static const std::string metal = R"(#include <metal_stdlib>
using namespace metal;

struct PresentVertex {
    float4 position [[position]];
};

vertex PresentVertex present_vertex(uint vid [[vertex_id]]) {
    float2 p = float2(float((vid << 1) & 2u), float(vid & 2u));
    PresentVertex out;
    out.position = float4(p * 2.0 - 1.0, 0.0, 1.0);
    return out;
}

static float linearFromSRGB(float c) {
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

fragment float4 present_fragment(PresentVertex in [[stage_in]],
                                 texture2d<float> scene [[texture(0)]],
                                 texture2d<float> glow [[texture(1)]],
                                 constant uint& flags [[buffer(0)]]) {
    uint2 pixel = uint2(in.position.xy);
    float3 c = scene.read(pixel).rgb;
    if ((flags & 2u) != 0u) {
        constexpr sampler linearClamp(filter::linear, address::clamp_to_edge);
        float2 uv = in.position.xy / float2(float(scene.get_width()), float(scene.get_height()));
        c = saturate(c + glow.sample(linearClamp, uv).rgb);
    }
    if ((flags & 1u) != 0u) {
        c = float3(linearFromSRGB(c.r), linearFromSRGB(c.g), linearFromSRGB(c.b));
    }
    return float4(c, 1.0);
}
)";
    // In glowAt, subtracting 0.5 puts texel centres on whole numbers. For a glow 2 texels wide, u
    // = 0.375 gives 0.25, a mix of three quarters texel 0 and one quarter texel 1. At u = 0.125
    // the result is -0.25, and both neighbours clamp to texel 0.
    static const std::string glsl = R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex present_vertex
#version 450
void main() {
    uint vid = uint(gl_VertexIndex);
    vec2 p = vec2(float((vid << 1) & 2u), float(vid & 2u));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
#pragma vorlith entry fragment present_fragment
#version 450
#extension GL_EXT_samplerless_texture_functions : require
layout(set = 1, binding = 32) uniform texture2D scene;
layout(set = 1, binding = 33) uniform texture2D glow;
layout(set = 1, binding = 0, std430) readonly buffer PresentFlags { uint flags; };
layout(location = 0) out vec4 result;

float linearFromSRGB(float c) {
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

vec3 glowAt(vec2 uv) {
    ivec2 size = textureSize(glow, 0);
    vec2 t = uv * vec2(size) - 0.5;
    vec2 base = floor(t);
    vec2 f = t - base;
    ivec2 last = size - 1;
    ivec2 a = clamp(ivec2(base), ivec2(0), last);
    ivec2 b = clamp(ivec2(base) + 1, ivec2(0), last);
    vec3 top = mix(texelFetch(glow, ivec2(a.x, a.y), 0).rgb, texelFetch(glow, ivec2(b.x, a.y), 0).rgb, f.x);
    vec3 bottom = mix(texelFetch(glow, ivec2(a.x, b.y), 0).rgb, texelFetch(glow, ivec2(b.x, b.y), 0).rgb, f.x);
    return mix(top, bottom, f.y);
}

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec3 c = texelFetch(scene, pixel, 0).rgb;
    if ((flags & 2u) != 0u) {
        vec2 uv = gl_FragCoord.xy / vec2(textureSize(scene, 0));
        c = clamp(c + glowAt(uv), 0.0, 1.0);
    }
    if ((flags & 1u) != 0u) {
        c = vec3(linearFromSRGB(c.r), linearFromSRGB(c.g), linearFromSRGB(c.b));
    }
    result = vec4(c, 1.0);
}
)";
    return language == platform::gpu::ShaderLanguage::glsl450 ? glsl : metal;
}

}  // namespace vorlith
