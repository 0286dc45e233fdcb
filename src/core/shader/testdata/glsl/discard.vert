#version 450
layout(location = 0) in vec4 a_Position;
layout(location = 0) out vec2 v_Uv;
void main() {
    v_Uv = a_Position.xy * 0.5 + 0.5;
    gl_Position = a_Position;
}
