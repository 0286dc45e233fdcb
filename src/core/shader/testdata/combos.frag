// [COMBO_OFF] {"material":"ui_glow","combo":"GLOW","type":"options","default":0}
uniform sampler2D g_Texture0; // {"material":"albedo","default":"util/white"}
uniform sampler2D g_Texture1; // {"combo":"MASK","default":"util/white"}
uniform sampler2D g_Mask;
varying vec2 v_TexCoord;

void main() {
    vec4 color = texSample2D(g_Texture0, v_TexCoord);
#if MASK
    color.a *= texSample2D(g_Texture1, v_TexCoord).r;
#endif
#if TEX0FORMAT == 0
    color *= texSample2D(g_Mask, v_TexCoord.yx).g;
#endif
    gl_FragColor = color;
}
