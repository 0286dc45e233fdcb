// Every pair of the translator's test shaders, written in GLSL and drawn on the Vulkan
// device: the translator's output runs, not only compiles.
#include "core/shader/WEShaderDrawSupport.h"
#include "core/shader/WEShaderTestFixtures.h"
#include "core/shader/WEShaderTranslator.h"
#include "testing/VulkanTestDevice.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

using namespace platform::gpu;

TEST(WEShaderExecution, EveryFixturePairDrawsItsKnownPixel) {
    struct Fixture {
        const char* name;
        testing::WEPixel centre;  // rgba8 at (4, 4) of an 8x8 target
    } fixtures[] = {
        // White texture, tint 0, BLUR: mix(1, 0, 0.5 + 0.5 * sin(0)) = 0.5; alpha g_Alpha = 0.
        {"basic", {128, 128, 128, 0}},
        {"bones", {139, 116, 128, 0}},
        {"combos", {255, 255, 255, 255}},
        {"arrays", {0, 0, 0, 255}},
        // v_Index = max(0, 2): colour (2, 4, 3) * 0.25 with green = v_Shade = 10.5; m = 2 + 2 + 0.
        {"integers", {128, 255, 191, 255}},
        // Opaque white passes both the clip and the discard.
        {"discard", {255, 255, 255, 255}},
        {"structs", {0, 0, 0, 255}},
        // The quad is moved up and right by the white texel: the centre keeps the clear colour.
        {"reserved", {51, 102, 153, 204}},
        {"lighting", {0, 0, 0, 255}},
        // texLoad2D with a zero resolution reads outside the texture: zero.
        {"texload", {0, 0, 0, 0}},
        // accum = (1, 1, 1) then x reaches 5; r != g and b > 0.5 keep the order; a vec3 has alpha 0.
        {"loops", {255, 255, 255, 0}},
    };
    VORLITH_VULKAN_TEST_DEVICE(device);
    const auto white =
        testing::makeFilledTexture(*device, PixelFormat::rgba8Unorm, 4, 4, std::vector<std::uint8_t>(64, 255));
    SamplerDescriptor linear;
    linear.minFilter = linear.magFilter = SamplerMinMagFilter::linear;
    const auto sampler = device->makeSamplerState(linear);
    for (const Fixture& fixture : fixtures) {
        const std::string name = fixture.name;
        const WEShaderProgram program = WEShaderTranslator::translate(
            *testing::readShaderFixture(name + ".vert"), *testing::readShaderFixture(name + ".frag"), {},
            testing::readShaderFixture, {}, WEShaderLanguage::glsl450);
        std::shared_ptr<RenderPipelineState> pipeline;
        ASSERT_NO_THROW(pipeline = testing::wePipeline(*device, program, name)) << name;
        const testing::WEQuadDrawn drawn = testing::weDrawQuad(
            *device, program, pipeline, testing::weIdentityUniforms(program), {0.2, 0.4, 0.6, 0.8}, white, sampler);
        EXPECT_EQ(drawn.error, "") << name;
        EXPECT_EQ(drawn.centre, fixture.centre) << name << ": " << int(drawn.centre[0]) << ", " << int(drawn.centre[1])
                                                << ", " << int(drawn.centre[2]) << ", " << int(drawn.centre[3]);
    }
    for (const std::string& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
}

}  // namespace
}  // namespace vorlith
