// Metal types and functions as plain C++ for clang, so that translated Metal programs can
// be compiled (and run) on the CPU by the tests. Vectors are clang ext_vector types;
// matrices, Boolean vectors, textures and samplers are small classes. No C library
// header is included: its macros (NAN, assert, ...) would hit shader names.
#pragma once

namespace metal {

typedef unsigned int uint;
typedef unsigned short ushort;
typedef unsigned char uchar;

// Metal's half; stored in 2 bytes, computed in float.
struct half {
    __fp16 value;
    half() : value(0) {}
    // Converting to half rounds to 11 significant bits, so 2049 is stored as 2048. The implicit
    // conversions both ways let half and float mix in one expression.
    half(float v) : value(static_cast<__fp16>(v)) {}
    operator float() const { return static_cast<float>(value); }
};

// Names a vector by its lane count, which the matrices and textures need; vec<float, 3> is the
// same type as float3.
template<typename T, int N> using vec = T __attribute__((ext_vector_type(N)));

// Written out because no standard header is included. enable_if<false> has no `type`, so an
// overload that asks for it drops out of the call instead of failing to compile.
template<bool B, typename T = void> struct enable_if {};
template<typename T> struct enable_if<true, T> { typedef T type; };
template<typename T> struct is_integral { static const bool value = false; };
template<> struct is_integral<int> { static const bool value = true; };
template<> struct is_integral<uint> { static const bool value = true; };
template<> struct is_integral<short> { static const bool value = true; };
template<> struct is_integral<ushort> { static const bool value = true; };
template<> struct is_integral<bool> { static const bool value = true; };
template<> struct is_integral<long> { static const bool value = true; };
// Decides which plain values may spread over a vector in the component-wise functions below; a
// type that isn't listed, such as short, is not accepted there.
template<typename T> struct is_scalar { static const bool value = false; };
template<> struct is_scalar<int> { static const bool value = true; };
template<> struct is_scalar<uint> { static const bool value = true; };
template<> struct is_scalar<bool> { static const bool value = true; };
template<> struct is_scalar<float> { static const bool value = true; };
template<> struct is_scalar<half> { static const bool value = true; };
template<> struct is_scalar<double> { static const bool value = true; };

// Shape of a scalar or vector type.
template<typename T> struct we_vt { typedef T scalar; static const int n = 1; static const bool vector = false; static const bool floating = false; };
// The general template says floating = false, so the floating scalars need entries of their own.
// They must come before WE_VEC, whose vectors copy the flag from their scalar type.
template<> struct we_vt<float> { typedef float scalar; static const int n = 1; static const bool vector = false; static const bool floating = true; };
template<> struct we_vt<__fp16> { typedef __fp16 scalar; static const int n = 1; static const bool vector = false; static const bool floating = true; };
template<> struct we_vt<half> { typedef half scalar; static const int n = 1; static const bool vector = false; static const bool floating = true; };

// Boolean vectors: comparisons of ext vectors give -1/0 masks, which these read as true/false.
template<int N> struct we_boolv {
    bool v[N];
    we_boolv() { for (int i = 0; i < N; ++i) v[i] = false; }
    we_boolv(bool b) { for (int i = 0; i < N; ++i) v[i] = b; }
    // Takes a type that we_vt knows as a vector; the defaulted parameter keeps scalars out, which
    // go to the bool constructor. The first N lanes are read, so the mask needs at least that
    // many.
    template<typename M> we_boolv(M mask, typename enable_if<we_vt<M>::vector, int>::type = 0) { for (int i = 0; i < N; ++i) v[i] = mask[i] != 0; }
    bool& operator[](int i) { return v[i]; }
    bool operator[](int i) const { return v[i]; }
};

// Declares the vectors of 2, 3 and 4 lanes of S and their shapes. Half vectors are built on __fp16
// and not on the half class, because ext_vector_type accepts only built-in element types.
#define WE_VEC(S, NAME)                                                                                        \
    typedef S NAME##2 __attribute__((ext_vector_type(2)));                                                     \
    typedef S NAME##3 __attribute__((ext_vector_type(3)));                                                     \
    typedef S NAME##4 __attribute__((ext_vector_type(4)));                                                     \
    template<> struct we_vt<NAME##2> { typedef S scalar; static const int n = 2; static const bool vector = true; static const bool floating = we_vt<S>::floating; }; \
    template<> struct we_vt<NAME##3> { typedef S scalar; static const int n = 3; static const bool vector = true; static const bool floating = we_vt<S>::floating; }; \
    template<> struct we_vt<NAME##4> { typedef S scalar; static const int n = 4; static const bool vector = true; static const bool floating = we_vt<S>::floating; };
WE_VEC(float, float)
WE_VEC(int, int)
WE_VEC(uint, uint)
WE_VEC(short, short)
WE_VEC(__fp16, half)
#undef WE_VEC
typedef we_boolv<2> bool2;
typedef we_boolv<3> bool3;
typedef we_boolv<4> bool4;
// Lets Boolean vectors count as vectors in _we_make, `all` and `any`.
template<int N> struct we_vt<we_boolv<N>> { typedef bool scalar; static const int n = N; static const bool vector = true; static const bool floating = false; };

// Vector constructors: the test pre-pass turns "float3(a, b)" into "_we_make<float3>(a, b)",
// which converts and flattens its arguments like Metal's constructors.
template<int I> struct we_int_c {};
// The tag picks the overload at compile time: 0 appends a scalar, 1 appends each lane of a vector.
// Indexing is therefore not compiled for a scalar. `i` ends up just past the last value written.
template<typename S, typename A> void we_put(S* out, int& i, const A& a, we_int_c<0>) { out[i++] = static_cast<S>(a); }
template<typename S, typename A> void we_put(S* out, int& i, const A& a, we_int_c<1>) {
    for (int k = 0; k < we_vt<A>::n; ++k) out[i++] = static_cast<S>(a[k]);
}
// Ends the recursion once no arguments are left.
template<typename S> void we_fill(S*, int&) {}
// Works from left to right, so a float2 of 1, 2 followed by 3 leaves 1, 2, 3 in `out` and `i` at
// 3.
template<typename S, typename A, typename... R> void we_fill(S* out, int& i, const A& a, const R&... rest) {
    we_put(out, i, a, we_int_c<we_vt<A>::vector ? 1 : 0>());
    we_fill(out, i, rest...);
}
// A single value spreads over the lanes, so float3(2) is 2, 2, 2. Otherwise the values fill the
// lanes in order and any surplus is dropped: float3 of a float4 keeps its first three. Two or more
// values must be enough for the lanes, since unfilled parts are not initialized.
template<typename T, typename... A> T _we_make(const A&... args) {
    typedef typename we_vt<T>::scalar S;
    // Room for 32 scalars, that is eight vectors of four lanes, which is the limit for one
    // constructor call.
    S parts[16 + 16];
    int count = 0;
    we_fill(parts, count, args...);
    T result;
    for (int i = 0; i < we_vt<T>::n; ++i) result[i] = count == 1 ? parts[0] : parts[i];
    return result;
}

// Stored as C columns of R lanes each, so m[c] is a column and m[c][r] is the element in its row
// r.
template<typename T, int C, int R> struct matrix {
    vec<T, R> columns[C];
    matrix() { for (int c = 0; c < C; ++c) columns[c] = T(0); }
    // The test on R matters for shapes that aren't square: with four columns of three rows, the
    // last column has no diagonal element and stays zero.
    explicit matrix(T diagonal) {
        for (int c = 0; c < C; ++c) { columns[c] = T(0); if (c < R) columns[c][c] = diagonal; }
    }
    template<typename... A> matrix(vec<T, R> first, A... rest) {
        vec<T, R> all[] = {first, rest...};
        // With too few columns the loop below would read past the end of `all`.
        static_assert(sizeof...(A) + 1 == C, "a matrix takes one vector per column");
        for (int c = 0; c < C; ++c) columns[c] = all[c];
    }
    vec<T, R>& operator[](int c) { return columns[c]; }
    const vec<T, R>& operator[](int c) const { return columns[c]; }
    // Adds up the columns, each weighted by its lane of v. Columns (1, 2) and (3, 4) times (10, 1)
    // give (13, 24).
    friend vec<T, R> operator*(const matrix& m, vec<T, C> v) {
        vec<T, R> r = T(0);
        for (int c = 0; c < C; ++c) r += m.columns[c] * v[c];
        return r;
    }
    // Here v is a row, and each result lane is its dot product with one column. With the same
    // columns, (10, 1) gives (12, 34), so the order of the operands matters.
    friend vec<T, C> operator*(vec<T, R> v, const matrix& m) {
        vec<T, C> r;
        for (int c = 0; c < C; ++c) { T s = 0; for (int k = 0; k < R; ++k) s += v[k] * m.columns[c][k]; r[c] = s; }
        return r;
    }
    // Takes each column of b through a, so the product applied to a vector applies b first. The
    // columns of b need as many rows as a has columns.
    template<int K> friend matrix<T, K, R> operator*(const matrix& a, const matrix<T, K, C>& b) {
        matrix<T, K, R> r;
        for (int k = 0; k < K; ++k) r.columns[k] = a * b.columns[k];
        return r;
    }
    friend matrix operator*(const matrix& m, T s) { matrix r = m; for (int c = 0; c < C; ++c) r.columns[c] *= s; return r; }
    friend matrix operator*(T s, const matrix& m) { return m * s; }
    friend matrix operator+(const matrix& a, const matrix& b) { matrix r = a; for (int c = 0; c < C; ++c) r.columns[c] += b.columns[c]; return r; }
    friend matrix operator-(const matrix& a, const matrix& b) { matrix r = a; for (int c = 0; c < C; ++c) r.columns[c] -= b.columns[c]; return r; }
    friend matrix operator-(const matrix& a) { matrix r = a; for (int c = 0; c < C; ++c) r.columns[c] = -r.columns[c]; return r; }
    matrix& operator*=(T s) { return *this = *this * s; }
    // Multiplies on the right, and b has to be square for the result to keep this matrix's shape.
    matrix& operator*=(const matrix<T, C, C>& b) { return *this = *this * b; }
};
// The first digit is the number of columns and the second the number of rows: float4x3 has four
// columns of three lanes.
#define WE_MAT(S, NAME)                                                                          \
    typedef matrix<S, 2, 2> NAME##2x2; typedef matrix<S, 2, 3> NAME##2x3; typedef matrix<S, 2, 4> NAME##2x4; \
    typedef matrix<S, 3, 2> NAME##3x2; typedef matrix<S, 3, 3> NAME##3x3; typedef matrix<S, 3, 4> NAME##3x4; \
    typedef matrix<S, 4, 2> NAME##4x2; typedef matrix<S, 4, 3> NAME##4x3; typedef matrix<S, 4, 4> NAME##4x4;
WE_MAT(float, float)
WE_MAT(__fp16, half)
#undef WE_MAT

template<typename T, int C, int R> matrix<T, R, C> transpose(const matrix<T, C, R>& m) {
    // The shape turns with the elements, so two columns of three rows become three columns of two.
    matrix<T, R, C> r;
    for (int c = 0; c < C; ++c) for (int k = 0; k < R; ++k) r.columns[k][c] = m.columns[c][k];
    return r;
}
// The first index is the column: columns (1, 2) and (3, 4) give 1 * 4 - 3 * 2 = -2.
template<typename T> T determinant(const matrix<T, 2, 2>& m) { return m[0][0] * m[1][1] - m[1][0] * m[0][1]; }
// Expands along row 0: each column's first element times the 2x2 determinant left without that row
// and column.
template<typename T> T determinant(const matrix<T, 3, 3>& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) - m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
           m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
}
// Expands along row 0 again, with signs + - + -, and leaves the 3x3 determinants to the overload
// above.
template<typename T> T determinant(const matrix<T, 4, 4>& m) {
    T d = 0;
    for (int c = 0; c < 4; ++c) {
        matrix<T, 3, 3> minor;
        // `j` counts the columns kept while `k` passes over `c`: for c = 1, columns 0, 2 and 3
        // land in 0, 1 and 2.
        for (int k = 0, j = 0; k < 4; ++k) {
            if (k == c) continue;
            minor.columns[j++] = vec<T, 3>{m[k][1], m[k][2], m[k][3]};
        }
        d += ((c % 2) ? -1 : 1) * m[c][0] * determinant(minor);
    }
    return d;
}

