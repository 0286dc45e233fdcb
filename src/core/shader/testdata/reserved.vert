uniform float device;
uniform vec2 thread[2];
attribute vec3 a_Position;
varying vec2 v_Coord;
float level = 1.0;

vec2 vertex(vec2 constant) {
    return constant * device;
}

void main() {
    float kernel = level;
    v_Coord = vertex(thread[1]) * kernel;
    gl_Position = vec4(a_Position + texSample2D(g_Texture0, v_Coord).xyz, 1.0);
}
uniform sampler2D g_Texture0;
