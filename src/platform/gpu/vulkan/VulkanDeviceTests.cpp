/*
 * Runs the Vulkan device end to end and judges it by what comes back: pixels, refused allocations,
 * error messages and a file on disk. The fixture also fails a test when validation messages were
 * collected while it ran. Some tests take the shared test device, while those that need their own
 * limit or cache folder build a software device and skip when none can be made. Drawing and
 * copying go through the public encoders, so these tests also cover how commands are recorded,
 * submitted and waited for.
 */
#include "platform/gpu/vulkan/VulkanDevice.h"

#include "platform/gpu/BlendMode.h"
#include "platform/gpu/BlitCommandEncoder.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/vulkan/PipelineCacheFile.h"
#include "testing/DevicePasses.h"
#include "testing/TemporaryFolder.h"
#include "testing/VulkanTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorlith::platform::gpu::vulkan {
namespace {

using vorlith::testing::makeFilledTexture;
using vorlith::testing::makeRenderTarget;
using vorlith::testing::renderPass;

// A full-screen triangle whose fragments read far past what is bound: a buffer of one
// vec4 at an index in the millions, and a texel far outside a 2x2 texture.
const char* overreachingSource = R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex cover
#version 450
void main() {
    vec2 corner = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
#pragma vorlith entry fragment overreach
#version 450
#extension GL_EXT_samplerless_texture_functions : require
layout(set = 1, binding = 0, std430) readonly buffer Values { vec4 values[]; };
layout(set = 1, binding = 32) uniform texture2D image;
layout(location = 0) out vec4 colour;
void main() {
    colour = values[4000000 + int(gl_FragCoord.x)] + texelFetch(image, ivec2(100000, 7), 0);
    colour.a = 1.0;
}
)";

// Builds a pipeline from two entries of one library, with a single colour attachment and no vertex
// descriptor, so the vertex entry has to produce its positions by itself.
std::shared_ptr<RenderPipelineState> pipelineFor(Device& device, const char* source, const char* vertex,
                                                 const char* fragment, PixelFormat format) {
    const auto library = device.makeLibrary(source);
    RenderPipelineDescriptor descriptor;
    descriptor.vertexFunction = library->makeFunction(vertex);
    descriptor.fragmentFunction = library->makeFunction(fragment);
    descriptor.colorAttachment = colorAttachment(format);
    return device.makeRenderPipelineState(descriptor);
}

class VulkanDeviceTest : public ::testing::Test {
protected:
    // Runs after each test and takes the collected messages, so a misuse of Vulkan shows up as a
    // failure even when the pixels came out right.
    void TearDown() override {
        for (const std::string& message : vorlith::testing::takeValidationMessages()) ADD_FAILURE() << message;
    }
};

// The shader adds values[4000000], 64 million bytes into a 16 byte buffer, to a texel far outside
// a 2x2 image. Both reads have to give zero.
TEST_F(VulkanDeviceTest, ReadsZerosPastEveryBoundResourceInsteadOfOtherMemory) {
    VORLITH_VULKAN_TEST_DEVICE(device);
    EXPECT_TRUE(device->hasRobustImageAccess());
    const auto pipeline = pipelineFor(*device, overreachingSource, "cover", "overreach", PixelFormat::rgba8Unorm);
    const auto values = device->makeBuffer(16);
    // Neither resource holds zeros, so a read wrongly brought back inside its bounds would turn up
    // in the red channel.
    std::memset(values->contents().data(), 0x3F, 16);  // 0.75 in every float
    const auto image = makeFilledTexture(*device, PixelFormat::rgba8Unorm, 2, 2, std::vector<std::uint8_t>(16, 255));
    const auto target = makeRenderTarget(*device, PixelFormat::rgba8Unorm, 8, 8);
    // The grey clear colour tells the cases apart: a pixel the triangle missed would keep a red of
    // about 128 instead of 0.
    ASSERT_EQ(renderPass(*device, target, {0.5, 0.5, 0.5, 1},
                         [&](RenderCommandEncoder& encoder) {
                             encoder.setRenderPipelineState(pipeline);
                             encoder.setFragmentBuffer(values, 0, 0);
                             encoder.setFragmentTexture(image, 0);
                             // The three indexes give the corners (-1, -1), (3, -1) and (-1, 3), a
                             // triangle that covers the whole target without a vertex buffer.
                             encoder.drawPrimitives(PrimitiveType::triangle, 0, 3);
                         }),
              "");
    const auto pixels = target->inspectLevel(0);
    for (std::size_t p = 0; p < 64; ++p) {
        ASSERT_EQ(pixels[p * 4], 0) << "pixel " << p;
        // The shader sets alpha to 1 itself, so 255 shows that its output reached the pixel.
        ASSERT_EQ(pixels[p * 4 + 3], 255) << "pixel " << p;
    }
}

TEST_F(VulkanDeviceTest, RefusesAllocationsPastItsLimitCountedFromRealSizes) {
    VulkanDevice::Options options;
    options.context.preference = DevicePreference::software;
    options.maxAllocatedSize = 6u << 20;
    std::string reason;
    const auto device = VulkanDevice::make(options, reason);
    if (!device) GTEST_SKIP() << reason;
    // 1024 x 1024 pixels of 4 bytes are 4 MiB, so one such texture fits under the 6 MiB limit and
    // two do not.
    const auto descriptor = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 1024, 1024, false);
    auto first = device->makeTexture(descriptor);
    ASSERT_TRUE(first);
    EXPECT_GE(first->allocatedSize(), 4u << 20);
    // Refusals come back as null rather than as exceptions. With at least 4 MiB in use, another 4
    // or 3 MiB would pass the limit, while 1 MiB still fits.
    EXPECT_FALSE(device->makeTexture(descriptor));
    EXPECT_FALSE(device->makeBuffer(3u << 20));
    EXPECT_TRUE(device->makeBuffer(1u << 20));
    // Dropping the last reference must give the bytes back to the count, or the same texture would
    // be refused again below.
    first.reset();
    EXPECT_TRUE(device->makeTexture(descriptor));
}

