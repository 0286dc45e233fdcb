#include "common.h"

// [COMBO] {"material":"ui_editor_properties_blur","combo":"BLUR","type":"options","default":1}
uniform sampler2D g_Texture0; // {"material":"framebuffer","label":"ui_editor_properties_framebuffer","hidden":true}
uniform float g_Alpha; // {"material":"alpha","default":1}
uniform vec3 g_Tint;
uniform bool g_Invert;
varying vec2 v_TexCoord;

void main() {
    vec4 color = texSample2D(g_Texture0, v_TexCoord);
#if BLUR
    color.rgb = mix(color.rgb, g_Tint, 0.5 + 0.5 * wave(g_Time));
#endif
    if (g_Invert) color.rgb = 1.0 - color.rgb;
    if (color.a < 0.01) discard;
    gl_FragColor = vec4(color.rgb, color.a * g_Alpha);
}
