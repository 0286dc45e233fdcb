// The software device's side of a compiled program: what the wrappers it generates for a
// library's entry functions call. Vertex fetch through the vertex descriptor, stage-in
// interpolation, the rasteriser's inner loop, blending and the render target's formats.
// Built into each program object, so the fragment function inlines into the loop.
#pragma once

#include "metal_stdlib"

namespace vorlith_rt {

using namespace metal;

#define VORLITH_EXPORT extern "C" __attribute__((visibility("default")))
#define VORLITH_HOT __attribute__((always_inline, no_instrument_function)) inline

// Arms the thread's stop for one call of a wrapper; the wrapper returns the status a stop
// left. __builtin_setjmp must sit in the wrapper's own frame, hence a macro.
#define VORLITH_GUARD(draw)                                                                      \
    vorlith_rt::state.armed = 1;                                                                 \
    vorlith_rt::state.cancelled = (draw)->cancelled;                                             \
    if ((draw)->alarm && __atomic_load_n(&vorlith_rt::alarm, __ATOMIC_RELAXED) != (draw)->alarm) \
        __atomic_store_n(&vorlith_rt::alarm, (draw)->alarm, __ATOMIC_RELAXED);                   \
    vorlith_rt::state.depth = 0;                                                                 \
    vorlith_rt::state.status = 0;                                                                \
    if (__builtin_setjmp(vorlith_rt::state.jump) != 0) {                                         \
        vorlith_rt::state.armed = 0;                                                             \
        return vorlith_rt::state.status;                                                         \
    }

#define VORLITH_DONE()           \
    vorlith_rt::state.armed = 0; \
    return vorlith_abi::ok;

// A buffer argument read through a reference: refused when the bound bytes are too few.
template <typename T>
const T* boundBuffer(const vorlith_abi::Stage& stage, int index) {
    const vorlith_abi::Buffer& b = stage.buffers[index];
    if (!b.bytes || b.length < sizeof(T)) stop(vorlith_abi::bufferTooShort);
    return reinterpret_cast<const T*>(b.bytes);
}

inline const vorlith_abi::Texture* boundTexture(const vorlith_abi::Stage& stage, int index) {
    return &stage.textures[index];
}
inline sampler boundSampler(const vorlith_abi::Stage& stage, int index) { return sampler(stage.samplers[index]); }

// ---- vertex fetch ----

struct Fetched {
    float f[4];
    int i[4];
};

inline Fetched fetchAttribute(const vorlith_abi::Draw* d, int index, unsigned vertexId, unsigned instanceId) {
    Fetched r = {{0, 0, 0, 1}, {0, 0, 0, 1}};
    const vorlith_abi::Attribute& a = d->attributes[index];
    if (a.format == 0) return r;
    const vorlith_abi::Layout& layout = d->layouts[a.bufferIndex];
    const vorlith_abi::Buffer& buffer = d->vertexStage.buffers[a.bufferIndex];
    unsigned long long element = 0;
    if (layout.stepFunction == 1) element = vertexId;
    if (layout.stepFunction == 2) element = instanceId / (layout.stepRate ? layout.stepRate : 1);
    int count = 0, size = 4, kind = 0;  // kind: 0 float, 1 half, 2 int, 3 uint
    switch (a.format) {
        case 28:
        case 29:
        case 30:
        case 31: count = a.format - 27; break;
        case 53:
            count = 1;
            size = 2;
            kind = 1;
            break;
        case 25:
        case 26:
        case 27:
            count = a.format - 23;
            size = 2;
            kind = 1;
            break;
        case 32:
        case 33:
        case 34:
        case 35:
            count = a.format - 31;
            kind = 2;
            break;
        case 36:
        case 37:
        case 38:
        case 39:
            count = a.format - 35;
            kind = 3;
            break;
        default: return r;
    }
    const unsigned long long start = element * layout.stride + a.offset;
    if (!buffer.bytes || start + (unsigned long long)(count * size) > buffer.length)
        stop(vorlith_abi::vertexOutOfRange);
    const unsigned char* p = buffer.bytes + start;
    for (int c = 0; c < count; ++c) {
        if (kind == 0) {
            __builtin_memcpy(&r.f[c], p + 4 * c, 4);
            r.i[c] = int(bounded(r.f[c]));
        } else if (kind == 1) {
            r.f[c] = half(p + 2 * c);
            r.i[c] = int(bounded(r.f[c]));
        } else {
            __builtin_memcpy(&r.i[c], p + 4 * c, 4);
            r.f[c] = kind == 2 ? float(r.i[c]) : float(unsigned(r.i[c]));
        }
    }
    return r;
}

inline void assign(float& out, const Fetched& v) { out = v.f[0]; }
inline void assign(metal::half& out, const Fetched& v) { out = v.f[0]; }
inline void assign(int& out, const Fetched& v) { out = v.i[0]; }
inline void assign(uint& out, const Fetched& v) { out = uint(v.i[0]); }
template <typename V>
typename enable_if<we_vt<V>::vector>::type assign(V& out, const Fetched& v) {
    typedef typename we_vt<V>::scalar S;
    for (int c = 0; c < we_vt<V>::n; ++c) out[c] = we_vt<V>::floating ? S(v.f[c]) : S(v.i[c]);
}

template <typename T>
void fetch(const vorlith_abi::Draw* d, int index, unsigned vertexId, unsigned instanceId, T& out) {
    assign(out, fetchAttribute(d, index, vertexId, instanceId));
}

// ---- interpolation ----

// Perspective-correct (weights already divided by w) or, for flat members, the first
// vertex's value.
VORLITH_HOT void mix3(float& out, float a, float b, float c, const float* w) { out = a * w[0] + b * w[1] + c * w[2]; }
VORLITH_HOT void mix3(metal::half& out, metal::half a, metal::half b, metal::half c, const float* w) {
    out = float(a) * w[0] + float(b) * w[1] + float(c) * w[2];
}
template <typename V>
VORLITH_HOT typename enable_if<we_vt<V>::vector && we_vt<V>::floating>::type mix3(V& out, V a, V b, V c,
                                                                                  const float* w) {
    out = a * w[0] + b * w[1] + c * w[2];
}
template <typename T, int N>
VORLITH_HOT void mix3(T (&out)[N], const T (&a)[N], const T (&b)[N], const T (&c)[N], const float* w) {
    for (int i = 0; i < N; ++i) mix3(out[i], a[i], b[i], c[i], w);
}
template <typename T>
VORLITH_HOT typename enable_if<!we_vt<T>::floating>::type mix3(T& out, const T& a, const T&, const T&, const float*) {
    out = a;
}

inline void mix2(float& out, float a, float b, float t) { out = a + (b - a) * t; }
inline void mix2(metal::half& out, metal::half a, metal::half b, float t) {
    out = float(a) + (float(b) - float(a)) * t;
}
template <typename V>
typename enable_if<we_vt<V>::vector && we_vt<V>::floating>::type mix2(V& out, V a, V b, float t) {
    out = a + (b - a) * t;
}
template <typename T, int N>
void mix2(T (&out)[N], const T (&a)[N], const T (&b)[N], float t) {
    for (int i = 0; i < N; ++i) mix2(out[i], a[i], b[i], t);
}
template <typename T>
typename enable_if<!we_vt<T>::floating>::type mix2(T& out, const T& a, const T&, float) {
    out = a;
}

// ---- blending and the target's formats ----

VORLITH_HOT float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
VORLITH_HOT unsigned char toUnorm8(float v) { return (unsigned char)(int)(clamp01(v) * 255.0f + 0.5f); }
VORLITH_HOT unsigned char toSrgb8(const float* thresholds, float v) {
    // thresholds[k] is where code k begins: a binary search for the last one below v.
    if (!(v > 0.0f)) return 0;
    int code = 0;
    for (int step = 128; step > 0; step >>= 1) {
        if (v >= thresholds[code + step]) code += step;
    }
    return (unsigned char)code;
}
VORLITH_HOT void putHalf(unsigned char* p, float v) {
    const __fp16 h = (__fp16)v;
    __builtin_memcpy(p, &h, 2);
}

inline float4 loadTarget(const vorlith_abi::Draw* d, const unsigned char* p) {
    vorlith_abi::Texture view{};
    switch (d->target.format) {
        case 10:
        case 30:
        case 70:
        case 80:
        case 25:
        case 65:
        case 115:
        case 71:
        case 81: {
            view.levels[0] = p;
            view.format = d->target.format;
            view.srgbToLinear = d->srgbToLinear;
            return texel(view, 0, 1, 0, 0);
        }
        default: {
            float rgba[4] = {0, 0, 0, 1};
            d->target.decode(d->target.format, p, rgba);
            return float4{rgba[0], rgba[1], rgba[2], rgba[3]};
        }
    }
}

inline void storeTarget(const vorlith_abi::Draw* d, unsigned char* p, float4 c) {
    const float* t = d->srgbThresholds;
    switch (d->target.format) {
        case 10: p[0] = toUnorm8(c.x); return;
        case 30:
            p[0] = toUnorm8(c.x);
            p[1] = toUnorm8(c.y);
            return;
        case 70:
            p[0] = toUnorm8(c.x);
            p[1] = toUnorm8(c.y);
            p[2] = toUnorm8(c.z);
            p[3] = toUnorm8(c.w);
            return;
        case 80:
            p[0] = toUnorm8(c.z);
            p[1] = toUnorm8(c.y);
            p[2] = toUnorm8(c.x);
            p[3] = toUnorm8(c.w);
            return;
        case 71:
            p[0] = toSrgb8(t, c.x);
            p[1] = toSrgb8(t, c.y);
            p[2] = toSrgb8(t, c.z);
            p[3] = toUnorm8(c.w);
            return;
        case 81:
            p[0] = toSrgb8(t, c.z);
            p[1] = toSrgb8(t, c.y);
            p[2] = toSrgb8(t, c.x);
            p[3] = toUnorm8(c.w);
            return;
        case 25: putHalf(p, c.x); return;
        case 65:
            putHalf(p, c.x);
            putHalf(p + 2, c.y);
            return;
        case 115:
            putHalf(p, c.x);
            putHalf(p + 2, c.y);
            putHalf(p + 4, c.z);
            putHalf(p + 6, c.w);
            return;
        default: {
            const float rgba[4] = {c.x, c.y, c.z, c.w};
            d->target.encode(d->target.format, rgba, p);
            return;
        }
    }
}

VORLITH_HOT float factor(int f, float4 s, float4 d, float sc, float dc) {
    switch (f) {
        case 0: return 0.0f;
        case 1: return 1.0f;
        case 2: return sc;
        case 3: return 1.0f - sc;
        case 4: return s.w;
        case 5: return 1.0f - s.w;
        case 6: return dc;
        case 7: return 1.0f - dc;
        case 8: return d.w;
        case 9: return 1.0f - d.w;
        default: return 0.0f;
    }
}

VORLITH_HOT float combine(int operation, float s, float d, float sf, float df) {
    switch (operation) {
        case 1: return s * sf - d * df;
        case 2: return d * df - s * sf;
        case 3: return s < d ? s : d;
        case 4: return s > d ? s : d;
        default: return s * sf + d * df;
    }
}

// Whether the draw reads the target before writing: blending, or channels left alone.
VORLITH_HOT bool readsTarget(const vorlith_abi::Blend& b) { return b.enabled || b.writeMask != 15; }

VORLITH_HOT float4 blend(const vorlith_abi::Blend& b, float4 s, float4 d) {
    float4 r = s;
    if (b.enabled) {
        for (int c = 0; c < 3; ++c) {
            r[c] = combine(b.rgbOperation, s[c], d[c], factor(b.sourceRGBFactor, s, d, s[c], d[c]),
                           factor(b.destinationRGBFactor, s, d, s[c], d[c]));
        }
        r.w = combine(b.alphaOperation, s.w, d.w, factor(b.sourceAlphaFactor, s, d, s.w, d.w),
                      factor(b.destinationAlphaFactor, s, d, s.w, d.w));
    }
    if (!(b.writeMask & 8)) r.x = d.x;
    if (!(b.writeMask & 4)) r.y = d.y;
    if (!(b.writeMask & 2)) r.z = d.z;
    if (!(b.writeMask & 1)) r.w = d.w;
    return r;
}

// ---- rasterisation ----

// The colour a fragment function returns, as the blender takes it.
VORLITH_HOT float4 colour(float4 c) { return c; }
VORLITH_HOT float4 colour(half4 c) { return __builtin_convertvector(c, float4); }
VORLITH_HOT float4 colour(float3 c) { return float4{c.x, c.y, c.z, 1.0f}; }
VORLITH_HOT float4 colour(float2 c) { return float4{c.x, c.y, 0.0f, 1.0f}; }
VORLITH_HOT float4 colour(float c) { return float4{c, 0.0f, 0.0f, 1.0f}; }

// The stage-in of a fragment function that takes none.
struct NoInput {};

struct Fragment {
    float4 position;  // window x, y at the pixel centre, depth, 1/w
    bool frontFacing;
};

inline int bytesPerPixel(int format) {
    switch (format) {
        case 10: return 1;
        case 25:
        case 30: return 2;
        case 65:
        case 70:
        case 71:
        case 80:
        case 81:
        case 555: return 4;
        case 115:
        case 553: return 8;
        default: return 0;
    }
}

// ---- spans ----

// Pixels of a row shaded one after the other, then blended and stored together by a
// writer picked once per draw for the target's format and blend state.
enum { spanPixels = 8 };

typedef void (*SpanWriter)(const vorlith_abi::Draw* d, unsigned char* pixels, const float4* colours,
                           const unsigned char* kept, int count);

// Any format, any blend state.
inline void writeAnySpan(const vorlith_abi::Draw* d, unsigned char* pixels, const float4* colours,
                         const unsigned char* kept, int count) {
    const int pixelBytes = bytesPerPixel(d->target.format);
    const bool reads = readsTarget(d->blend);
    for (int i = 0; i < count; ++i) {
        if (!kept[i]) continue;
        unsigned char* pixel = pixels + i * pixelBytes;
        const float4 destination = reads ? loadTarget(d, pixel) : float4(0.0f);
        storeTarget(d, pixel, blend(d->blend, colours[i], destination));
    }
}

// 8-bit unorm targets, red first or blue first: the colour written as it is, or blended
// by source alpha (source alpha and one minus source alpha on every channel). Other blend
// states take writeAnySpan.
template <bool BlueFirst, bool Translucent>
inline void writeUnorm8Span(const vorlith_abi::Draw*, unsigned char* pixels, const float4* colours,
                            const unsigned char* kept, int count) {
    for (int i = 0; i < count; ++i) {
        if (!kept[i]) continue;
        unsigned char* p = pixels + 4 * i;
        const float4 s = colours[i];
        float4 r = s;
        if (Translucent) {
            const float4 destination = BlueFirst ? float4{unorm8(p[2]), unorm8(p[1]), unorm8(p[0]), unorm8(p[3])}
                                                 : float4{unorm8(p[0]), unorm8(p[1]), unorm8(p[2]), unorm8(p[3])};
            r = s * s.w + destination * (1.0f - s.w);
        }
        p[0] = toUnorm8(BlueFirst ? r.z : r.x);
        p[1] = toUnorm8(r.y);
        p[2] = toUnorm8(BlueFirst ? r.x : r.z);
        p[3] = toUnorm8(r.w);
    }
}

template <bool BlueFirst>
inline SpanWriter unorm8SpanWriter(const vorlith_abi::Blend& b) {
    if (b.writeMask != 15) return writeAnySpan;
    if (!b.enabled) return writeUnorm8Span<BlueFirst, false>;
    // Factors: 4 source alpha, 5 one minus source alpha; operation 0 is addition.
    if (b.rgbOperation == 0 && b.alphaOperation == 0 && b.sourceRGBFactor == 4 && b.sourceAlphaFactor == 4 &&
        b.destinationRGBFactor == 5 && b.destinationAlphaFactor == 5) {
        return writeUnorm8Span<BlueFirst, true>;
    }
    return writeAnySpan;
}

inline SpanWriter spanWriter(const vorlith_abi::Draw* d) {
    switch (d->target.format) {
        case 70: return unorm8SpanWriter<false>(d->blend);
        case 80: return unorm8SpanWriter<true>(d->blend);
        default: return writeAnySpan;
    }
}

// Narrows [from, to) to the pixels of a row where an edge function, `value` at pixel
// `left` and growing by `step` per pixel, is not negative.
VORLITH_HOT void narrow(long long value, long long step, int left, int& from, int& to) {
    if (step == 0) {
        if (value < 0) to = from;
        return;
    }
    const long long width = (long long)to - left;
    if (step > 0) {
        if (value >= 0) return;
        const long long skipped = (-value + step - 1) / step;
        if (skipped >= width) {
            to = from;
        } else if (left + int(skipped) > from) {
            from = left + int(skipped);
        }
        return;
    }
    if (value < 0) {
        to = from;
        return;
    }
    const long long last = value / -step;
    if (last + 1 < width) to = left + int(last) + 1 < to ? left + int(last) + 1 : to;
}

// ---- rasterisation ----

// Visits the pixels of `rect` the triangle covers, in rows: each row's covered run is
// found from the edge functions, then shaded in spans: interpolates the stage-in values,
// runs `shade` (which answers the fragment's colour), and hands the span's colours, less
// the discarded fragments, to the draw's writer. A function of its own, apart from the
// wrapper's __builtin_setjmp, which would keep the shading's values out of registers.
template <typename V, typename Interpolate, typename Shade>
__attribute__((noinline, no_instrument_function)) void rasterise(const vorlith_abi::Draw* d,
                                                                 const vorlith_abi::Triangle* t,
                                                                 const vorlith_abi::Rect* rect, Interpolate interpolate,
                                                                 Shade shade) {
    const int minX = t->minX > rect->minX ? t->minX : rect->minX;
    const int maxX = t->maxX < rect->maxX ? t->maxX : rect->maxX;
    const int minY = t->minY > rect->minY ? t->minY : rect->minY;
    const int maxY = t->maxY < rect->maxY ? t->maxY : rect->maxY;
    if (minX >= maxX || minY >= maxY) return;
    const V& v0 = *static_cast<const V*>(t->varyings[0]);
    const V& v1 = *static_cast<const V*>(t->varyings[1]);
    const V& v2 = *static_cast<const V*>(t->varyings[2]);
    const int pixelBytes = bytesPerPixel(d->target.format);
    const SpanWriter write = spanWriter(d);
    const float inverseArea = 1.0f / float(t->area);
    // With one w for all three vertices (flat, unprojected drawing) the screen weights are
    // the perspective-correct ones.
    const bool affine = t->inverseW[0] == t->inverseW[1] && t->inverseW[1] == t->inverseW[2];
    const bool frontFacing = t->frontFacing != 0;
    const long long startX = (long long)minX * 256 + 128;
    const long long step0 = t->edgeA[0] * 256, step1 = t->edgeA[1] * 256, step2 = t->edgeA[2] * 256;
    float4 colours[spanPixels];
    unsigned char kept[spanPixels];
    for (int y = minY; y < maxY; ++y) {
        vorlith_tick();
        const long long py = (long long)y * 256 + 128;
        const long long e0 = t->edgeA[0] * startX + t->edgeB[0] * py + t->edgeC[0];
        const long long e1 = t->edgeA[1] * startX + t->edgeB[1] * py + t->edgeC[1];
        const long long e2 = t->edgeA[2] * startX + t->edgeB[2] * py + t->edgeC[2];
        int from = minX, to = maxX;
        narrow(e0, step0, minX, from, to);
        narrow(e1, step1, minX, from, to);
        narrow(e2, step2, minX, from, to);
        if (from >= to) continue;
        unsigned char* row = d->target.pixels + (unsigned long long)y * d->target.bytesPerRow;
        const float centreY = float(y) + 0.5f;
        for (int x = from; x < to; x += spanPixels) {
            const int count = to - x < spanPixels ? to - x : spanPixels;
            long long a0 = e0 + step0 * (x - minX), a1 = e1 + step1 * (x - minX);
            for (int i = 0; i < count; ++i, a0 += step0, a1 += step1) {
                // Screen-space weights, then divided by w for perspective-correct values.
                const float b0 = float(a0) * inverseArea, b1 = float(a1) * inverseArea, b2 = 1.0f - b0 - b1;
                const float screenWeights[3] = {b0, b1, b2};
                float weights[3] = {b0, b1, b2};
                float inverseW = t->inverseW[0];
                if (!affine) {
                    const float p0 = b0 * t->inverseW[0], p1 = b1 * t->inverseW[1], p2 = b2 * t->inverseW[2];
                    inverseW = p0 + p1 + p2;
                    weights[0] = p0 / inverseW;
                    weights[1] = p1 / inverseW;
                    weights[2] = p2 / inverseW;
                }
                V in;
                interpolate(in, v0, v1, v2, weights, screenWeights);
                Fragment f;
                f.position = float4{float(x + i) + 0.5f, centreY, b0 * t->z[0] + b1 * t->z[1] + b2 * t->z[2], inverseW};
                f.frontFacing = frontFacing;
                state.discarded = 0;
                colours[i] = shade(in, f);
                kept[i] = state.discarded ? 0 : 1;
            }
            write(d, row + (long long)x * pixelBytes, colours, kept, count);
        }
    }
}

}  // namespace vorlith_rt
