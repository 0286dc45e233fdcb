varying vec3 v_Light;
void main() {
    gl_FragColor = vec4(v_Light, 1.0);
}
