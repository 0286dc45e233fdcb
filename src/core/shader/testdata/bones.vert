#include "common.h"
uniform mat4x3 g_Bones[4];
attribute vec3 a_Position;
attribute vec4 a_BlendWeights;
attribute uvec4 a_BlendIndices;
varying vec3 v_Normal;
varying mat3 v_Basis;

void main() {
    mat4x3 skin = g_Bones[a_BlendIndices.x] * a_BlendWeights.x + g_Bones[a_BlendIndices.y] * a_BlendWeights.y;
    vec3 position = mul(vec4(a_Position, 1.0), skin);
    mat3 basis = CAST3X3(g_ModelViewProjectionMatrix);
    v_Basis = basis;
    v_Normal = normalize(mul(position, basis));
    gl_Position = mul(vec4(position, 1.0), g_ModelViewProjectionMatrix);
}