// Math. Floating functions take float, half and their vectors; integer arguments are
// left to the prelude's overloads, as on Metal.
template<typename V> struct we_fvec { };
// The general template is empty, and that is what shuts out integer vectors: without a `type`, the
// vector overloads made by WE_UNARY drop out of the call.
template<> struct we_fvec<float2> { typedef float2 type; };
template<> struct we_fvec<float3> { typedef float3 type; };
template<> struct we_fvec<float4> { typedef float4 type; };
template<> struct we_fvec<half2> { typedef half2 type; };
template<> struct we_fvec<half3> { typedef half3 type; };
template<> struct we_fvec<half4> { typedef half4 type; };
// `expr` is written once, in terms of a float x. The half form computes in float and rounds back,
// and the vector form calls the float form lane by lane. The float form must stay first, as the
// other two call it.
#define WE_UNARY(name, expr)                                                                          \
    inline float name(float x) { return expr; }                                                       \
    inline half name(half h) { return half(name(float(h))); }                                         \
    template<typename V> typename we_fvec<V>::type name(V v) { V r; for (int i = 0; i < we_vt<V>::n; ++i) r[i] = name(float(v[i])); return r; }
// Compiler builtins serve here, as no maths header is included. At the end of the list, dfdx, dfdy
// and fwidth give zero for finite input, because there is no neighbouring fragment to take a
// difference with.
WE_UNARY(sin, __builtin_sinf(x)) WE_UNARY(cos, __builtin_cosf(x)) WE_UNARY(tan, __builtin_tanf(x))
WE_UNARY(asin, __builtin_asinf(x)) WE_UNARY(acos, __builtin_acosf(x)) WE_UNARY(atan, __builtin_atanf(x))
WE_UNARY(sinh, __builtin_sinhf(x)) WE_UNARY(cosh, __builtin_coshf(x)) WE_UNARY(tanh, __builtin_tanhf(x))
WE_UNARY(exp, __builtin_expf(x)) WE_UNARY(exp2, __builtin_exp2f(x)) WE_UNARY(log, __builtin_logf(x))
WE_UNARY(log2, __builtin_log2f(x)) WE_UNARY(sqrt, __builtin_sqrtf(x)) WE_UNARY(rsqrt, 1.0f / __builtin_sqrtf(x))
WE_UNARY(floor, __builtin_floorf(x)) WE_UNARY(ceil, __builtin_ceilf(x)) WE_UNARY(fract, x - __builtin_floorf(x))
WE_UNARY(round, __builtin_roundf(x)) WE_UNARY(rint, __builtin_rintf(x)) WE_UNARY(trunc, __builtin_truncf(x))
WE_UNARY(saturate, x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x)) WE_UNARY(sign, x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f))
WE_UNARY(dfdx, x * 0.0f) WE_UNARY(dfdy, x * 0.0f) WE_UNARY(fwidth, x * 0.0f)
#undef WE_UNARY
inline float abs(float x) { return x < 0.0f ? -x : x; }
// The lowest int has no positive counterpart, so x must be above it.
inline int abs(int x) { return x < 0 ? -x : x; }
// Bound to we_vt and not to we_fvec, so integer vectors are accepted too.
template<typename V> typename enable_if<we_vt<V>::vector, V>::type abs(V v) { V r; for (int i = 0; i < we_vt<V>::n; ++i) r[i] = v[i] < 0 ? -v[i] : v[i]; return r; }

