#version 450
layout(location = 0) in vec3 a_Position;
layout(location = 0) out vec4 v_Color;
void main() {
    vec3 accum = vec3(0.0);
    for (int i = 0; i < 3; ++i) {
        if (i == 1) continue;
        accum += vec3(i, i, i) * 0.5;
    }
    int n = 0;
    while (n < 4 && accum.x < 10.0) { n++; accum.x += 1.0; }
    v_Color = vec4(accum, 1.0);
    gl_Position = vec4(a_Position, 1.0);
}
