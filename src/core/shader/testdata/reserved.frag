varying vec2 v_Coord;
void main() {
    float fragment = 2f;
    gl_FragColor = vec4(v_Coord, fragment, 1.0);
}
