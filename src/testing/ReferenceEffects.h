#pragma once

// Small effects written twice, in Metal for the software device and in GLSL ES for Mesa's
// llvmpipe, so the two renderers can be compared pixel for pixel (tests) and for speed
// (benchmarks). Header-only, so that benchmarks can use it too.

#include "platform/gpu/BlendMode.h"
#include "platform/gpu/Device.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::testing {

struct ReferenceEffect {
    const char* name;
    // Entry functions effect_vertex and effect_fragment; parameters at fragment buffer 0.
    const char* metalFragment;
    // The body of a GLSL ES 3.00 fragment shader with v_uv, u_image and u_params[4].
    const char* glslFragment;
    std::array<float, 16> parameters;
    bool repeat = false;
};

inline const char* referenceMetalPrelude = R"(#include <metal_stdlib>
using namespace metal;
struct EffectVertex { float2 position [[attribute(0)]]; float2 uv [[attribute(1)]]; };
struct EffectOut { float4 position [[position]]; float2 uv; };
struct Params { float4 values[4]; };
vertex EffectOut effect_vertex(EffectVertex in [[stage_in]]) {
    EffectOut out;
    out.position = float4(in.position, 0.0, 1.0);
    out.uv = in.uv;
    return out;
}
)";

inline const char* referenceGlslVertex = R"(#version 300 es
in vec2 a_position;
in vec2 a_uv;
out vec2 v_uv;
void main() { v_uv = a_uv; gl_Position = vec4(a_position, 0.0, 1.0); }
)";

inline const char* referenceGlslPrelude = R"(#version 300 es
precision highp float;
precision highp int;
in vec2 v_uv;
out vec4 o_colour;
uniform sampler2D u_image;
uniform vec4 u_params[4];
)";

inline const std::vector<ReferenceEffect>& referenceEffects() {
    static const std::vector<ReferenceEffect> effects{
        {"blur",
         R"(fragment float4 effect_fragment(EffectOut in [[stage_in]], texture2d<float> image [[texture(0)]],
                                sampler smp [[sampler(0)]], constant Params& params [[buffer(0)]]) {
    const float weights[9] = {0.05, 0.09, 0.12, 0.15, 0.18, 0.15, 0.12, 0.09, 0.05};
    float4 sum = float4(0.0);
    for (int i = 0; i < 9; i++) sum += image.sample(smp, in.uv + float2(float(i - 4) * params.values[0].x, 0.0)) * weights[i];
    return sum;
})",
         R"(void main() {
    float weights[9] = float[9](0.05, 0.09, 0.12, 0.15, 0.18, 0.15, 0.12, 0.09, 0.05);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 9; i++) sum += texture(u_image, v_uv + vec2(float(i - 4) * u_params[0].x, 0.0)) * weights[i];
    o_colour = sum;
})",
         {1.0f / 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"tint",
         R"(fragment float4 effect_fragment(EffectOut in [[stage_in]], texture2d<float> image [[texture(0)]],
                                sampler smp [[sampler(0)]], constant Params& params [[buffer(0)]]) {
    float4 c = image.sample(smp, in.uv);
    return float4(mix(c.rgb, c.rgb * params.values[0].rgb, params.values[0].w), c.a);
})",
         R"(void main() {
    vec4 c = texture(u_image, v_uv);
    o_colour = vec4(mix(c.rgb, c.rgb * u_params[0].rgb, u_params[0].w), c.a);
})",
         {1.0f, 0.5f, 0.25f, 0.75f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"water ripple",
         R"(fragment float4 effect_fragment(EffectOut in [[stage_in]], texture2d<float> image [[texture(0)]],
                                sampler smp [[sampler(0)]], constant Params& params [[buffer(0)]]) {
    float2 d = in.uv - 0.5;
    float r = max(length(d), 0.0001);
    float2 uv = in.uv + d / r * sin(r * 40.0 - params.values[0].x) * 0.01;
    return image.sample(smp, uv);
})",
         R"(void main() {
    vec2 d = v_uv - 0.5;
    float r = max(length(d), 0.0001);
    vec2 uv = v_uv + d / r * sin(r * 40.0 - u_params[0].x) * 0.01;
    o_colour = texture(u_image, uv);
})",
         {1.3f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         true},
        {"spectrum bars",
         R"(fragment float4 effect_fragment(EffectOut in [[stage_in]], texture2d<float> image [[texture(0)]],
                                sampler smp [[sampler(0)]], constant Params& params [[buffer(0)]]) {
    int bar = int(floor(in.uv.x * 16.0));
    float height = params.values[bar / 4][bar % 4];
    float level = 1.0 - in.uv.y;
    float3 colour = mix(float3(0.1, 0.2, 0.9), float3(0.9, 0.2, 0.1), level);
    return level < height ? float4(colour, 1.0) : float4(0.05, 0.05, 0.08, 1.0);
})",
         R"(void main() {
    int bar = int(floor(v_uv.x * 16.0));
    float height = u_params[bar / 4][bar % 4];
    float level = 1.0 - v_uv.y;
    vec3 colour = mix(vec3(0.1, 0.2, 0.9), vec3(0.9, 0.2, 0.1), level);
    o_colour = level < height ? vec4(colour, 1.0) : vec4(0.05, 0.05, 0.08, 1.0);
})",
         {0.25f, 0.5f, 0.75f, 1.0f, 0.125f, 0.375f, 0.625f, 0.875f, 0.0f, 0.0625f, 0.9375f, 0.5f, 0.3125f, 0.6875f,
          0.1875f, 0.8125f}},
    };
    return effects;
}

