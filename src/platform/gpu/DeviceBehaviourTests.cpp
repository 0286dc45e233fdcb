// The behaviour every device implementation must show. Add an implementation to the
// instantiation at the bottom to run the whole suite against it.
#include "platform/gpu/BlendMode.h"
#include "platform/gpu/BlitCommandEncoder.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/SoftwareDevice.h"
#include "testing/VulkanTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace vorlith::platform::gpu {
namespace {

using namespace std::chrono_literals;
// Bounds every wait on a buffer in this suite, so that a stuck completion thread shows up as a
// failure and not as a hang.
constexpr auto completionLimit = 10s;

// One device under test. `make` may return null, which skips the test, and it is called again by
// the case that needs a second device.
struct Implementation {
    const char* name;
    std::function<std::shared_ptr<Device>()> make;
};

// Both sources define the same two entry names, so `pipeline` can look them up without knowing
// which language the device takes.
const char* presentMetal = R"(
vertex float4 present_vertex(uint vid [[vertex_id]]) { return float4(0); }
fragment float4 present_fragment(float4 p [[position]]) { return float4(1); }
)";

const char* presentGlsl = R"(#pragma vorlith library glsl450
#pragma vorlith entry vertex present_vertex
#version 450
void main() { gl_Position = vec4(0.0); }
#pragma vorlith entry fragment present_fragment
#version 450
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0); }
)";

// A Vulkan device with validation, or none (the suite then skips) when the machine has no
// Vulkan driver at all; any other failure to make one fails the test.
std::shared_ptr<Device> makeVulkanDevice() {
    auto made = testing::makeVulkanTestDevice();
    if (!made.device && !made.noDriver) ADD_FAILURE() << made.reason;
    return made.device;
}

// Gives each test a fresh device and queue and collects uncaptured errors. The helpers and fields
// further down are public because the rule cases reach them through a `DeviceBehaviour&`, which
// protected access would not allow from a derived test class.
class DeviceBehaviour : public ::testing::TestWithParam<Implementation> {
protected:
    void SetUp() override {
        device = GetParam().make();
        // Skipping leaves SetUp at once and the test body does not run, but TearDown still does,
        // with both pointers null.
        if (!device) GTEST_SKIP() << "no Vulkan driver is installed";
        presentSource = device->shaderLanguage() == ShaderLanguage::metal ? presentMetal : presentGlsl;
        // Runs on whichever thread made the error, hence the lock around the list.
        device->setUncapturedErrorHandler([this](const ValidationError& error) {
            std::lock_guard lock(mutex);
            uncaptured.push_back(error.what());
        });
        queue = device->makeCommandQueue();
        ASSERT_TRUE(queue);
    }

    void TearDown() override {
        // The queue and the device are let go before the validation messages are collected, so
        // that messages raised while they are torn down can fail the test too.
        queue.reset();
        device.reset();
        for (const std::string& message : testing::takeValidationMessages()) ADD_FAILURE() << message;
    }

public:
    // A 4x4 texture with one level that can be both rendered to and sampled, so the rule cases
    // break just the rule they name. Several cases count on the size: in rgba8Unorm a row is 4 x 4
    // = 16 bytes and the whole level 64.
    std::shared_ptr<Texture> target(PixelFormat format = PixelFormat::rgba8Unorm) {
        TextureDescriptor descriptor = TextureDescriptor::texture2D(format, 4, 4, false);
        descriptor.usage = TextureUsage::shaderRead | TextureUsage::renderTarget;
        descriptor.storageMode = StorageMode::private_;
        return device->makeTexture(descriptor);
    }

    // Compiles the library anew on each call, so a pending library fault would fire here before a
    // pipeline fault. Exceptions pass through to the caller, which the refusal tests rely on.
    std::shared_ptr<RenderPipelineState> pipeline(PixelFormat format, std::optional<VertexDescriptor> vertices = {}) {
        const auto library = device->makeLibrary(presentSource);
        RenderPipelineDescriptor descriptor;
        descriptor.vertexFunction = library->makeFunction("present_vertex");
        descriptor.fragmentFunction = library->makeFunction("present_fragment");
        descriptor.vertexDescriptor = std::move(vertices);
        descriptor.colorAttachment =
            colorAttachment(format, BlendFactors{BlendFactor::sourceAlpha, BlendFactor::sourceAlpha,
                                                 BlendFactor::oneMinusSourceAlpha, BlendFactor::oneMinusSourceAlpha});
        return device->makeRenderPipelineState(descriptor);
    }

