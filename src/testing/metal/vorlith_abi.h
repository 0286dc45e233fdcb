// The texture and status shapes the tests' Metal header is written against; read by clang
// building test programs with no system headers. So: plain structures of built-in types,
// nothing else.
#pragma once

namespace vorlith_abi {

// The status a program's entry returns. Anything but ok stops the draw with an error.
enum Status : int {
    ok = 0,
    cancelled = 1,         // past the draw's time limit
    indexOutOfRange = 2,   // an array index outside its array
    divisionByZero = 3,    // an integer division by zero or overflow
    callsTooDeep = 4,      // recursion, or calls nested past the limit
    bufferTooShort = 5,    // a bound buffer shorter than what the function reads
    vertexOutOfRange = 6,  // a vertex fetch past the end of its buffer
};

struct Texture {
    // Level 0 first; tightly packed rows. A format of 0 is "no texture bound".
    const unsigned char* levels[16];
    int levelCount;
    int width;
    int height;
    int format;
    // 256 linear values of the 8-bit sRGB codes.
    const float* srgbToLinear;
    // Level 0's width and height, and each less one, as floats: a sample needs them all.
    float sizes[4];
};

struct Sampler {
    int minFilter;
    int magFilter;
    int mipFilter;
    int sAddressMode;
    int tAddressMode;
};

struct Buffer {
    const unsigned char* bytes;
    unsigned long long length;
};

enum { maxBuffers = 31, maxTextures = 31, maxSamplers = 16, maxAttributes = 31 };

struct Stage {
    Buffer buffers[maxBuffers];
    Texture textures[maxTextures];
    Sampler samplers[maxSamplers];
};

struct Attribute {
    int format;  // 0: not in the vertex descriptor
    unsigned offset;
    unsigned bufferIndex;
};

struct Layout {
    unsigned stride;
    int stepFunction;  // 0 constant, 1 per vertex, 2 per instance
    unsigned stepRate;
};

struct Blend {
    int enabled;
    int rgbOperation;
    int alphaOperation;
    int sourceRGBFactor;
    int sourceAlphaFactor;
    int destinationRGBFactor;
    int destinationAlphaFactor;
    int writeMask;  // bits: 8 red, 4 green, 2 blue, 1 alpha
};

struct Target {
    unsigned char* pixels;
    int width;
    int height;
    int format;
    unsigned long long bytesPerRow;
    // For the formats a program does not encode itself (the extended-range ones).
    void (*encode)(int format, const float* rgba, unsigned char* pixel);
    void (*decode)(int format, const unsigned char* pixel, float* rgba);
};

struct Draw {
    Stage vertexStage;
    Stage fragmentStage;
    Attribute attributes[maxAttributes];
    Layout layouts[maxBuffers];
    Blend blend;
    Target target;
    // sRGB encoding as a table: a linear value v encodes as the largest code k with
    // v >= srgbThresholds[k]; decoding is srgbToLinear[k].
    const float* srgbThresholds;
    const float* srgbToLinear;
    // Set by the device when the draw runs past its time limit.
    const volatile int* cancelled;
    // Not zero while any draw of the process is being cancelled.
    const volatile int* alarm;
};

// A triangle in window space, set up by the device. Edge k is opposite vertex k; its
// function is edgeA[k] * X + edgeB[k] * Y + edgeC[k] with X, Y pixel centres in 1/256
// pixel, non-negative inside (the fill rule's bias is in edgeC) and summing to `area`.
struct Triangle {
    long long edgeA[3];
    long long edgeB[3];
    long long edgeC[3];
    long long area;
    float z[3];
    float inverseW[3];
    const void* varyings[3];
    int frontFacing;
    // Pixels to visit: the bounding box clipped to the scissor and the target.
    int minX;
    int minY;
    int maxX;  // exclusive
    int maxY;  // exclusive
};

struct Rect {
    int minX;
    int minY;
    int maxX;  // exclusive
    int maxY;  // exclusive
};

}  // namespace vorlith_abi
