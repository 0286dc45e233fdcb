#version 450
layout(location = 0) in vec3 v_Color;
layout(location = 0) out vec4 o_Color;
void main() {
    vec3 c = v_Color;
    bool same = (c.r == c.g) != (c.b > 0.5);
    o_Color = vec4(same ? c : c.bgr, 0.0);
}
