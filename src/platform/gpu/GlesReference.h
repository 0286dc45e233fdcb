#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::platform::gpu {

// Mesa's software OpenGL ES (llvmpipe) through EGL without a display: the reference the
// devices' pixels and speed are compared with in tests and benchmarks. Loaded
// at run time, so machines without it only lose the comparison.
class GlesReference {
public:
    struct Image {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgba;  // rows top first
        bool linear = true;
        bool repeat = false;
    };
    // One draw: a GLSL ES 3.00 program over a triangle strip of (x, y, u, v) vertices
    // bound at locations 0 (position) and 1 (uv). Images bind to units 0, 1, ... in order,
    // as samplers named in `samplerNames`.
    struct Draw {
        std::string vertexShader;
        std::string fragmentShader;
        std::vector<float> vertices;
        std::vector<Image> images;
        std::vector<std::string> samplerNames;
        std::map<std::string, std::vector<float>> uniforms;  // 1 to 4 floats, or arrays of vec4
        bool alphaBlending = false;                          // source alpha, one minus source alpha
    };

    // None when EGL, OpenGL ES 3 or a display-less EGL display is not to be had.
    static std::unique_ptr<GlesReference> open();
    ~GlesReference();
    GlesReference(const GlesReference&) = delete;
    GlesReference& operator=(const GlesReference&) = delete;

    // The GL_RENDERER text, "llvmpipe (...)" for Mesa's software renderer.
    const std::string& renderer() const { return renderer_; }

    // Draws in order into an RGBA8 target cleared to `clear`; answers its pixels, rows top
    // first. Throws std::runtime_error with GL's log when a program does not build.
    std::vector<std::uint8_t> render(int width, int height, const std::array<float, 4>& clear,
                                     const std::vector<Draw>& draws, int repeat = 1);
    // Seconds one repetition of the last render took: clear, draws and glFinish, without
    // the programs' builds, the uploads and the read-back.
    double lastFrameSeconds() const { return lastFrameSeconds_; }
    // Processor seconds of the whole process, every thread, over the same span.
    double lastFrameProcessorSeconds() const { return lastFrameProcessorSeconds_; }

    // The loaded entry points; internal.
    struct Api;

private:
    GlesReference() = default;

    std::unique_ptr<Api> api_;
    std::string renderer_;
    double lastFrameSeconds_ = 0;
    double lastFrameProcessorSeconds_ = 0;
};

}  // namespace vorlith::platform::gpu