// Component-wise functions of two and three arguments; scalars spread over vectors.
template<typename V> struct we_elem { typedef typename we_vt<V>::scalar type; };
// Reads lane i of a vector or, in the overload below, gives the same scalar whatever i is,
// converted to the scalar type of V. This is how a scalar spreads over a vector.
template<typename V, typename A> typename we_vt<V>::scalar we_at(const A& a, int i, we_int_c<1>) { return a[i]; }
template<typename V, typename A> typename we_vt<V>::scalar we_at(const A& a, int, we_int_c<0>) { return a; }
// Picks the overload from the declared type of `a`; T is the vector type whose scalar type the
// value is converted to.
#define WE_AT(T, a, i) we_at<T>(a, i, we_int_c<we_vt<decltype(a)>::vector ? 1 : 0>())
// `expr` sees x and y as scalars of one type. The vector form takes a vector or a scalar second,
// and the last form widens a scalar first argument to a vector and calls it, so the result has the
// vector's type. The int and uint forms convert the result back, dropping any fraction: pow(2, -1)
// on ints is 0.
#define WE_BINARY(name, expr)                                                                               \
    inline float name(float x, float y) { return expr; }                                                    \
    inline int name(int x, int y) { return expr; }                                                          \
    inline uint name(uint x, uint y) { return expr; }                                                       \
    template<typename V, typename W> typename enable_if<we_vt<V>::vector && (we_vt<W>::vector || is_scalar<W>::value), V>::type name(V a, W b) { \
        V r; for (int i = 0; i < we_vt<V>::n; ++i) { typename we_vt<V>::scalar x = a[i], y = WE_AT(V, b, i); r[i] = expr; } return r; } \
    template<typename W, typename V> typename enable_if<is_scalar<W>::value && we_vt<V>::vector, V>::type name(W a, V b) { return name(V(a), b); }
