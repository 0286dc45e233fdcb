#include "common.h"
attribute vec3 a_Position;
attribute vec3 a_Normal;
varying vec3 v_WorldPos;
varying vec3 v_Normal;
void main() {
    v_WorldPos = a_Position;
    v_Normal = a_Normal;
    gl_Position = mul(vec4(a_Position, 1.0), g_ModelViewProjectionMatrix);
}
