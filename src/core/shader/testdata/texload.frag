uniform sampler2D g_Texture0;
uniform sampler2DComparison g_Texture2;
uniform vec2 g_Resolution;
varying vec2 v_Uv;
void main() {
    vec4 texel = texLoad2D(g_Texture0, v_Uv, g_Resolution);
    vec4 fetched = texelFetch(g_Texture0, ivec2(1, 2), 0);
    float shadow = texSample2DCompare(g_Texture2, v_Uv, 0.5).r;
    ivec2 size = textureSize(g_Texture0, 0);
    gl_FragColor = texel * shadow + fetched * float(size.x) * 0.0;
}
