varying vec3 v_Color;
out vec3 o_Color;
void main() {
    vec3 c = v_Color;
    bool same = c.r == c.g ^^ c.b > 0.5;
    o_Color = same ? c : c.bgr;
}
