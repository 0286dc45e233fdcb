/*
 * Checks the software device through its public interface: each test records commands, commits
 * them, waits, and compares the bytes left in host memory. The fixture supplies a device, a queue
 * and helpers to make square textures and to run one command buffer. Results of private textures
 * are read with `inspectLevel`, which skips the storage rules, while the CPU access test goes
 * through `getBytes` and `replaceRegion` because those rules are its subject.
 */
#include "platform/gpu/BlitCommandEncoder.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/PngPresenter.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/SoftwareDevice.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorlith::platform::gpu {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so no test sees another's device, queue or
// textures.
class SoftwareDeviceBytes : public ::testing::Test {
protected:
    std::shared_ptr<Texture> texture(PixelFormat format, std::uint32_t side, bool mipmapped, StorageMode storage,
                                     TextureUsage usage = TextureUsage::shaderRead | TextureUsage::renderTarget) {
        TextureDescriptor descriptor = TextureDescriptor::texture2D(format, side, side, mipmapped);
        descriptor.usage = usage;
        descriptor.storageMode = storage;
        return device->makeTexture(descriptor);
    }
    // Records, commits and waits for one command buffer that is expected to succeed. A failed
    // ASSERT leaves only this function, not the calling test, which goes on to its own checks.
    void run(const std::function<void(CommandBuffer&)>& record) {
        auto buffer = queue->makeCommandBuffer();
        record(*buffer);
        buffer->commit();
        ASSERT_TRUE(buffer->waitUntilCompleted(10s));
        // The message after `<<` is evaluated only when the check fails, so a null error is not
        // dereferenced.
        ASSERT_EQ(buffer->error(), nullptr) << buffer->error()->what();
    }
    std::shared_ptr<SoftwareDevice> device = SoftwareDevice::make();
    // Must stay below `device`: members are initialised in declaration order and this one uses it.
    std::shared_ptr<CommandQueue> queue = device->makeCommandQueue();
};

// A 3x3 target has nine pixels, not a power of two, so the doubling fill has to end with a shorter
// copy: 1, 2, 4, 8, then 9 pixels.
TEST_F(SoftwareDeviceBytes, ClearsEveryRenderableFormat) {
    const PixelFormat formats[] = {PixelFormat::r8Unorm,      PixelFormat::r16Float,       PixelFormat::rg8Unorm,
                                   PixelFormat::rg16Float,    PixelFormat::rgba8Unorm,     PixelFormat::rgba8UnormSrgb,
                                   PixelFormat::bgra8Unorm,   PixelFormat::bgra8UnormSrgb, PixelFormat::rgba16Float,
                                   PixelFormat::bgra10XrSrgb, PixelFormat::bgr10XrSrgb};
    for (PixelFormat format : formats) {
        SCOPED_TRACE(std::string(toString(format)));
        auto target = texture(format, 3, false, StorageMode::private_);
        run([&](CommandBuffer& buffer) {
            // The store action keeps its default. The expected bytes depend on that default not
            // being `dontCare`, which would overwrite the clear at the end of the pass.
            RenderPassDescriptor pass;
            pass.colorAttachment.texture = target;
            pass.colorAttachment.loadAction = LoadAction::clear;
            pass.colorAttachment.clearColor = {1, 0.5, 0, 0.25};
            buffer.makeRenderCommandEncoder(pass)->endEncoding();
        });
        std::vector<std::uint8_t> pixel(pixelFormatInfo(format)->bytesPerBlock);
        // The expected pixel comes from the same `encodePixel` the device uses, so this test
        // covers the filling of the level and not the encoding itself.
        encodePixel(format, {1, 0.5f, 0, 0.25f}, pixel);
        std::vector<std::uint8_t> expected;
        for (int i = 0; i < 9; ++i) expected.insert(expected.end(), pixel.begin(), pixel.end());
        EXPECT_EQ(target->inspectLevel(0), expected);
    }
}

