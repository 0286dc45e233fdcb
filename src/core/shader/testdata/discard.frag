uniform sampler2D g_Texture0;
uniform float g_Threshold; // {"material":"threshold","default":0.5}
varying vec2 v_Uv;

void main() {
    vec4 color = texture2D(g_Texture0, v_Uv, 0.5);
    clip(color.a - g_Threshold);
    if (color.r < 0.1) discard;
    bool bright = color.rgb == vec3(1.0, 1.0, 1.0);
    gl_FragColor = bright ? color : vec4(0.0);
}
