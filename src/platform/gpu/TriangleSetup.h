#pragma once

#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/metal/vorlith_abi.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace vorlith::platform::gpu {

// A vertex after the vertex function: its clip position and its output record.
struct ShadedVertex {
    std::array<float, 4> position;
    const void* output;
};

// Turns the triangles of a draw into window-space triangles for the rasteriser: culling by
// facing, clipping against the view volume (Metal's 0 <= z <= w), the viewport transform,
// and edge functions in fixed point (1/256 pixel) with the top-left fill rule, so that two
// triangles sharing an edge cover each pixel along it exactly once.
class TriangleSetup {
public:
    using Lerp = void (*)(const void* from, const void* to, float amount, void* output);

    struct Options {
        Viewport viewport;
        // Already clipped to the target.
        ScissorRect scissor;
        Winding frontFacing = Winding::clockwise;
        CullMode cullMode = CullMode::none;
        Lerp lerp = nullptr;
        std::size_t outputSize = 0;
    };

    explicit TriangleSetup(Options options) : options_(options) {}

    // Appends the window triangles of the clip-space triangle (a, b, c) to `triangles`.
    void add(const ShadedVertex& a, const ShadedVertex& b, const ShadedVertex& c,
             std::vector<vorlith_abi::Triangle>& triangles);

private:
    struct ClipVertex {
        std::array<float, 4> position;
        const void* output;
    };
    const void* interpolated(const ClipVertex& from, const ClipVertex& to, float amount);
    void emit(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c,
              std::vector<vorlith_abi::Triangle>& triangles);

    Options options_;
    // Outputs of vertices made by clipping; blocks never move, so pointers stay valid.
    std::deque<std::unique_ptr<std::uint8_t[]>> made_;
};

}  // namespace vorlith::platform::gpu
