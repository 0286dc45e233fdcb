#require LightingV1
uniform vec3 g_EyePosition;
varying vec3 v_WorldPos;
varying vec3 v_Normal;
void main() {
    vec3 view = normalize(g_EyePosition - v_WorldPos);
    vec3 light = PerformLighting_V1(v_WorldPos, vec3(1.0, 1.0, 1.0), normalize(v_Normal), view, vec3(1.0, 1.0, 1.0), vec3(0.04, 0.04, 0.04), 0.5, 0.0);
    gl_FragColor = vec4(saturate(light) + frac(v_WorldPos) * 0.0, 1.0);
}
