#include "scene/WESceneEngine.h"

namespace vorlith {

// The last pass of every frame: the scene target, plus the glow when bloom drew one,
// turned to linear light when the drawable wants it. A full-screen triangle needs no
// vertex buffer.
const std::string& WESceneEngine::presentShaderSource() {
    static const std::string source = R"(#include <metal_stdlib>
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
    return source;
}

}  // namespace vorlith
