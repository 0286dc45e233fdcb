// [COMBO] {"combo":"BLUR","default":1}
uniform sampler2D g_Texture0; // {"combo":"MASK","formatcombo":true}
uniform vec4 g_Color; // {"material":"color"}
#include "common.h"
#define F(a, ...) a + __VA_ARGS__
#if BLUR && TEX0FORMAT
float4 main(in vec2 uv) : SV_Target { return F(1, 2) * g_Color; }
#else
void main() {}
#endif
