/*
 * Supplies the fixed Metal source that lets shader code keep its GLSL and HLSL spellings, plus a
 * set of function names that a shader may define again. The text is in dependency order: type
 * names, the sampler records, the texture reads that take such a record, the index and division
 * guards, the math helpers and finally the marker line. Metal needs a name declared before it is
 * used, so moving a helper above something it relies on can stop the text from compiling. Both
 * functions hand out constant static data, so they need no call order. Nothing derives the name
 * set from the text, so the two are kept in step by hand.
 */
#include "core/shader/WEMSLPrelude.h"

namespace vorlith {

// The scalar _we_div_same and _we_mod_same overloads must stay above the vector templates. Those
// call them on one component at a time, and for built-in types such a call inside a template sees
// just the overloads declared before it. _we_div first converts both operands to the type of a /
// b: 7 and 2 give 3, 7 and 0 give 0, 7 and 2.0f give 3.5. _we_div_to casts back to the target's
// type, so an int 7 divided by 2.0f stores 3. With a length of 4, _we_index turns 9 into 3 and -2
// into 0.
std::string_view WEMSLPrelude::text() {
    // One raw literal, so that it reads as the Metal it is. Everything that touches a
    // texture type is a template: Metal then instantiates only the textures a shader uses.
    static constexpr std::string_view prelude = R"WEMSL(#include <metal_stdlib>
using namespace metal;

// ---- Vorlith prelude: GLSL/HLSL names on Metal ----
typedef float2 vec2; typedef float3 vec3; typedef float4 vec4;
typedef int2 ivec2; typedef int3 ivec3; typedef int4 ivec4;
typedef uint2 uvec2; typedef uint3 uvec3; typedef uint4 uvec4;
typedef bool2 bvec2; typedef bool3 bvec3; typedef bool4 bvec4;
typedef float2x2 mat2; typedef float3x3 mat3; typedef float4x4 mat4;
typedef float2x2 mat2x2; typedef float2x3 mat2x3; typedef float2x4 mat2x4;
typedef float3x2 mat3x2; typedef float3x3 mat3x3; typedef float3x4 mat3x4;
typedef float4x2 mat4x2; typedef float4x3 mat4x3; typedef float4x4 mat4x4;
typedef uint dword;

// A shader's sampler is one value: the texture and the sampler state bound at its slot.
template<typename T> struct we_sampler { T t; sampler s; };
typedef we_sampler<texture2d<float>> we_sampler2D;
typedef we_sampler<depth2d<float>> we_sampler2DComparison;
typedef we_sampler<texture3d<float>> we_sampler3D;
typedef we_sampler<texturecube<float>> we_samplerCube;
typedef we_sampler2D sampler2D; typedef we_sampler2D sampler2DBackBuffer;
typedef we_sampler2DComparison sampler2DComparison; typedef we_sampler2DComparison sampler2DShadow;
typedef we_sampler3D sampler3D; typedef we_samplerCube samplerCube;

// Texture reads, templated on the sampler record.
template<typename S> float4 texSample2D(S x, float2 uv) { return x.t.sample(x.s, uv); }
template<typename S> float4 texSample2DLod(S x, float2 uv, float lod) { return x.t.sample(x.s, uv, level(lod)); }
template<typename S> float4 texSample2DBackBuffer(S x, float2 uv) { return x.t.sample(x.s, uv); }
template<typename S> float4 texSample2DBackBuffer(S x, float2 uv, float2 resolution) { return x.t.sample(x.s, uv); }
template<typename S> float4 texSample2DCompare(S x, float2 uv, float reference) { return float4(x.t.sample_compare(x.s, uv, reference)); }
template<typename S> float4 texSample3D(S x, float3 uvw) { return x.t.sample(x.s, uvw); }
template<typename S> float4 texSample3DLod(S x, float3 uvw, float lod) { return x.t.sample(x.s, uvw, level(lod)); }
template<typename S> float4 texSampleCube(S x, float3 v) { return x.t.sample(x.s, v); }
template<typename S> float4 texLoad2D(S x, int2 p) { return x.t.read(uint2(p)); }
template<typename S> float4 texLoad2D(S x, int2 p, int lod) { return x.t.read(uint2(p), uint(lod)); }
template<typename S> float4 texLoad2D(S x, float2 uv, float2 r) { return x.t.read(uint2(clamp(uv * r, float2(0), r - 1.0f))); }
template<typename S> float4 texture2D(S x, float2 uv) { return x.t.sample(x.s, uv); }
template<typename S> float4 texture2D(S x, float2 uv, float b) { return x.t.sample(x.s, uv, bias(b)); }
template<typename S> float4 texture(S x, float2 uv) { return x.t.sample(x.s, uv); }
template<typename S> float4 texture(S x, float2 uv, float b) { return x.t.sample(x.s, uv, bias(b)); }
template<typename S> float4 texture2DLod(S x, float2 uv, float lod) { return x.t.sample(x.s, uv, level(lod)); }
template<typename S> float4 textureLod(S x, float2 uv, float lod) { return x.t.sample(x.s, uv, level(lod)); }
template<typename S> float4 texelFetch(S x, int2 p, int lod) { return x.t.read(uint2(p), uint(lod)); }
template<typename S> int2 textureSize(S x, int lod) { return int2(int(x.t.get_width(uint(lod))), int(x.t.get_height(uint(lod)))); }

// Indexes are clamped to the bounds of what they index, as robust access does on a GPU.
inline int _we_index(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }
inline int _we_index(uint i, int n) { return i >= uint(n) ? n - 1 : int(i); }
// Integer division and remainder give 0 for a zero divisor and for INT_MIN / -1, in every
// component; floating operands divide as they are.
inline int _we_div_same(int a, int b) { return b == 0 || (b == -1 && a == -2147483647 - 1) ? 0 : a / b; }
inline int _we_mod_same(int a, int b) { return b == 0 || b == -1 ? 0 : a % b; }
inline uint _we_div_same(uint a, uint b) { return b == 0u ? 0u : a / b; }
inline uint _we_mod_same(uint a, uint b) { return b == 0u ? 0u : a % b; }
template<typename T> T _we_div_same(T a, T b) { return a / b; }
template<typename T> T _we_mod_same(T a, T b) { return a % b; }
template<typename T, int N> vec<T, N> _we_div_same(vec<T, N> a, vec<T, N> b) {
    vec<T, N> r; for (int i = 0; i < N; i++) r[i] = _we_div_same(T(a[i]), T(b[i])); return r;
}
template<typename T, int N> vec<T, N> _we_mod_same(vec<T, N> a, vec<T, N> b) {
    vec<T, N> r; for (int i = 0; i < N; i++) r[i] = _we_mod_same(T(a[i]), T(b[i])); return r;
}
template<typename A, typename B> auto _we_div(A a, B b) -> decltype(a / b) { typedef decltype(a / b) R; return _we_div_same(R(a), R(b)); }
template<typename A, typename B> auto _we_mod(A a, B b) -> decltype(a % b) { typedef decltype(a % b) R; return _we_mod_same(R(a), R(b)); }
template<typename T, typename U> T _we_div_to(thread T& t, U v) { t = T(_we_div(t, v)); return t; }
template<typename T, typename U> T _we_mod_to(thread T& t, U v) { t = T(_we_mod(t, v)); return t; }

// GLSL and HLSL helpers. mul is HLSL's row-vector product on Metal's column-major matrices.
template<typename A, typename B> auto mul(A a, B b) -> decltype(b * a) { return b * a; }
template<typename T, int N> T mul(vec<T, N> a, vec<T, N> b) { return dot(a, b); }
template<typename T> T frac(T x) { return fract(x); }
template<typename A, typename B, typename C> auto lerp(A a, B b, C t) -> decltype(mix(a, b, t)) { return mix(a, b, t); }
// GLSL's mod takes the sign of y (Metal's fmod that of x); integer arguments count as floats.
template<typename T> struct we_real { typedef T type; };
template<> struct we_real<int> { typedef float type; };
template<> struct we_real<uint> { typedef float type; };
template<typename A, typename B> auto mod(A x, B y) -> decltype(typename we_real<A>::type(x) - typename we_real<B>::type(y)) {
    typename we_real<A>::type a = x; typename we_real<B>::type b = y;
    return a - b * floor(a / b);
}
template<typename A, typename B> auto atan(A y, B x) -> decltype(atan2(y, x)) { return atan2(y, x); }
template<typename T> T inversesqrt(T x) { return rsqrt(x); }
template<typename T> T dFdx(T x) { return dfdx(x); }
template<typename T> T dFdy(T x) { return dfdy(x); }
template<typename T> T ddx(T x) { return dfdx(x); }
template<typename T> T ddy(T x) { return dfdy(x); }
template<typename T> T radians(T x) { return x * 0.017453292519943295f; }
template<typename T> T degrees(T x) { return x * 57.29577951308232f; }
template<typename T> T rcp(T x) { return 1.0f / x; }
template<typename A, typename B, typename C> auto mad(A a, B b, C c) -> decltype(a * b + c) { return a * b + c; }
template<typename A, typename B> auto lessThan(A a, B b) -> decltype(a < b) { return a < b; }
template<typename A, typename B> auto lessThanEqual(A a, B b) -> decltype(a <= b) { return a <= b; }
template<typename A, typename B> auto greaterThan(A a, B b) -> decltype(a > b) { return a > b; }
template<typename A, typename B> auto greaterThanEqual(A a, B b) -> decltype(a >= b) { return a >= b; }
template<typename A, typename B> auto equal(A a, B b) -> decltype(a == b) { return a == b; }
template<typename A, typename B> auto notEqual(A a, B b) -> decltype(a != b) { return a != b; }
inline void clip(float x) { if (x < 0.0f) discard_fragment(); }
template<typename T> void clip(T x) { if (any(x < 0.0f)) discard_fragment(); }
inline float length(float x) { return abs(x); }
inline float normalize(float x) { return sign(x); }
inline float distance(float a, float b) { return abs(a - b); }
inline float dot(float a, float b) { return a * b; }

// HLSL converts integer arguments of floating functions; Metal finds such calls ambiguous.
template<typename T> struct we_int { enum { value = is_integral<T>::value && is_scalar<T>::value }; };
template<typename T> struct we_num { enum { value = is_scalar<T>::value }; };
#define WE_F1(f) template<typename A, typename enable_if<we_int<A>::value, int>::type = 0> float f(A a) { return f(float(a)); }
WE_F1(sin) WE_F1(cos) WE_F1(tan) WE_F1(asin) WE_F1(acos) WE_F1(atan) WE_F1(sinh) WE_F1(cosh) WE_F1(tanh) WE_F1(exp) WE_F1(exp2)
WE_F1(log) WE_F1(log2) WE_F1(sqrt) WE_F1(rsqrt) WE_F1(floor) WE_F1(ceil) WE_F1(fract) WE_F1(round) WE_F1(rint) WE_F1(trunc) WE_F1(saturate)
#undef WE_F1
#define WE_F2(f) template<typename A, typename B, typename enable_if<we_num<A>::value && we_num<B>::value && (we_int<A>::value != we_int<B>::value), int>::type = 0> float f(A a, B b) { return f(float(a), float(b)); }
WE_F2(min) WE_F2(max) WE_F2(pow) WE_F2(step) WE_F2(atan2) WE_F2(fmod)
#undef WE_F2
#define WE_F3(f) template<typename A, typename B, typename C, typename enable_if<we_num<A>::value && we_num<B>::value && we_num<C>::value && (we_int<A>::value || we_int<B>::value || we_int<C>::value) && !(we_int<A>::value && we_int<B>::value && we_int<C>::value), int>::type = 0> float f(A a, B b, C c) { return f(float(a), float(b), float(c)); }
WE_F3(clamp) WE_F3(mix) WE_F3(smoothstep)
#undef WE_F3

// Wallpaper Engine's cast macros as functions. The result type is a template parameter,
// so declaring them instantiates no matrix type.
template<typename T> float CASTF(T x) { return float(x); }
template<typename T> int CASTI(T x) { return int(x); }
template<typename T> uint CASTU(T x) { return uint(x); }
template<typename T> float2 CAST2(T x) { return float2(x); }
template<typename T> float3 CAST3(T x) { return float3(x); }
template<typename T> float4 CAST4(T x) { return float4(x); }
template<typename M, typename R = float2x2> R CAST2X2(M m) { return R(m[0].xy, m[1].xy); }
template<typename M, typename R = float3x3> R CAST3X3(M m) { return R(m[0].xyz, m[1].xyz, m[2].xyz); }
template<typename M, typename R = float4x4> R CAST4X4(M m) { return R(m); }

// GLSL inverse(), which Metal lacks.
template<typename T> matrix<T, 2, 2> inverse(matrix<T, 2, 2> m) {
    return matrix<T, 2, 2>(vec<T, 2>(m[1][1], -m[0][1]), vec<T, 2>(-m[1][0], m[0][0])) * (T(1) / determinant(m));
}
template<typename T> matrix<T, 3, 3> inverse(matrix<T, 3, 3> m) {
    vec<T, 3> a = m[0], b = m[1], c = m[2];
    vec<T, 3> r0 = cross(b, c), r1 = cross(c, a), r2 = cross(a, b);
    return transpose(matrix<T, 3, 3>(r0, r1, r2)) * (T(1) / dot(a, r0));
}
template<typename T> matrix<T, 4, 4> inverse(matrix<T, 4, 4> m) {
    T s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1], s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
    T s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3], s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
    T s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3], s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
    T t0 = m[2][0] * m[3][1] - m[3][0] * m[2][1], t1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
    T t2 = m[2][0] * m[3][3] - m[3][0] * m[2][3], t3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
    T t4 = m[2][1] * m[3][3] - m[3][1] * m[2][3], t5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
    T d = T(1) / (s0 * t5 - s1 * t4 + s2 * t3 + s3 * t2 - s4 * t1 + s5 * t0);
    return matrix<T, 4, 4>(
        vec<T, 4>(m[1][1] * t5 - m[1][2] * t4 + m[1][3] * t3, -m[0][1] * t5 + m[0][2] * t4 - m[0][3] * t3,
                  m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3, -m[2][1] * s5 + m[2][2] * s4 - m[2][3] * s3) * d,
        vec<T, 4>(-m[1][0] * t5 + m[1][2] * t2 - m[1][3] * t1, m[0][0] * t5 - m[0][2] * t2 + m[0][3] * t1,
                  -m[3][0] * s5 + m[3][2] * s2 - m[3][3] * s1, m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1) * d,
        vec<T, 4>(m[1][0] * t4 - m[1][1] * t2 + m[1][3] * t0, -m[0][0] * t4 + m[0][1] * t2 - m[0][3] * t0,
                  m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0, -m[2][0] * s4 + m[2][1] * s2 - m[2][3] * s0) * d,
        vec<T, 4>(-m[1][0] * t3 + m[1][1] * t1 - m[1][2] * t0, m[0][0] * t3 - m[0][1] * t1 + m[0][2] * t0,
                  -m[3][0] * s3 + m[3][1] * s1 - m[3][2] * s0, m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0) * d);
}