TEST_F(VulkanDeviceTest, CopiesUploadsAndMipmapsOnTheDeviceAndReadsThemBackOnRequest) {
    VORLITH_VULKAN_TEST_DEVICE(device);
    // An upload whose rows are 20 bytes apart (not a whole number of pixels of 8 bytes).
    constexpr std::uint32_t side = 4;
    // 84 bytes: 4 unused ones in front, then four rows of 16 bytes of pixels and 4 of padding.
    const auto staged = device->makeBuffer(20 * side + 4);
    for (std::uint32_t row = 0; row < side; ++row) {
        for (std::uint32_t x = 0; x < side; ++x) {
            std::uint8_t* pixel = staged->contents().data() + 4 + row * 20 + x * 4;
            pixel[0] = static_cast<std::uint8_t>(row * 60);
            pixel[1] = static_cast<std::uint8_t>(x * 60);
            pixel[2] = 10;
            pixel[3] = 255;
        }
    }
    TextureDescriptor descriptor = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, side, side, true);
    // Managed storage lets the CPU read the texture, but only after a synchronize, which the end
    // of this test depends on.
    descriptor.storageMode = StorageMode::managed;
    const auto texture = device->makeTexture(descriptor);
    const auto copy = device->makeTexture(descriptor);
    const auto queue = device->makeCommandQueue();
    auto buffer = queue->makeCommandBuffer();
    auto blit = buffer->makeBlitCommandEncoder();
    // With rgba8Unorm's 4 byte pixels, the offset of 4 and the pitch of 20 are both whole pixels,
    // so the rows are copied straight from the buffer with a row length of 5 texels.
    blit->copyFromBuffer(staged, 4, 20, 20 * side, {side, side, 1}, texture, 0, 0, {});
    blit->generateMipmaps(texture);
    blit->copyFromTexture(texture, copy);
    // Only the copy is synchronized. The original is left out on purpose for the last check.
    blit->synchronize(copy);
    blit->endEncoding();
    buffer->commit();
    ASSERT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(20)));
    ASSERT_EQ(buffer->error(), nullptr) << buffer->error()->what();

    std::vector<std::uint8_t> level0(side * side * 4);
    copy->getBytes(level0, side * 4, {{0, 0, 0}, {side, side, 1}}, 0);
    // Row 2, column 3: red is 2 * 60 and green is 3 * 60. Padding counted as pixels would shift
    // these values.
    EXPECT_EQ(level0[(2 * side + 3) * 4 + 0], 120);
    EXPECT_EQ(level0[(2 * side + 3) * 4 + 1], 180);
    // Level 2 (1x1) averages every texel: rows and columns 0, 60, 120, 180.
    std::vector<std::uint8_t> level2(4);
    copy->getBytes(level2, 4, {{0, 0, 0}, {1, 1, 1}}, 2);
    // The two halvings give 30 and 150, then 90. The tolerance of 1 allows for rounding at each
    // level.
    EXPECT_NEAR(level2[0], 90, 1);
    EXPECT_NEAR(level2[1], 90, 1);
    EXPECT_EQ(level2[3], 255);
    // The texture the GPU wrote but nobody synchronised stays unreadable, as in Metal.
    EXPECT_THROW(texture->getBytes(level2, 4, {{0, 0, 0}, {1, 1, 1}}, 2), ValidationError);
}

