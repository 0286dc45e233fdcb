varying float v_Shade;
flat varying int v_Index;

void main() {
    ivec3 steps = ivec3(v_Index, v_Index * 2, 3);
    vec3 color = steps * 0.25;
    float m = mod(-1, 3) + v_Index % 3 + float(steps.x) % 2.0;
    switch (v_Index) {
    case 0:
        color.r = 1.0;
        break;
    default:
        color.g = v_Shade;
    }
    gl_FragColor = vec4(color, m);
}