// An effect's GLSL ES body as a library of the Vulkan device (GLSL 4.50 in the library form
// Device::makeLibrary describes): the same names, bound as that device binds them.
inline std::string referenceVulkanLibrary(const char* glslFragment) {
    return std::string(R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex effect_vertex
#version 450
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 0) out vec2 v_uv;
void main() { v_uv = a_uv; gl_Position = vec4(a_position, 0.0, 1.0); }
#pragma vorlith entry fragment effect_fragment
#version 450
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_colour;
layout(set = 1, binding = 32) uniform texture2D u_texture;
layout(set = 1, binding = 64) uniform sampler u_sampler;
#define u_image sampler2D(u_texture, u_sampler)
layout(set = 1, binding = 0, std430) readonly buffer Params { vec4 u_params[4]; };
)") + glslFragment +
           "\n";
}

// A quad over the whole target as (x, y, u, v) vertices of a triangle strip, uv (0, 0)
// at the top left.
inline const std::vector<float> referenceQuad{-1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, -1, 1, 1};

inline std::shared_ptr<platform::gpu::Buffer> makeReferenceQuad(platform::gpu::Device& device) {
    std::vector<std::uint8_t> bytes(referenceQuad.size() * sizeof(float));
    std::memcpy(bytes.data(), referenceQuad.data(), bytes.size());
    return device.makeBuffer(bytes);
}

// The pipeline of an effect's fragment function (after referenceMetalPrelude, or its GLSL
// body on a device taking GLSL), reading the quad's vertices, blending with `blending`
// when given.
inline std::shared_ptr<platform::gpu::RenderPipelineState> makeReferencePipeline(
    platform::gpu::Device& device, const char* fragment, const char* label,
    std::optional<platform::gpu::BlendFactors> blending, platform::gpu::PixelFormat format,
    const char* glslFragment = nullptr) {
    using namespace platform::gpu;
    const auto library = device.shaderLanguage() == ShaderLanguage::glsl450
                             ? device.makeLibrary(referenceVulkanLibrary(glslFragment ? glslFragment : ""))
                             : device.makeLibrary(std::string(referenceMetalPrelude) + fragment);
    RenderPipelineDescriptor descriptor;
    descriptor.label = label;
    descriptor.vertexFunction = library->makeFunction("effect_vertex");
    descriptor.fragmentFunction = library->makeFunction("effect_fragment");
    VertexDescriptor vertices;
    vertices.attributes[0] = {VertexFormat::float2, 0, 0};
    vertices.attributes[1] = {VertexFormat::float2, 8, 0};
    vertices.layouts[0] = {16};
    descriptor.vertexDescriptor = vertices;
    descriptor.colorAttachment = colorAttachment(format, blending);
    return device.makeRenderPipelineState(descriptor);
}

// A smooth, colourful RGBA image with some structure, the effects' input.
inline std::vector<std::uint8_t> referenceImage(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 160 + 40);
            p[3] = 255;
        }
    }
    return rgba;
}

}  // namespace vorlith::testing