    // The store action is left at its default, which the frame log shows as `store`.
    static RenderPassDescriptor clearPass(std::shared_ptr<Texture> texture) {
        RenderPassDescriptor pass;
        pass.colorAttachment.texture = std::move(texture);
        pass.colorAttachment.loadAction = LoadAction::clear;
        pass.colorAttachment.clearColor = {0, 0, 0, 1};
        return pass;
    }

    // Waits first, because a buffer has no error before it completes. An empty string means
    // success; a timeout is recorded as a failure of its own, and the test goes on.
    static std::string completedError(const std::shared_ptr<CommandBuffer>& buffer) {
        EXPECT_TRUE(buffer->waitUntilCompleted(completionLimit));
        return buffer->error() ? buffer->error()->what() : "";
    }

    std::shared_ptr<Device> device;
    const char* presentSource = presentMetal;
    std::shared_ptr<CommandQueue> queue;
    // Guards `uncaptured`, and in the handler test also the vectors that the completion thread
    // fills.
    std::mutex mutex;
    std::vector<std::string> uncaptured;
};

// Compares the whole log of two passes, one drawing a quad into a texture and one sampling that
// texture into a second target.
TEST_P(DeviceBehaviour, RecordsTheExactLogOfACorrectFrame) {
    const auto scene = target();
    // Labels are set before anything is recorded, since log lines are written at recording time
    // and would not pick up a later name.
    scene->setLabel("scene");
    const auto drawableTexture = target(PixelFormat::bgra8Unorm);
    drawableTexture->setLabel("drawable");
    VertexDescriptor vertices;
    // One float2 at offset 0 with a stride of 8 bytes, so the four vertices of the strip read 4 x
    // 8 = 32 bytes, exactly the size of the quad buffer.
    vertices.attributes[0] = {VertexFormat::float2, 0, 0};
    vertices.layouts[0] = {8};
    const auto scenePipeline = pipeline(PixelFormat::rgba8Unorm, vertices);
    scenePipeline->setLabel("quad");
    // The pipeline's format has to equal that of the pass target, so the second pass needs its own
    // pipeline in bgra8Unorm.
    const auto presentPipeline = pipeline(PixelFormat::bgra8Unorm);
    presentPipeline->setLabel("present");
    const auto quad = device->makeBuffer(32);
    quad->setLabel("quad vertices");
    const auto sampler = device->makeSamplerState({});
    sampler->setLabel("clamp");
    const std::uint8_t uniforms[64] = {};
    const std::uint8_t flags[4] = {1, 0, 0, 0};

    auto buffer = queue->makeCommandBuffer();
    auto encoder = buffer->makeRenderCommandEncoder(clearPass(scene));
    encoder->setRenderPipelineState(scenePipeline);
    encoder->setFrontFacingWinding(Winding::counterClockwise);
    encoder->setCullMode(CullMode::back);
    encoder->setVertexBuffer(quad, 0, 0);
    // Index 0 is taken by the vertex buffer that the descriptor describes, so the inline bytes go
    // to index 1.
    encoder->setVertexBytes(uniforms, 1);
    encoder->setFragmentBytes(uniforms, 1);
    // Binding null is allowed and is logged as `none`.
    encoder->setFragmentTexture(nullptr, 0);
    encoder->setFragmentSamplerState(sampler, 0);
    encoder->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
    encoder->endEncoding();
    RenderPassDescriptor present = clearPass(drawableTexture);
    present.colorAttachment.loadAction = LoadAction::dontCare;
    auto presentEncoder = buffer->makeRenderCommandEncoder(present);
    presentEncoder->setRenderPipelineState(presentPipeline);
    // Sampling the scene is legal here because it was the target of the previous pass, not of this
    // one.
    presentEncoder->setFragmentTexture(scene, 0);
    presentEncoder->setFragmentTexture(scene, 1);
    presentEncoder->setFragmentBytes(flags, 0);
    presentEncoder->drawPrimitives(PrimitiveType::triangle, 0, 3);
    presentEncoder->endEncoding();
    buffer->commit();

    EXPECT_EQ(completedError(buffer), "");
    EXPECT_EQ(buffer->status(), CommandBufferStatus::completed);
    // Read after completion, which also shows that the log outlives the work it describes.
    EXPECT_EQ(buffer->log().text(),
              "renderPass scene rgba8Unorm 4x4 load=clear(0,0,0,1) store=store\n"
              "setRenderPipelineState quad\n"
              "setFrontFacingWinding counterClockwise\n"
              "setCullMode back\n"
              "setVertexBuffer quad vertices offset=0 index=0\n"
              "setVertexBytes length=64 index=1\n"
              "setFragmentBytes length=64 index=1\n"
              "setFragmentTexture none index=0\n"
              "setFragmentSamplerState clamp index=0\n"
              "drawPrimitives triangleStrip start=0 count=4 instances=1\n"
              "endEncoding\n"
              "renderPass drawable bgra8Unorm 4x4 load=dontCare store=store\n"
              "setRenderPipelineState present\n"
              "setFragmentTexture scene index=0\n"
              "setFragmentTexture scene index=1\n"
              "setFragmentBytes length=4 index=0\n"
              "drawPrimitives triangle start=0 count=3 instances=1\n"
              "endEncoding\n");
    EXPECT_TRUE(uncaptured.empty());
}

