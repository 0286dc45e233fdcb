/*
 * Draws the present shader into a 2 × 1 target on a software device and compares the bytes read
 * back. Each test passes one flag value to the fixture's `present`, which builds the pipeline and
 * textures afresh, so no drawn state carries over between calls.
 */
#include "platform/gpu/RenderCommandEncoder.h"
#include "scene/WESceneEngine.h"
#include "testing/ShaderDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vorlith {
namespace {

namespace gpu = platform::gpu;

// The present pass over a 2 × 1 scene: what the drawable gets for each flag.
class WEScenePresentPass : public ::testing::Test {
protected:
    // Bit 1 of `flags` asks for linear output and bit 2 adds the glow.
    std::vector<std::uint8_t> present(std::uint32_t flags) {
        const auto library = device->makeLibrary(WESceneEngine::presentShaderSource());
        gpu::RenderPipelineDescriptor descriptor;
        descriptor.vertexFunction = library->makeFunction("present_vertex");
        descriptor.fragmentFunction = library->makeFunction("present_fragment");
        descriptor.colorAttachment.pixelFormat = gpu::PixelFormat::rgba8Unorm;
        const auto pipeline = device->makeRenderPipelineState(descriptor);
        const auto scene = testing::makeFilledTexture(*device, gpu::PixelFormat::rgba8Unorm, 2, 1,
                                                      {128, 0, 255, 255, 10, 200, 30, 255});
        // Both glow pixels are equal, so filtering between them cannot shift the expected sums.
        const auto glow = testing::makeFilledTexture(*device, gpu::PixelFormat::rgba8Unorm, 2, 1,
                                                     {200, 100, 0, 255, 200, 100, 0, 255});
        const auto target = testing::makeRenderTarget(*device, gpu::PixelFormat::rgba8Unorm, 2, 1);
        // The shader reads a four-byte uint; its low byte comes first, so only flags up to 255
        // fit.
        const auto bytes = std::vector<std::uint8_t>{static_cast<std::uint8_t>(flags), 0, 0, 0};
        // A fatal assertion cannot be used in a function that returns a value, so a failed pass is
        // recorded and the target is still read.
        EXPECT_EQ(testing::renderPass(*device, target, {0, 0, 0, 0},
                                      [&](gpu::RenderCommandEncoder& encoder) {
                                          encoder.setRenderPipelineState(pipeline);
                                          encoder.setFragmentTexture(scene, 0);
                                          encoder.setFragmentTexture(glow, 1);
                                          encoder.setFragmentBytes(bytes, 0);
                                          // Vertex ids 0, 1 and 2 land at (-1, -1), (3, -1) and
                                          // (-1, 3), a triangle that covers the whole target.
                                          encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
                                      }),
                  "");
        return target->inspectLevel(0);
    }

    // Repeats the shader's curve in double precision, then rounds to a byte: 128 becomes 55.
    static int linear(int srgb) {
        const double c = srgb / 255.0;
        const double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        return static_cast<int>(std::lround(l * 255));
    }

    std::shared_ptr<gpu::SoftwareDevice> device = testing::makeShaderDevice();
};

TEST_F(WEScenePresentPass, CopiesTheSceneOpaque) {
    EXPECT_EQ(present(0), (std::vector<std::uint8_t>{128, 0, 255, 255, 10, 200, 30, 255}));
}

TEST_F(WEScenePresentPass, AddsTheGlowSaturated) {
    // In the first pixel red is 128 + 200, clipped to 255, and green 0 + 100; in the second red is
    // 10 + 200 = 210.
    EXPECT_EQ(present(2), (std::vector<std::uint8_t>{255, 100, 255, 255, 210, 255, 30, 255}));
}

TEST_F(WEScenePresentPass, TurnsSRGBToLinear) {
    const auto pixels = present(1);
    // Alpha is not converted. The value 10 takes the straight part of the curve, 10 / 12.92, which
    // rounds to 1.
    const int expected[] = {linear(128), 0, 255, 255, linear(10), linear(200), linear(30), 255};
    // One step of tolerance absorbs the rounding difference between the shader's floats and the
    // doubles here.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(pixels[i], expected[i], 1) << "component " << i;
}

}  // namespace
}  // namespace vorlith
