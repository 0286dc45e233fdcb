#version 450
layout(set = 0, binding = 0) uniform Uniforms {
    mat4 g_ModelViewProjectionMatrix;
    float g_Time;
    float g_Alpha;
    vec3 g_Tint;
    uint g_Invert;
};
layout(set = 0, binding = 1) uniform sampler2D g_Texture0;
layout(location = 0) in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;

float wave(float x) { return sin(x * 6.2831853); }

void main() {
    vec4 color = texture(g_Texture0, v_TexCoord);
    color.rgb = mix(color.rgb, g_Tint, 0.5 + 0.5 * wave(g_Time));
    if (g_Invert != 0u) color.rgb = 1.0 - color.rgb;
    if (color.a < 0.01) discard;
    o_Color = vec4(color.rgb, color.a * g_Alpha);
}