// ---- interface ----
)WEMSL";
    // The view points into static storage, so it stays valid for the whole run and nothing is
    // copied. The marker line is typed out in the literal and again in interfaceMarker, so both
    // must change together. Among the helpers, mod(-1.0, 3.0) is -1 - 3 * floor(-1 / 3) = 2, where
    // fmod gives -1. The texLoad2D that takes a size clamps to the last texel: uv 1.0 on a width
    // of 512 reads 511. WE_F2 applies when exactly one argument is an integer: max(1, 2.5f)
    // becomes max(1.0f, 2.5f), while max(1, 2) keeps Metal's integer overload.
    return prelude;
}

// Forwarding matters because of name hiding: inside a structure, a member function called saturate
// hides the free functions of that name, whatever their parameters, so a call meant for the
// built-in one would no longer find it. The set mixes Metal's own functions, such as cross and
// reflect, with helpers from the text above, such as lerp and texSample2D. A helper added to the
// text is not forwardable until its name is added here too; texSample3D, texelFetch and the CAST
// functions, for example, are in the text but not in the set.
const std::set<std::string, std::less<>>& WEMSLPrelude::forwardableFunctions() {
    // Built once, on the first call, and the language makes that initialization safe when several
    // threads arrive together. The transparent comparator std::less<> lets a lookup take a
    // std::string_view without first building a std::string. The set sorts its entries itself, so
    // their order here has no effect, and a name listed twice is simply kept once. Matching is
    // exact and case-sensitive, which is why dFdx and ddx are separate entries even though both
    // helpers end in the same Metal call.
    static const std::set<std::string, std::less<>> names{"abs",
                                                          "acos",
                                                          "all",
                                                          "any",
                                                          "asin",
                                                          "atan",
                                                          "atan2",
                                                          "ceil",
                                                          "clamp",
                                                          "clip",
                                                          "cos",
                                                          "cosh",
                                                          "cross",
                                                          "ddx",
                                                          "ddy",
                                                          "degrees",
                                                          "determinant",
                                                          "dFdx",
                                                          "dFdy",
                                                          "distance",
                                                          "dot",
                                                          "exp",
                                                          "exp2",
                                                          "faceforward",
                                                          "floor",
                                                          "fmod",
                                                          "frac",
                                                          "fract",
                                                          "fwidth",
                                                          "inverse",
                                                          "inversesqrt",
                                                          "isinf",
                                                          "isnan",
                                                          "length",
                                                          "lerp",
                                                          "log",
                                                          "log2",
                                                          "mad",
                                                          "max",
                                                          "min",
                                                          "mix",
                                                          "mod",
                                                          "mul",
                                                          "normalize",
                                                          "pow",
                                                          "radians",
                                                          "rcp",
                                                          "reflect",
                                                          "refract",
                                                          "rint",
                                                          "round",
                                                          "rsqrt",
                                                          "saturate",
                                                          "sign",
                                                          "sin",
                                                          "sinh",
                                                          "smoothstep",
                                                          "sqrt",
                                                          "step",
                                                          "tan",
                                                          "tanh",
                                                          "transpose",
                                                          "trunc",
                                                          "texSample2D",
                                                          "texSample2DLod",
                                                          "lessThan",
                                                          "lessThanEqual",
                                                          "greaterThan",
                                                          "greaterThanEqual",
                                                          "equal",
                                                          "notEqual",
                                                          "texture2D",
                                                          "texture",
                                                          "textureLod",
                                                          "texture2DLod"};
    // Returns a reference to the one shared set. It is const and lives until the program ends, so
    // a caller may keep the reference but cannot add names for a single shader.
    return names;
}

}  // namespace vorlith
