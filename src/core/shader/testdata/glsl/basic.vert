#version 450
layout(set = 0, binding = 0) uniform Uniforms {
    mat4 g_ModelViewProjectionMatrix;
    float g_Time;
    float g_Alpha;
    vec3 g_Tint;
    uint g_Invert;
};
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec2 a_TexCoord;
layout(location = 0) out vec2 v_TexCoord;

void main() {
    gl_Position = g_ModelViewProjectionMatrix * vec4(a_Position, 1.0);
    v_TexCoord = a_TexCoord;
}
