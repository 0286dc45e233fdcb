attribute vec2 a_Position;
attribute half2 a_Offset;
varying vec4 v_Uv;
void main() {
    v_Uv = vec4(a_Position * 0.5 + 0.5, a_Offset);
    gl_Position = vec4(a_Position, 0.0, 1.0);
}