// One broken rule per case: the buffer completes with that error and does not execute.
struct RuleCase {
    const char* name;
    // A part of the expected message, searched for as a substring, so a case need not spell out
    // labels or other surrounding text.
    const char* fragment;
    // Records the faulty calls on a new buffer. It may commit the buffer itself; otherwise the
    // loop does.
    std::function<void(DeviceBehaviour&, CommandBuffer&)> record;
};

// Runs each case on its own buffer, because a buffer keeps just its first error and a shared one
// would hide the later cases.
TEST_P(DeviceBehaviour, ReportsEachBrokenRuleAsTheCommandBuffersError) {
    VertexDescriptor vertices;
    // One float4 per vertex with a stride of 16 bytes; the byte counts expected by the vertex
    // buffer cases follow from this.
    vertices.attributes[0] = {VertexFormat::float4, 0, 0};
    vertices.layouts[0] = {16};
    const RuleCase cases[] = {
        {"second open encoder", "while another encoder of the command buffer is open",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             // The first encoder stays open while the second is requested. Ending it properly
             // afterwards leaves the refused request as the one broken rule.
             auto first = b.makeBlitCommandEncoder();
             EXPECT_EQ(b.makeRenderCommandEncoder(clearPass(t.target())), nullptr);
             first->endEncoding();
         }},
        {"commit with open encoder", "commit while an encoder of the command buffer is open",
         [](DeviceBehaviour&, CommandBuffer& b) {
             // The encoder is still open when commit runs and is released only after it, so the
             // commit is the first broken rule. This case commits its own buffer.
             static std::unique_ptr<BlitCommandEncoder> kept;
             kept = b.makeBlitCommandEncoder();
             b.commit();
             kept.reset();
         }},
        {"encoder released open", "released without endEncoding",
         [](DeviceBehaviour& t, CommandBuffer& b) { (void)b.makeRenderCommandEncoder(clearPass(t.target())); }},
        {"format mismatch", "is made for bgra8Unorm, the pass target",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             // The pass target is rgba8Unorm, so a bgra8Unorm pipeline cannot be used with it.
             auto e = b.makeRenderCommandEncoder(clearPass(t.target()));
             e->setRenderPipelineState(t.pipeline(PixelFormat::bgra8Unorm));
             e->endEncoding();
         }},
        {"target without render usage", "lacks render-target usage",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             // The usage is left at the default of `texture2D`, which does not include rendering,
             // so no encoder is made and there is nothing to end.
             auto texture = t.device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 2, 2, false));
             EXPECT_EQ(b.makeRenderCommandEncoder(clearPass(texture)), nullptr);
         }},
        {"sampling without shader-read", "lacks shader-read usage",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             // Render-target usage replaces the default, which takes shader reading away.
             TextureDescriptor d = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 2, 2, false);
             d.usage = TextureUsage::renderTarget;
             auto e = b.makeRenderCommandEncoder(clearPass(t.target()));
             e->setFragmentTexture(t.device->makeTexture(d), 0);
             e->endEncoding();
         }},
        {"sampling the pass's target", "the pass's own render target",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             auto texture = t.target();
             auto e = b.makeRenderCommandEncoder(clearPass(texture));
             e->setFragmentTexture(texture, 0);
             e->endEncoding();
         }},
        {"inline bytes over 4096", "of 4097 bytes; inline bytes must be 1...4096",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             auto e = b.makeRenderCommandEncoder(clearPass(t.target()));
             // One byte more than the inline limit of 4096.
             std::vector<std::uint8_t> bytes(4097);
             e->setVertexBytes(bytes, 1);
             e->endEncoding();
         }},
        {"texture index out of range", "setFragmentTexture index 31 is outside 0...30",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             auto e = b.makeRenderCommandEncoder(clearPass(t.target()));
             // A null texture is legal in itself, so the index is the only thing wrong here; the
             // range is checked even when nothing is bound.
             e->setFragmentTexture(nullptr, 31);
             e->endEncoding();
         }},
        {"sampler index out of range", "setFragmentSamplerState index 16 is outside 0...15",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             auto e = b.makeRenderCommandEncoder(clearPass(t.target()));
             // As with textures, null is fine and 16 is the first index past the range.
             e->setFragmentSamplerState(nullptr, 16);
             e->endEncoding();
         }},
        {"draw without pipeline", "drawPrimitives without a render pipeline state",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             auto e = b.makeRenderCommandEncoder(clearPass(t.target()));
             e->drawPrimitives(PrimitiveType::triangle, 0, 3);
             e->endEncoding();
         }},
        {"draw without vertex buffer 0", "draw without a vertex buffer at index 0",
         [vertices](DeviceBehaviour& t, CommandBuffer& b) {
             // The pipeline expects vertices at index 0 and nothing is bound there.
             auto e = b.makeRenderCommandEncoder(clearPass(t.target()));
             e->setRenderPipelineState(t.pipeline(PixelFormat::rgba8Unorm, vertices));
             e->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
             e->endEncoding();
         }},
        {"vertex buffer too small", "vertex buffer 0 holds 48 bytes, the draw reads 64",
         [vertices](DeviceBehaviour& t, CommandBuffer& b) {
             auto e = b.makeRenderCommandEncoder(clearPass(t.target()));
             e->setRenderPipelineState(t.pipeline(PixelFormat::rgba8Unorm, vertices));
             // 48 bytes hold three vertices of 16, while the strip draws four and needs 64.
             e->setVertexBuffer(t.device->makeBuffer(48), 0, 0);
             e->drawPrimitives(PrimitiveType::triangleStrip, 0, 4);
             e->endEncoding();
         }},
        {"index reaches past vertices", "vertex buffer 0 holds 64 bytes, the draw reads 96",
         [vertices](DeviceBehaviour& t, CommandBuffer& b) {
             auto e = b.makeRenderCommandEncoder(clearPass(t.target()));
             e->setRenderPipelineState(t.pipeline(PixelFormat::rgba8Unorm, vertices));
             e->setVertexBuffer(t.device->makeBuffer(64), 0, 0);
             // The buffer's 64 bytes hold vertices 0 to 3, but the largest index is 5, so the draw
             // needs (5 + 1) x 16 = 96 bytes. The index count alone, 3, would not reveal this.
             const std::uint32_t indexes[3] = {0, 5, 1};
             auto indexBuffer = t.device->makeBuffer(sizeof indexes);
             // The indexes are written before the draw is recorded, since the check reads them to
             // find the largest.
             std::memcpy(indexBuffer->contents().data(), indexes, sizeof indexes);
             e->drawIndexedPrimitives(PrimitiveType::triangle, 3, IndexType::uint32, indexBuffer, 0);
             e->endEncoding();
         }},
        {"index buffer too small", "holds 8 bytes, the draw reads 3 indexes",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             auto e = b.makeRenderCommandEncoder(clearPass(t.target()));
             e->setRenderPipelineState(t.pipeline(PixelFormat::rgba8Unorm));
             // Three uint32 indexes take 12 bytes and the buffer has 8. The pipeline has no vertex
             // descriptor, so no vertex buffer rule gets in the way.
             e->drawIndexedPrimitives(PrimitiveType::triangle, 3, IndexType::uint32, t.device->makeBuffer(8), 0);
             e->endEncoding();
         }},
        {"call after endEncoding", "setCullMode after endEncoding",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             auto e = b.makeRenderCommandEncoder(clearPass(t.target()));
             e->endEncoding();
             // The encoder object still exists after it ended, so the late call is reported
             // through its command buffer, which is not yet committed.
             e->setCullMode(CullMode::back);
         }},
        {"resource of another device", "of another device",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             // A second device of the same implementation; its texture is valid in every other
             // respect, mipmaps included.
             auto other = GetParam().make();
             auto e = b.makeBlitCommandEncoder();
             e->generateMipmaps(other->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, true)));
             e->endEncoding();
             (void)t;
         }},
        {"upload rows too short", "with 12 bytes per row; a row of 4 pixels of rgba8Unorm needs 16",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             auto e = b.makeBlitCommandEncoder();
             // Four pixels of four bytes need 16 bytes per row, and 12 are given.
             e->copyFromBuffer(t.device->makeBuffer(64), 0, 12, 64, {4, 4, 1}, t.target(), 0, 0, {});
             e->endEncoding();
         }},
        {"upload past the level", "is outside level 1 of",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             // Level 1 of a 4x4 texture is 2x2, so a 4x4 region does not fit. The source side is
             // right, with 4 rows of 16 bytes in a 64-byte buffer.
             auto texture = t.device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, true));
             auto e = b.makeBlitCommandEncoder();
             e->copyFromBuffer(t.device->makeBuffer(64), 0, 16, 64, {4, 4, 1}, texture, 0, 1, {});
             e->endEncoding();
         }},
        {"synchronize of shared storage", "whose storage is shared, not managed",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             auto e = b.makeBlitCommandEncoder();
             // The storage mode is left at the default, which is shared, while synchronizing
             // applies to managed storage.
             e->synchronize(t.device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 4, 4, false)));
             e->endEncoding();
         }},
        {"copy between mismatched textures", "format and size must match",
         [](DeviceBehaviour& t, CommandBuffer& b) {
             auto e = b.makeBlitCommandEncoder();
             // Both textures are 4x4, so the format is the only difference.
             e->copyFromTexture(t.target(), t.target(PixelFormat::bgra8Unorm));
             e->endEncoding();
         }},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = queue->makeCommandBuffer();
        c.record(*this, *buffer);
        // Skips the case that has already committed, since a second commit would go to the
        // uncaptured-error handler.
        if (buffer->status() == CommandBufferStatus::notEnqueued) buffer->commit();
        const std::string error = completedError(buffer);
        EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
        EXPECT_EQ(buffer->status(), CommandBufferStatus::error);
        // The type matters as well as the text: a broken rule must arrive as a validation error,
        // not as an execution failure.
        EXPECT_NE(std::dynamic_pointer_cast<const ValidationError>(buffer->error()), nullptr);
    }
}

