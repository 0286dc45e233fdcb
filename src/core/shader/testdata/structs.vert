struct Light {
    vec3 color;
    float radius[2];
};
uniform vec3 g_LightColor;
attribute vec3 a_Position;
varying vec3 v_Light;

Light makeLight(float r) {
    Light light = Light(g_LightColor, {r, r * 2.0});
    return light;
}

void shade(out vec3 result, Light light) {
    result = light.color * light.radius[1];
}

void main() {
    Light light = makeLight(2.0);
    vec4 temp = vec4(0.0, 0.0, 0.0, 1.0);
    shade(temp.xyz, light);
    v_Light = temp.xyz;
    gl_Position = vec4(a_Position, 1.0);
}
