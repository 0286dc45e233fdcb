attribute vec4 a_Position;
varying vec2 v_Uv;
void main() {
    v_Uv = a_Position.xy * 0.5 + 0.5;
    gl_Position = a_Position;
}