WE_BINARY(min, y < x ? y : x)
WE_BINARY(max, x < y ? y : x)
WE_BINARY(pow, __builtin_powf(x, y))
WE_BINARY(step, x <= y ? 1 : 0)
WE_BINARY(fmod, __builtin_fmodf(x, y))
WE_BINARY(atan2, __builtin_atan2f(x, y))
#undef WE_BINARY
inline float clamp(float x, float lo, float hi) { return min(max(x, lo), hi); }
// With `lo` above `hi` the outer min decides, and the result is `hi`.
inline int clamp(int x, int lo, int hi) { return min(max(x, lo), hi); }
// Each limit may be a scalar or a vector, because max and min do the spreading.
template<typename V, typename A, typename B> typename enable_if<we_vt<V>::vector, V>::type clamp(V x, A lo, B hi) { return min(max(x, lo), hi); }
// t is not clamped, so values outside 0…1 extrapolate: mix(2, 4, 1.5) is 5.
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
// The first argument fixes the result type; the other two may each be a scalar. The lanes are
// computed in float and converted back on storing.
template<typename V, typename A, typename B> typename enable_if<we_vt<V>::vector, V>::type mix(V a, A b, B t) {
    V r; for (int i = 0; i < we_vt<V>::n; ++i) { float x = a[i], y = WE_AT(V, b, i), s = WE_AT(V, t, i); r[i] = x + (y - x) * s; } return r;
}
// The edges must differ, or the division is by zero. For edges 0 and 4 and x = 1, t is 0.25 and
// the result 0.0625 * 2.5 = 0.15625.
inline float smoothstep(float e0, float e1, float x) { float t = clamp((x - e0) / (e1 - e0), 0.0f, 1.0f); return t * t * (3.0f - 2.0f * t); }
// The result type comes from x, the last argument, so scalar edges can go with a vector.
template<typename A, typename B, typename V> typename enable_if<we_vt<V>::vector, V>::type smoothstep(A e0, B e1, V x) {
    V r; for (int i = 0; i < we_vt<V>::n; ++i) r[i] = smoothstep(float(WE_AT(V, e0, i)), float(WE_AT(V, e1, i)), float(x[i])); return r;
}
inline float fma(float a, float b, float c) { return a * b + c; }
#undef WE_AT

