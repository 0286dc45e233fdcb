#version 450
layout(set = 0, binding = 0) uniform Uniforms { float g_Threshold; };
layout(set = 0, binding = 1) uniform sampler2D g_Texture0;
layout(location = 0) in vec2 v_Uv;
layout(location = 0) out vec4 o_Color;
void main() {
    vec4 color = texture(g_Texture0, v_Uv, 0.5);
    if (color.a - g_Threshold < 0.0) discard;
    if (color.r < 0.1) discard;
    bool bright = all(equal(color.rgb, vec3(1.0, 1.0, 1.0)));
    o_Color = bright ? color : vec4(0.0);
}
