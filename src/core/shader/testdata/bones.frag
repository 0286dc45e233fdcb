varying vec3 v_Normal;
varying mat3 v_Basis;
out vec3 o_Color;

void main() {
    mat3 inv = inverse(v_Basis);
    o_Color = mul(v_Normal, inv) * 0.5 + 0.5;
}