// Late calls must not change a committed buffer. It completes without an error, and the three
// complaints reach the handler in call order.
TEST_P(DeviceBehaviour, ReportsCallsOnACommittedBufferAsUncapturedErrors) {
    auto buffer = queue->makeCommandBuffer();
    buffer->commit();
    // The handler must be dropped, so running it at all fails the test.
    buffer->addCompletedHandler([](CommandBuffer&) { ADD_FAILURE() << "a handler added after commit ran"; });
    buffer->commit();
    EXPECT_EQ(buffer->makeBlitCommandEncoder(), nullptr);
    EXPECT_TRUE(buffer->waitUntilCompleted(completionLimit));
    EXPECT_EQ(buffer->status(), CommandBufferStatus::completed);
    std::lock_guard lock(mutex);
    ASSERT_EQ(uncaptured.size(), 3u);
    EXPECT_EQ(uncaptured[0], "addCompletedHandler on a committed command buffer");
    EXPECT_EQ(uncaptured[1], "commit on a committed command buffer");
    EXPECT_EQ(uncaptured[2], "makeBlitCommandEncoder on a committed command buffer");
}

TEST_P(DeviceBehaviour, FlagsACommandBufferReleasedWithoutCommit) {
    {
        // The inner block drops the last holder, so the buffer's destructor has reported before
        // the list is read.
        auto buffer = queue->makeCommandBuffer();
        // Making the encoder and ending it account for the 2 commands in the expected message.
        buffer->makeBlitCommandEncoder()->endEncoding();
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(uncaptured.size(), 1u);
    EXPECT_EQ(uncaptured[0], "a command buffer with 2 recorded commands was released without commit");
}

// Checks handler order, thread and count, and that textures live through the handlers but not past
// completion.
TEST_P(DeviceBehaviour, RunsHandlersOnceOffTheCallerInCommitOrderWithResourcesAlive) {
    // Holding completions before the first commit keeps all three buffers unfinished. Without it
    // they might complete before the checks on live textures and on the committed status below.
    device->faults().holdCompletions();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<bool> aliveInHandler;
    std::vector<std::weak_ptr<Texture>> textures;
    std::vector<std::shared_ptr<CommandBuffer>> buffers;
    for (int i = 0; i < 3; ++i) {
        auto texture = target();
        textures.push_back(texture);
        auto buffer = queue->makeCommandBuffer();
        buffer->makeRenderCommandEncoder(clearPass(texture))->endEncoding();
        // The handler captures a weak pointer, because a shared one would keep the texture alive
        // by itself and prove nothing about the buffer.
        const std::weak_ptr<Texture> weak = texture;
        for (int handler = 0; handler < 2; ++handler) {
            buffer->addCompletedHandler([&, i, handler, weak](CommandBuffer& completed) {
                std::lock_guard lock(mutex);
                // Encodes buffer and handler in one number: the second handler of the third buffer
                // gives 2 x 10 + 1 = 21.
                order.push_back(i * 10 + handler);
                threads.push_back(std::this_thread::get_id());
                aliveInHandler.push_back(!weak.expired() && completed.status() == CommandBufferStatus::completed);
            });
        }
        buffer->commit();
        buffers.push_back(buffer);
    }
    // The caller has let go of its textures; the committed buffers still hold them.
    for (const auto& texture : textures) EXPECT_FALSE(texture.expired());
    // The completion thread may already have taken this buffer off the queue, but it waits for the
    // release before completing it, so the status is still committed.
    EXPECT_EQ(buffers[0]->status(), CommandBufferStatus::committed);
    device->faults().releaseCompletions();
    // The wait ends after the handlers ran and the resources were released, so the vectors and
    // weak pointers can be checked from here on.
    for (const auto& buffer : buffers) ASSERT_TRUE(buffer->waitUntilCompleted(completionLimit));

    EXPECT_EQ(order, (std::vector<int>{0, 1, 10, 11, 20, 21}));
    for (std::thread::id thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(aliveInHandler, std::vector<bool>(6, true));
    // The buffers are still held in `buffers`, so the textures went because the work completed and
    // not because the buffers were destroyed.
    for (const auto& texture : textures) EXPECT_TRUE(texture.expired());
}

TEST_P(DeviceBehaviour, FailsTheNthMakeCallOfEachKind) {
    FaultInjection& faults = device->faults();
    // Arms a single failure: the second call fails, while the first and the third succeed.
    faults.failNth(FaultKind::texture, 2);
    const auto descriptor = TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 2, 2, false);
    EXPECT_TRUE(device->makeTexture(descriptor));
    EXPECT_FALSE(device->makeTexture(descriptor));
    EXPECT_TRUE(device->makeTexture(descriptor));

    faults.failNth(FaultKind::buffer, 1);
    EXPECT_FALSE(device->makeBuffer(16));
    faults.failNth(FaultKind::commandQueue, 1);
    // SetUp has already made a queue, yet this call is the one that fails, so the count starts
    // when the fault is armed.
    EXPECT_FALSE(device->makeCommandQueue());
    faults.failNth(FaultKind::commandBuffer, 1);
    EXPECT_FALSE(queue->makeCommandBuffer());
    faults.failNth(FaultKind::library, 1);
    EXPECT_THROW(device->makeLibrary(presentSource), LibraryError);
    faults.failNth(FaultKind::renderPipelineState, 1);
    // The helper compiles a library first; the library fault was used up above, so the pipeline
    // fault is the one reached.
    EXPECT_THROW(pipeline(PixelFormat::rgba8Unorm), PipelineError);
    // The failed call is counted along with the two that succeeded.
    EXPECT_EQ(faults.calls(FaultKind::texture), 3u);

    faults.failNth(FaultKind::execution, 1);
    // Nothing is recorded, so the error can come from the injected execution fault alone.
    auto buffer = queue->makeCommandBuffer();
    buffer->commit();
    EXPECT_NE(completedError(buffer).find("could not execute"), std::string::npos);
    EXPECT_NE(std::dynamic_pointer_cast<const ExecutionError>(buffer->error()), nullptr);
}

// Covers three ways of refusing: a silent null, a null with an uncaptured error, and an exception.
TEST_P(DeviceBehaviour, RefusesInvalidDescriptorsAsMetalDoes) {
    EXPECT_FALSE(device->makeBuffer(0));
    EXPECT_FALSE(device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 16385, 1, false)));
    // A value cast into the enum that names no known format; it must be refused before anything
    // looks up its properties.
    EXPECT_FALSE(device->makeTexture(TextureDescriptor::texture2D(static_cast<PixelFormat>(3), 1, 1, false)));
    TextureDescriptor compressedTarget = TextureDescriptor::texture2D(PixelFormat::bc1Rgba, 4, 4, false);
    compressedTarget.usage = TextureUsage::renderTarget;
    EXPECT_FALSE(device->makeTexture(compressedTarget));
    // An unknown function name gives null and not an exception, even though the library itself
    // compiled.
    EXPECT_EQ(device->makeLibrary(presentSource)->makeFunction("we_vertex"), nullptr);
    // Neither a valid Metal function nor a GLSL library in the expected form, so the same text
    // fails on both kinds of device.
    EXPECT_THROW(device->makeLibrary("vertex float4 f( {"), LibraryError);

    const auto library = device->makeLibrary(presentSource);
    RenderPipelineDescriptor swapped;
    // A fragment function in the vertex slot; both come from the same device, so the stage is what
    // is wrong.
    swapped.vertexFunction = library->makeFunction("present_fragment");
    swapped.colorAttachment.pixelFormat = PixelFormat::rgba8Unorm;
    EXPECT_THROW(device->makeRenderPipelineState(swapped), PipelineError);
    VertexDescriptor pastStride;
    // A float4 at offset 4 ends at byte 20, past the stride of 16.
    pastStride.attributes[0] = {VertexFormat::float4, 4, 0};
    pastStride.layouts[0] = {16};
    EXPECT_THROW(pipeline(PixelFormat::rgba8Unorm, pastStride), PipelineError);
    std::lock_guard lock(mutex);
    // The three refused textures. The zero-length buffer is not reported, and library and pipeline
    // errors are thrown instead.
    EXPECT_EQ(uncaptured.size(), 3u);
}

