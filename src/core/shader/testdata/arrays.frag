varying float v_Value[2];

void main() {
    float sum = 0.0;
    int i = 0;
    do {
        sum += v_Value[i];
        i++;
    } while (i < 2);
    gl_FragColor = vec4(sum, sum, sum, 1.0);
}