// Three descriptors are refused in turn, each mended where the last one failed, so that every
// refusal has its own cause.
TEST_F(VulkanDeviceTest, RefusesPipelinesWhoseProgramsTheDescriptorDoesNotFeed) {
    VORLITH_VULKAN_TEST_DEVICE(device);
    const auto library = device->makeLibrary(R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex positioned
#version 450
layout(location = 2) in vec4 position;
void main() { gl_Position = position; }
#pragma vorlith entry fragment second_target
#version 450
layout(location = 1) out vec4 colour;
void main() { colour = vec4(1.0); }
)");
    RenderPipelineDescriptor descriptor;
    descriptor.label = "broken";
    descriptor.vertexFunction = library->makeFunction("positioned");
    descriptor.colorAttachment = colorAttachment(PixelFormat::rgba8Unorm);
    try {
        device->makeRenderPipelineState(descriptor);
        ADD_FAILURE() << "a pipeline without its vertex attribute was made";
    } catch (const PipelineError& error) {
        // The message has to name the pipeline's label, the attribute's location and the entry,
        // which is what lets a caller find the mistake.
        EXPECT_STREQ(error.what(), "pipeline broken: vertex attribute 2 of positioned is not in the vertex descriptor");
    }
    // Attribute 2 is now fed from buffer 0 with a stride of 16, one float4. What remains wrong is
    // the fragment entry, which writes location 1 while the descriptor has a single colour
    // attachment.
    VertexDescriptor vertices;
    vertices.attributes[2] = {VertexFormat::float4, 0, 0};
    vertices.layouts[0] = {16};
    descriptor.vertexDescriptor = vertices;
    descriptor.fragmentFunction = library->makeFunction("second_target");
    EXPECT_THROW(device->makeRenderPipelineState(descriptor), PipelineError);
    // Without a fragment function and with the vertex input in order, the pixel format is all that
    // is left to refuse.
    descriptor.colorAttachment = colorAttachment(PixelFormat::bgra10XrSrgb);
    descriptor.fragmentFunction = nullptr;
    EXPECT_THROW(device->makeRenderPipelineState(descriptor), PipelineError);
}

TEST_F(VulkanDeviceTest, KeepsItsPipelineCacheBetweenRuns) {
    vorlith::testing::TemporaryFolder temporary;
    VulkanDevice::Options options;
    options.context.preference = DevicePreference::software;
    options.pipelineCacheFolder = temporary / "Vorlith";
    std::string reason;
    {
        // The device lives only in this block, because the cache is written at the latest when the
        // device goes. The file can then be examined below.
        const auto device = VulkanDevice::make(options, reason);
        if (!device) GTEST_SKIP() << reason;
        (void)pipelineFor(*device, overreachingSource, "cover", "overreach", PixelFormat::rgba8Unorm);
    }
    const auto written = std::filesystem::directory_iterator(temporary / "Vorlith");
    // A default iterator stands for the end of a folder, so this checks that at least one file was
    // written before its path is read.
    ASSERT_NE(written, std::filesystem::directory_iterator());
    const std::filesystem::path file = written->path();
    // Our header of 48 bytes, then at least the driver's own header (lavapipe keeps no more).
    EXPECT_GE(std::filesystem::file_size(file), 48u + 32u);
    // A second run reads it back: the blob passes every check and the driver takes it.
    const auto device = VulkanDevice::make(options, reason);
    ASSERT_TRUE(device);
    // The identity is built from the second device's properties, so the load succeeds only if the
    // file was kept for the same driver and device.
    PipelineCacheIdentity identity;
    identity.vendorId = device->context()->properties.vendorID;
    identity.deviceId = device->context()->properties.deviceID;
    std::memcpy(identity.pipelineCacheUuid, device->context()->properties.pipelineCacheUUID, 16);
    std::string problem;
    EXPECT_FALSE(PipelineCacheFile(temporary / "Vorlith", identity).load(problem).empty()) << problem;
}

}  // namespace
}  // namespace vorlith::platform::gpu::vulkan