TEST_F(SoftwareDeviceBytes, LoadKeepsAndDontCareScramblesThePreviousContents) {
    auto target = texture(PixelFormat::r8Unorm, 2, false, StorageMode::shared);
    const std::uint8_t start[4] = {1, 2, 3, 4};
    // One byte per texel and two texels per row, hence a row pitch of 2.
    target->replaceRegion({{}, {2, 2, 1}}, 0, start, 2);
    // Both cases share one target, so the order counts: `load` must run while the uploaded bytes
    // are still there, since `dontCare` destroys them.
    const std::pair<LoadAction, std::vector<std::uint8_t>> cases[] = {
        {LoadAction::load, {1, 2, 3, 4}}, {LoadAction::dontCare, std::vector<std::uint8_t>(4, 0xA5)}};
    for (const auto& c : cases) {
        const LoadAction action = c.first;
        const std::vector<std::uint8_t>& expected = c.second;
        run([&](CommandBuffer& buffer) {
            RenderPassDescriptor pass;
            pass.colorAttachment.texture = target;
            pass.colorAttachment.loadAction = action;
            buffer.makeRenderCommandEncoder(pass)->endEncoding();
        });
        EXPECT_EQ(target->inspectLevel(0), expected);
    }
}

TEST_F(SoftwareDeviceBytes, UploadsCopiesAndBuildsMipmaps) {
    // A 4x4 RGBA16F upload with padded rows (40 bytes apart), then mipmaps and a copy.
    auto source = texture(PixelFormat::rgba16Float, 4, true, StorageMode::private_, TextureUsage::shaderRead);
    // Eight unused bytes in front, then four rows 40 bytes apart: 168 bytes. A row holds 4 texels
    // of 8 bytes, 32 in all, and 8 bytes of padding, so mixing up pitch and row length would shift
    // the texels.
    auto staging = device->makeBuffer(8 + 40 * 4);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            const float value = (x + y) % 2 == 0 ? 1.0f : 0.0f;  // a checkerboard
            encodePixel(PixelFormat::rgba16Float, {value, value / 2, 0.25f, 1},
                        staging->contents().subspan(8 + y * 40 + x * 8, 8));
        }
    }
    auto copy = texture(PixelFormat::rgba16Float, 4, true, StorageMode::private_, TextureUsage::shaderRead);
    run([&](CommandBuffer& buffer) {
        auto blit = buffer.makeBlitCommandEncoder();
        // Offset 8 skips the leading bytes, 40 is the row pitch, and 160 is the four rows
        // together.
        blit->copyFromBuffer(staging, 8, 40, 160, {4, 4, 1}, source, 0, 0, {});
        // The upload has to come before this and the copy after it, because the copy is expected
        // to carry all three levels.
        blit->generateMipmaps(source);
        blit->copyFromTexture(source, copy);
        blit->endEncoding();
    });
    const std::vector<std::uint8_t> top = source->inspectLevel(0);
    // Byte 8 is the second texel, x = 1 and y = 0. Its sum is odd, so red and green are 0 while
    // blue and alpha keep their constants.
    EXPECT_EQ(decodePixel(PixelFormat::rgba16Float, std::span(top).subspan(8, 8)), (Color4{0, 0, 0.25f, 1}));
    // Each 2x2 block holds 1, 0, 0, 1, which averages to 0.5 in red and 0.25 in green. Level 2
    // averages four equal texels and stays the same. Half floats hold these values exactly, so
    // equality is a fair test.
    for (std::uint32_t level = 1; level < 3; ++level) {  // every smaller texel averages to grey
        const std::vector<std::uint8_t> bytes = source->inspectLevel(level);
        EXPECT_EQ(decodePixel(PixelFormat::rgba16Float, std::span(bytes).subspan(0, 8)),
                  (Color4{0.5f, 0.25f, 0.25f, 1}));
    }
    for (std::uint32_t level = 0; level < 3; ++level) EXPECT_EQ(copy->inspectLevel(level), source->inspectLevel(level));
}

