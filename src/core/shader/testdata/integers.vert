attribute vec3 a_Position;
attribute int a_Index;
varying float v_Shade;
flat varying int v_Index;

void main() {
    v_Shade = sin(a_Index) + max(1, 2.5) + pow(2, 3) + clamp(a_Index, 0, 7);
    v_Index = max(a_Index, 2);
    gl_Position = vec4(a_Position, 1.0);
}
