/*
 * Holds two fixed blocks of GLSL: helpers usable in either stage, and helpers that discard, which
 * GLSL allows in fragment shaders alone. Translated bodies call these functions by name and
 * argument order, so renaming one or changing its parameters must go together with the code that
 * writes the calls. Nothing is computed at run time; both methods hand out views of constant text.
 */
#include "core/shader/WEGLSLPrelude.h"

namespace vorlith {

// Order matters inside the text, since GLSL needs a function declared before its use: the scalar
// _we_div precedes the vector forms built on it. With n = 4, index 5 becomes 3 and -1 becomes 0;
// the uint form compares before converting, as a huge value cast to int first could turn negative
// and land on 0. _we_fmod truncates, so (-5.5, 2.0) gives -1.5 where GLSL's mod gives 0.5. In the
// texLoad2D that takes uv and r, uv 1.0 with r 256 is held to texel 255.
std::string_view WEGLSLPrelude::text() {
    // One raw literal, so that it reads as the GLSL it is. GLSL has no templates: a helper
    // for every type it takes is stamped out by a macro.
    static constexpr std::string_view prelude = R"WEGLSL(
// ---- Vorlith prelude: the dialect's names on GLSL 4.50 ----
// Indexes are clamped to the bounds of what they index, as robust access does.
int _we_index(int i, int n) { return clamp(i, 0, n - 1); }
int _we_index(uint i, int n) { return i >= uint(n) ? n - 1 : int(i); }

// Integer division and remainder give 0 for a zero divisor and for INT_MIN / -1, in every
// component.
int _we_div(int a, int b) { return (b == 0 || (b == -1 && a == (-2147483647 - 1))) ? 0 : a / b; }
int _we_mod(int a, int b) { return (b == 0 || b == -1) ? 0 : a % b; }
uint _we_div(uint a, uint b) { return b == 0u ? 0u : a / b; }
uint _we_mod(uint a, uint b) { return b == 0u ? 0u : a % b; }
#define WE_DIV_VEC(T, S, N) \
    T _we_div(T a, T b) { T r; for (int i = 0; i < N; i++) r[i] = _we_div(a[i], b[i]); return r; } \
    T _we_mod(T a, T b) { T r; for (int i = 0; i < N; i++) r[i] = _we_mod(a[i], b[i]); return r; }
WE_DIV_VEC(ivec2, int, 2) WE_DIV_VEC(ivec3, int, 3) WE_DIV_VEC(ivec4, int, 4)
WE_DIV_VEC(uvec2, uint, 2) WE_DIV_VEC(uvec3, uint, 3) WE_DIV_VEC(uvec4, uint, 4)
#undef WE_DIV_VEC
#define WE_DIV_TO(T) \
    T _we_div_to(inout T t, T v) { t = _we_div(t, v); return t; } \
    T _we_mod_to(inout T t, T v) { t = _we_mod(t, v); return t; }
WE_DIV_TO(int) WE_DIV_TO(ivec2) WE_DIV_TO(ivec3) WE_DIV_TO(ivec4)
WE_DIV_TO(uint) WE_DIV_TO(uvec2) WE_DIV_TO(uvec3) WE_DIV_TO(uvec4)
#undef WE_DIV_TO

// HLSL's helpers, for floats and float vectors.
#define WE_REAL(T) \
    T _we_saturate(T x) { return clamp(x, 0.0, 1.0); } \
    T _we_fmod(T a, T b) { return a - b * trunc(a / b); } \
    T _we_rcp(T x) { return 1.0 / x; } \
    T _we_mad(T a, T b, T c) { return a * b + c; }
WE_REAL(float) WE_REAL(vec2) WE_REAL(vec3) WE_REAL(vec4)
#undef WE_REAL

// Texture reads. A shader's sampler is the texture and the sampler state of its slot,
// passed as the two and combined where a built-in reads them (Vulkan's GLSL combines them
// nowhere else).
vec4 texSample2D(texture2D t, sampler s, vec2 uv) { return texture(sampler2D(t, s), uv); }
vec4 texSample2DLod(texture2D t, sampler s, vec2 uv, float lod) { return textureLod(sampler2D(t, s), uv, lod); }
vec4 texSample2DBackBuffer(texture2D t, sampler s, vec2 uv) { return texture(sampler2D(t, s), uv); }
vec4 texSample2DBackBuffer(texture2D t, sampler s, vec2 uv, vec2 resolution) { return texture(sampler2D(t, s), uv); }
vec4 texSample2DCompare(texture2D t, samplerShadow s, vec2 uv, float reference) {
    return vec4(texture(sampler2DShadow(t, s), vec3(uv, reference)));
}
vec4 texSample3D(texture3D t, sampler s, vec3 uvw) { return texture(sampler3D(t, s), uvw); }
vec4 texSample3DLod(texture3D t, sampler s, vec3 uvw, float lod) { return textureLod(sampler3D(t, s), uvw, lod); }
vec4 texSampleCube(textureCube t, sampler s, vec3 v) { return texture(samplerCube(t, s), v); }
// A texel outside the texture reads as zero, as on the software device.
vec4 texLoad2D(texture2D t, sampler s, ivec2 p, int lod) {
    int levels = textureQueryLevels(sampler2D(t, s));
    ivec2 size = textureSize(sampler2D(t, s), clamp(lod, 0, max(levels - 1, 0)));
    bool inside = all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, size)) && lod >= 0 && lod < levels;
    return inside ? texelFetch(sampler2D(t, s), p, lod) : vec4(0.0);
}
vec4 texLoad2D(texture2D t, sampler s, ivec2 p) { return texLoad2D(t, s, p, 0); }
vec4 texLoad2D(texture2D t, sampler s, vec2 uv, vec2 r) {
    return texLoad2D(t, s, ivec2(clamp(uv * r, vec2(0.0), r - 1.0)), 0);
}
vec4 _we_texelFetch(texture2D t, sampler s, ivec2 p, int lod) { return texLoad2D(t, s, p, lod); }
)WEGLSL";
    // The view refers to a string literal, so it stays valid for the whole run and needs no owner.
    return prelude;
}

// One negative component is enough to discard: vec2(0.5, -0.1) does, vec2(0.5, 0.0) does not. The
// literal opens without a line break, unlike the one above, and that one ends with a line break,
// so the two can be joined directly.
std::string_view WEGLSLPrelude::fragmentText() {
    static constexpr std::string_view prelude = R"WEGLSL(void _we_clip(float x) { if (x < 0.0) discard; }
void _we_clip(vec2 x) { if (any(lessThan(x, vec2(0.0)))) discard; }
void _we_clip(vec3 x) { if (any(lessThan(x, vec3(0.0)))) discard; }
void _we_clip(vec4 x) { if (any(lessThan(x, vec4(0.0)))) discard; }
)WEGLSL";
    return prelude;
}

}  // namespace vorlith