// Walks through the storage rules: private textures refuse the CPU both ways, and a managed one
// refuses reads between a GPU write and the next synchronize.
TEST_F(SoftwareDeviceBytes, KeepsMetalsCpuAccessRules) {
    auto privateTexture = texture(PixelFormat::rgba8Unorm, 2, false, StorageMode::private_);
    std::vector<std::uint8_t> bytes(16);
    EXPECT_THROW(privateTexture->getBytes(bytes, 8, {{}, {2, 2, 1}}, 0), ValidationError);
    EXPECT_THROW(privateTexture->replaceRegion({{}, {2, 2, 1}}, 0, bytes, 8), ValidationError);

    auto managed = texture(PixelFormat::bgra8Unorm, 2, false, StorageMode::managed);
    RenderPassDescriptor pass;
    pass.colorAttachment.texture = managed;
    pass.colorAttachment.loadAction = LoadAction::clear;
    pass.colorAttachment.clearColor = {1, 0, 0, 1};
    run([&](CommandBuffer& buffer) { buffer.makeRenderCommandEncoder(pass)->endEncoding(); });
    // The clear marked the texture as written by the GPU, so the read is refused although region
    // and buffer are right.
    EXPECT_THROW(managed->getBytes(bytes, 8, {{}, {2, 2, 1}}, 0), ValidationError);
    run([&](CommandBuffer& buffer) {
        auto blit = buffer.makeBlitCommandEncoder();
        blit->synchronize(managed);
        blit->endEncoding();
    });
    managed->getBytes(bytes, 8, {{}, {2, 2, 1}}, 0);
    // Opaque red in BGRA byte order: blue 0, green 0, red 255, alpha 255.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{0, 0, 255, 255}));
    // Two rows of 8 bytes, 8 apart, need 16 bytes, so 15 is one too few. The texture is
    // synchronized by now, which leaves the size as the reason to throw.
    std::vector<std::uint8_t> tooSmall(15);
    EXPECT_THROW(managed->getBytes(tooSmall, 8, {{}, {2, 2, 1}}, 0), ValidationError);
    // Origin 1 plus size 2 reaches 3, beyond the 2x2 level.
    EXPECT_THROW(managed->getBytes(bytes, 8, {{1, 1, 0}, {2, 2, 1}}, 0), ValidationError);
}

TEST_F(SoftwareDeviceBytes, PresentsADrawableToAPng) {
    testing::TemporaryFolder folder;
    // Shared with the drawable, so the test can read the counters after the present.
    auto presenter = std::make_shared<PngPresenter>(folder / "frame.png");
    auto drawable = std::make_shared<Drawable>(
        texture(PixelFormat::bgra8UnormSrgb, 2, false, StorageMode::private_, TextureUsage::renderTarget), presenter);
    run([&](CommandBuffer& buffer) {
        RenderPassDescriptor pass;
        pass.colorAttachment.texture = drawable->texture();
        pass.colorAttachment.loadAction = LoadAction::clear;
        pass.colorAttachment.clearColor = {0.5, 0, 1, 1};
        buffer.makeRenderCommandEncoder(pass)->endEncoding();
        buffer.present(drawable);
    });
    EXPECT_EQ(presenter->presentCount(), 1u);
    EXPECT_EQ(presenter->failureCount(), 0u);
    // `file_size` throws when the file does not exist, so this also proves that it was written.
    EXPECT_GT(std::filesystem::file_size(folder / "frame.png"), 0u);
    const std::vector<std::uint8_t> rgba = displayRgba8(*drawable->texture());
    // Linear 0.5 becomes about 0.735 in sRGB, which is 188 of 255; 0 and 1 stay at the ends. The
    // target stores BGRA, while this result is in RGBA order.
    EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<std::uint8_t>{188, 0, 255, 255}));

    // Not done through `run`, which asserts that there is no error; here the error is the expected
    // result.
    auto again = queue->makeCommandBuffer();
    again->present(drawable);
    again->commit();
    ASSERT_TRUE(again->waitUntilCompleted(10s));
    ASSERT_NE(again->error(), nullptr);
    EXPECT_NE(std::string(again->error()->what()).find("presented twice"), std::string::npos);
}

}  // namespace
}  // namespace vorlith::platform::gpu
