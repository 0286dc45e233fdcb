// The Vulkan device against Mesa's llvmpipe through OpenGL ES on the same effects: images
// agree within 1/255 per channel.
#include "platform/gpu/BlendMode.h"
#include "platform/gpu/GlesReference.h"
#include "testing/DevicePasses.h"
#include "testing/ReferenceEffects.h"
#include "testing/VulkanTestDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace vorlith::platform::gpu {
namespace {

constexpr int side = 64;

// Draws one effect through the device under test. The settings here have to mirror those of the
// reference draw in the test below: linear filtering, the effect's wrap mode and an opaque black
// clear. A mismatch would show up as differing pixels.
std::vector<std::uint8_t> drawOnDevice(Device& device, const testing::ReferenceEffect& effect) {
    const auto pipeline = testing::makeReferencePipeline(device, effect.metalFragment, effect.name, std::nullopt,
                                                         PixelFormat::rgba8Unorm, effect.glslFragment);
    const auto image =
        testing::makeFilledTexture(device, PixelFormat::rgba8Unorm, side, side, testing::referenceImage(side, side));
    SamplerDescriptor filtering;
    filtering.minFilter = filtering.magFilter = SamplerMinMagFilter::linear;
    filtering.sAddressMode = filtering.tAddressMode =
        effect.repeat ? SamplerAddressMode::repeat : SamplerAddressMode::clampToEdge;
    const auto sampler = device.makeSamplerState(filtering);
    const auto buffer = testing::makeReferenceQuad(device);
    const auto target = testing::makeRenderTarget(device, PixelFormat::rgba8Unorm, side, side);
    const std::string error = testing::renderPass(device, target, {0, 0, 0, 1}, [&](RenderCommandEncoder& encoder) {
        encoder.setRenderPipelineState(pipeline);
        encoder.setVertexBuffer(buffer, 0, 0);
        encoder.setFragmentTexture(image, 0);
        encoder.setFragmentSamplerState(sampler, 0);
        // The first 64 bytes of the parameters are bound, the size of sixteen floats, so the
        // container must hold at least that much.
        encoder.setFragmentBytes(std::span(reinterpret_cast<const std::uint8_t*>(effect.parameters.data()), 64), 0);
        encoder.drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
    });
    // An `ASSERT` cannot be used in a function that returns a value, so a failed pass is recorded
    // and the target is still read.
    EXPECT_EQ(error, "") << effect.name;
    return target->inspectLevel(0);
}

TEST(GlesComparison, EffectsMatchMesasSoftwareRendererWithinOneLevel) {
    // llvmpipe draws on the calling thread alone: its worker threads, kept by Mesa to the end
    // of the process, now and then crashed LeakSanitizer's leak check at exit.
    ::setenv("LP_NUM_THREADS", "0", 1);
    // Opened after the variable is set, so that the renderer finds it when it starts.
    const auto reference = GlesReference::open();
    if (!reference) GTEST_SKIP() << "no OpenGL ES through EGL without a display here";
    VORLITH_VULKAN_TEST_DEVICE(made);
    std::shared_ptr<Device> device = made;
    for (const testing::ReferenceEffect& effect : testing::referenceEffects()) {
        GlesReference::Draw draw;
        draw.vertexShader = testing::referenceGlslVertex;
        draw.fragmentShader = std::string(testing::referenceGlslPrelude) + effect.glslFragment;
        draw.vertices = testing::referenceQuad;
        // Image 0 pairs with sampler name 0, and its filter and wrap match the device's sampler.
        draw.images.push_back({side, side, testing::referenceImage(side, side), true, effect.repeat});
        draw.samplerNames = {"u_image"};
        draw.uniforms["u_params"] = std::vector<float>(effect.parameters.begin(), effect.parameters.end());
        const auto expected = reference->render(side, side, {0, 0, 0, 1}, {draw});
        const auto actual = drawOnDevice(*device, effect);
        // The loop below indexes both buffers with one counter, so a size mismatch must end the
        // test here. The reference holds 64 * 64 * 4 = 16384 bytes.
        ASSERT_EQ(actual.size(), expected.size());
        int largest = 0;
        std::size_t where = 0;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            const int difference = std::abs(int(actual[i]) - int(expected[i]));
            if (difference > largest) {
                largest = difference;
                where = i;
            }
        }
        // The byte offset is turned back into a place: 1029 is byte 1 of pixel 257, so column 1,
        // row 4, channel 1. A difference of 1 passes and 2 fails.
        EXPECT_LE(largest, 1) << effect.name << " on " << reference->renderer() << ": pixel " << (where / 4) % side
                              << "," << where / 4 / side << " channel " << where % 4 << " is " << int(actual[where])
                              << ", llvmpipe has " << int(expected[where]);
    }
    device.reset();
    // Validation messages fail the test even when all the pixels agree.
    for (const std::string& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
}

}  // namespace
}  // namespace vorlith::platform::gpu
