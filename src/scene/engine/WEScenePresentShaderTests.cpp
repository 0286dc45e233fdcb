/*
 * Draws the present pass into small one-row targets and compares the bytes read back with values
 * worked out by hand or by the same sRGB formula. The fixture's present() builds the pipeline,
 * fills the textures, draws and returns the target's pixels, so each test differs only in its
 * flags and bytes. Flags 0, 1 and 2 are covered separately: plain copy, linear conversion and
 * added glow.
 */
#include "platform/gpu/RenderCommandEncoder.h"
#include "scene/engine/WESceneEngineCore.h"
#include "scene/resources/WESceneVulkanTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vorlith {
namespace {

namespace gpu = platform::gpu;

// The present pass over a 2 × 1 scene, in the device's shader language: what the drawable
// gets for each flag.
class WEScenePresentPass : public testing::scene::VulkanSceneTest {
protected:
    // The glow is as wide as the scene here, so pixel centres fall on texel centres and filtering
    // mixes nothing in.
    std::vector<std::uint8_t> present(std::uint32_t flags) {
        return present(flags, {128, 0, 255, 255, 10, 200, 30, 255}, {200, 100, 0, 255, 200, 100, 0, 255}, 2);
    }

    // A one-row scene of `sceneBytes` and a one-row glow `glowWidth` wide.
    std::vector<std::uint8_t> present(std::uint32_t flags, const std::vector<std::uint8_t>& sceneBytes,
                                      const std::vector<std::uint8_t>& glowBytes, std::uint32_t glowWidth) {
        const auto library = device->makeLibrary(WESceneEngineCore::presentShaderSource(device->shaderLanguage()));
        gpu::RenderPipelineDescriptor descriptor;
        descriptor.vertexFunction = library->makeFunction("present_vertex");
        descriptor.fragmentFunction = library->makeFunction("present_fragment");
        descriptor.colorAttachment.pixelFormat = gpu::PixelFormat::rgba8Unorm;
        const auto pipeline = device->makeRenderPipelineState(descriptor);
        // Each pixel takes four bytes, so the eight bytes of the default scene make a width of 2.
        const auto width = static_cast<std::uint32_t>(sceneBytes.size() / 4);
        const auto scene =
            testing::scene::makeFilledTexture(*device, gpu::PixelFormat::rgba8Unorm, width, 1, sceneBytes);
        const auto glow =
            testing::scene::makeFilledTexture(*device, gpu::PixelFormat::rgba8Unorm, glowWidth, 1, glowBytes);
        const auto target = testing::scene::makeRenderTarget(*device, gpu::PixelFormat::rgba8Unorm, width, 1);
        // The shader reads one 32-bit word, lowest byte first. Only the low byte is filled, so
        // flags must stay below 256.
        const auto bytes = std::vector<std::uint8_t>{static_cast<std::uint8_t>(flags), 0, 0, 0};
        EXPECT_EQ(testing::scene::renderPass(*device, target, {0, 0, 0, 0},
                                             [&](gpu::RenderCommandEncoder& encoder) {
                                                 encoder.setRenderPipelineState(pipeline);
                                                 encoder.setFragmentTexture(scene, 0);
                                                 encoder.setFragmentTexture(glow, 1);
                                                 encoder.setFragmentBytes(bytes, 0);
                                                 // The vertex function works out its positions from
                                                 // the vertex number, so three vertices are drawn
                                                 // with no buffer bound.
                                                 encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
                                             }),
                  "");
        return target->inspectLevel(0);
    }

    // An input of 128 gives 55. An input of 10 is about 0.039, below the threshold, so it takes
    // the straight part of the curve and gives 1.
    static int linear(int srgb) {
        const double c = srgb / 255.0;
        const double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        return static_cast<int>(std::lround(l * 255));
    }
};

TEST_F(WEScenePresentPass, CopiesTheSceneOpaque) {
    // The glow texture is bound here too, yet without its flag none of it may show.
    EXPECT_EQ(present(0), (std::vector<std::uint8_t>{128, 0, 255, 255, 10, 200, 30, 255}));
}

TEST_F(WEScenePresentPass, AddsTheGlowSaturated) {
    // In the first pixel red is 128 + 200, cut to 255, and green is 0 + 100. In the second, red
    // reaches 210 and green, 200 + 100, is cut to 255.
    EXPECT_EQ(present(2), (std::vector<std::uint8_t>{255, 100, 255, 255, 210, 255, 30, 255}));
}

// Bloom's glow is smaller than the scene: it is filtered linearly between its texels and
// clamped to its edge. A 2-texel glow (0 and 200 in red) under a black 4-pixel scene: the
// pixel centres fall at glow texel coordinates -0.25, 0.25, 0.75 and 1.25.
TEST_F(WEScenePresentPass, FiltersASmallerGlowLinearlyAndClampsItToTheEdge) {
    const std::vector<std::uint8_t> black{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    const auto pixels = present(2, black, {0, 0, 0, 255, 200, 0, 0, 255}, 2);
    // The outer two pixels clamp to a single texel, giving 0 and 200; the inner two take 0.25 and
    // 0.75 of 200.
    const int reds[] = {0, 50, 150, 200};
    for (std::size_t x = 0; x < 4; ++x) EXPECT_NEAR(pixels[x * 4], reds[x], 1) << "pixel " << x;
}

TEST_F(WEScenePresentPass, TurnsSRGBToLinear) {
    const auto pixels = present(1);
    // 0 and 255 map to themselves, and alpha is not converted.
    const int expected[] = {linear(128), 0, 255, 255, linear(10), linear(200), linear(30), 255};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(pixels[i], expected[i], 1) << "component " << i;
}

}  // namespace
}  // namespace vorlith