TEST_P(DeviceBehaviour, CountsAllocatedMemoryOfLiveResources) {
    // Taken as a baseline, so the test does not depend on what the device itself already holds.
    const std::uint64_t before = device->currentAllocatedSize();
    {
        auto texture = device->makeTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 256, 256, true));
        auto buffer = device->makeBuffer(100);
        if (device->shaderLanguage() == ShaderLanguage::metal) {
            EXPECT_EQ(texture->allocatedSize(), 349524u);  // 256x256x4 and every smaller level
            EXPECT_EQ(buffer->allocatedSize(), 100u);
        } else {
            // What the driver really allocated, at least the texels and bytes.
            EXPECT_GE(texture->allocatedSize(), 349524u);
            EXPECT_GE(buffer->allocatedSize(), 100u);
        }
        // The device's count has to grow by exactly what the two resources report, whatever the
        // driver rounded their sizes to.
        EXPECT_EQ(device->currentAllocatedSize(), before + texture->allocatedSize() + buffer->allocatedSize());
    }
    // Both resources went at the end of the block, and their bytes must have been given back.
    EXPECT_EQ(device->currentAllocatedSize(), before);
}

// The name becomes part of the test name, so it has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Devices, DeviceBehaviour,
                         ::testing::Values(Implementation{"software", [] { return SoftwareDevice::make(); }},
                                           Implementation{"vulkan", makeVulkanDevice}),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

}  // namespace
}  // namespace vorlith::platform::gpu
