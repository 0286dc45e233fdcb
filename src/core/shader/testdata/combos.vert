// [COMBO] {"material":"ui_mode","combo":"MODE","type":"options","default":2}
uniform mat4 g_ModelViewProjectionMatrix;
attribute vec3 a_Position;
attribute vec2 a_TexCoord;
varying vec4 v_TexCoord;

void main() {
    gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix);
#if MODE == 2
    v_TexCoord = vec4(a_TexCoord, a_TexCoord * 2.0);
#else
    v_TexCoord = a_TexCoord.xyxy;
#endif
}
