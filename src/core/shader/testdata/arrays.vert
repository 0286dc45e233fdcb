const int COUNT = 4;
uniform vec4 g_Points[COUNT * 2];
uniform float g_Weights[COUNT];
attribute vec2 a_Position;
varying float v_Value[2];

float total(float values[4]) {
    float sum = 0.0;
    for (int i = 0; i < 4; i++) sum += values[i];
    return sum;
}

void normalizeAll(inout float values[4]) {
    float sum = total(values);
    for (int i = 0; i < 4; ++i) values[i] /= sum;
}

void main() {
    float weights[4] = {g_Weights[0], g_Weights[1], g_Weights[2], g_Weights[3]};
    normalizeAll(weights);
    float values[] = {1.0, 2.0};
    v_Value[0] = weights[0] * values[0];
    v_Value[1] = weights[1] * float(values.length());
    gl_Position = vec4(a_Position + g_Points[7].xy, 0.0, 1.0);
}