// The sum is held in the vector's own scalar type. For half vectors that ends at 65504, so a lane
// of 300 already overflows to infinity when squared, and `length` with it.
template<typename V> typename enable_if<we_vt<V>::vector, typename we_vt<V>::scalar>::type dot(V a, V b) {
    typename we_vt<V>::scalar s = 0; for (int i = 0; i < we_vt<V>::n; ++i) s += a[i] * b[i]; return s;
}
// The cast selects the float sqrt, so the result is a float for half and integer vectors as well.
template<typename V> typename enable_if<we_vt<V>::vector, float>::type length(V v) { return sqrt(float(dot(v, v))); }
template<typename V> typename enable_if<we_vt<V>::vector, float>::type distance(V a, V b) { return length(a - b); }
// v must not be zero: 1 / 0 is infinity, and zero times infinity makes the lanes NaN.
template<typename V> typename enable_if<we_vt<V>::vector, V>::type normalize(V v) { return v * (1.0f / length(v)); }
// Right-handed: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1).
inline float3 cross(float3 a, float3 b) { return float3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// n must have length 1. For i = (1, -1) and n = (0, 1) the dot product is -1, and the result is
// (1, 1).
template<typename V> V reflect(V i, V n) { return i - 2.0f * dot(n, i) * n; }
// Both vectors must have length 1. k is the squared cosine of the refracted angle; below zero
// there is total internal reflection, and the result is the zero vector. With eta = 1.5 and a dot
// product of 0, k is 1 - 2.25 = -1.25.
template<typename V> V refract(V i, V n, float eta) {
    float k = 1.0f - eta * eta * (1.0f - dot(n, i) * dot(n, i));
    return k < 0.0f ? V(0.0f) : eta * i - (eta * dot(n, i) + sqrt(k)) * n;
}
// nref alone decides the side, and a dot product of exactly 0 gives -n.
template<typename V> V faceforward(V n, V i, V nref) { return dot(nref, i) < 0.0f ? n : -n; }
// NaN is the one value that differs from itself. Under fast-math options the compiler may assume
// there is none, and then this test and isinf can't be relied on.
inline bool isnan(float x) { return x != x; }
// Infinity minus itself is NaN, while a finite value minus itself is 0.
inline bool isinf(float x) { return !isnan(x) && isnan(x - x); }

// The scalar forms let a shader pass the result of comparing two scalars.
inline bool all(bool b) { return b; }
inline bool any(bool b) { return b; }
// A lane that isn't zero counts as true, so this works on the -1/0 masks of comparisons and on
// Boolean vectors alike.
template<typename V> typename enable_if<we_vt<V>::vector, bool>::type all(V v) { for (int i = 0; i < we_vt<V>::n; ++i) if (!v[i]) return false; return true; }
template<typename V> typename enable_if<we_vt<V>::vector, bool>::type any(V v) { for (int i = 0; i < we_vt<V>::n; ++i) if (v[i]) return true; return false; }

// Fragments discarded on the CPU only set a flag the harness can read.
inline int& we_discarded() { static int flag = 0; return flag; }
// Returns normally, so the rest of the shader still runs and yields a colour.
inline void discard_fragment() { we_discarded() = 1; }

// Textures: CPU texels in RGBA float, nearest sampling, clamped coordinates.
enum class access { sample, read, write, read_write };
// A type of its own, as is `bias`, to keep the sample overloads apart; being explicit, neither is
// made from a bare float.
struct level { float lod; explicit level(float l) : lod(l) {} };
struct bias { float value; explicit bias(float b) : value(b) {} };
// The sample functions below accept a sampler and ignore it, so its settings don't change what
// they return.
struct sampler { int address = 0; };
// Points at texels it doesn't own. They must outlive the texture and number width * height *
// depth, stored row by row within each slice.
struct we_texels {
    const float4* texels = nullptr;
    int width = 0, height = 0, depth = 1;
    float4 at(int x, int y, int z) const {
        // A texture with no image reads as all zeros. The depth isn't tested here, so it must be
        // at least 1.
        if (!texels || width <= 0 || height <= 0) return float4(0.0f);
        x = x < 0 ? 0 : (x >= width ? width - 1 : x);
        y = y < 0 ? 0 : (y >= height ? height - 1 : y);
        z = z < 0 ? 0 : (z >= depth ? depth - 1 : z);
        // In a texture 4 wide and 3 high, x = 1, y = 2, z = 1 is texel (1 * 3 + 2) * 4 + 1 = 21.
        return texels[(z * height + y) * width + x];
    }
    // Scales 0…1 to whole texels: with width 4, u = 0.6 gives texel 2, and u = 1 gives 4, which
    // `at` pulls back to 3.
    float4 sampled(float u, float v, float w) const { return at(int(floor(u * width)), int(floor(v * height)), int(floor(w * depth))); }
};
// The access parameter lets shader declarations compile but changes nothing: sample and read exist
// for each mode.
template<typename T, access A = access::sample> struct texture2d : we_texels {
    vec<T, 4> sample(sampler, float2 uv) const { return sampled(uv.x, uv.y, 0.0f); }
    // There is a single mip level, so the level and the bias are dropped.
    vec<T, 4> sample(sampler s, float2 uv, level) const { return sample(s, uv); }
    vec<T, 4> sample(sampler s, float2 uv, bias) const { return sample(s, uv); }
    // Takes whole texel positions without scaling; those outside the image clamp to its edge, and
    // the second argument is ignored.
    vec<T, 4> read(uint2 p, uint = 0) const { return at(int(p.x), int(p.y), 0); }
    uint get_width(uint = 0) const { return uint(width); }
    uint get_height(uint = 0) const { return uint(height); }
};
// Depth is taken from the first lane of the RGBA texels.
template<typename T, access A = access::sample> struct depth2d : we_texels {
    T sample(sampler, float2 uv) const { return sampled(uv.x, uv.y, 0.0f).x; }
    // The comparison is fixed as less-or-equal and gives just 0 or 1, without filtering: with 0.5
    // stored, a reference of 0.4 gives 1 and 0.6 gives 0.
    T sample_compare(sampler, float2 uv, float reference) const { return reference <= sampled(uv.x, uv.y, 0.0f).x ? 1.0f : 0.0f; }
    uint get_width(uint = 0) const { return uint(width); }
    uint get_height(uint = 0) const { return uint(height); }
};
template<typename T, access A = access::sample> struct texture3d : we_texels {
    // The third coordinate picks the slice without blending: with depth 4, 0.5 reads slice 2.
    vec<T, 4> sample(sampler, float3 p) const { return sampled(p.x, p.y, p.z); }
    vec<T, 4> sample(sampler s, float3 p, level) const { return sample(s, p); }
};
template<typename T, access A = access::sample> struct texturecube : we_texels {
    // Reads one flat image and not six faces: x and y go from -1…1 to 0…1 and z is ignored, so (0,
    // 0, 1) and (0, 0, -1) both read the centre.
    vec<T, 4> sample(sampler, float3 d) const { return sampled(d.x * 0.5f + 0.5f, d.y * 0.5f + 0.5f, 0.0f); }
};

}  // namespace metal
