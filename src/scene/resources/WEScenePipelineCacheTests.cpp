/*
 * Checks the pipeline cache and the scene's blend modes against real and software devices. The
 * fixture's tests build small numbered shader programs, ask the cache for libraries and pipelines,
 * and read the device's call counters to tell a stored outcome from a fresh compile. The counters
 * belong to the device and not to the cache, so they add up over a whole test and over two caches
 * on the same device. The remaining tests need no Vulkan device: they look at the vertex
 * descriptor, the library bound, the choice of a blend and the blend arithmetic.
 */
#include "scene/resources/WEScenePipelineCache.h"

#include "platform/gpu/GpuError.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/RenderPipelineState.h"
#include "platform/gpu/SoftwareDevice.h"
#include "scene/engine/WESceneError.h"
#include "scene/resources/WESceneVulkanTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace vorlith {
namespace {

namespace gpu = platform::gpu;

// A cache over a fresh Vulkan device. Every call of the device is counted by its fault
// injection; the worker threads are seen through the cache's `shouldContinue`, polled on
// each worker before each compile.
class WEScenePipelineCacheOnVulkan : public testing::scene::VulkanSceneTest {
protected:
    // The base class comes first because it provides `device`. Without a device the cache stays
    // null, since its constructor takes the device to work on.
    void SetUp() override {
        VulkanSceneTest::SetUp();
        if (device) cache = std::make_unique<WEScenePipelineCache>(device);
    }
    // The cache shares ownership of the device, so it lets go before the base class tears its side
    // down.
    void TearDown() override {
        cache.reset();
        VulkanSceneTest::TearDown();
    }

    // The total since the device was made, so each expectation counts what earlier lines of the
    // same test caused as well.
    std::uint64_t calls(gpu::FaultKind kind) const { return device->faults().calls(kind); }

    std::unique_ptr<WEScenePipelineCache> cache;
};

// Notes the threads that poll it; until two have, the first waits for the second (at most
// 30 s, so that a lone worker still finishes), which shows the fill runs on several threads.
class ThreadMeeting {
public:
    // Returns true whatever happens, so polling it does not stop a fill. The wait releases the
    // mutex, which lets a second worker in to add its id, and its predicate is tested before
    // sleeping, so once two ids are known later polls pass straight through.
    bool poll() {
        std::unique_lock lock(mutex_);
        threads_.insert(std::this_thread::get_id());
        arrived_.notify_all();
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return threads_.size() >= 2; });
        return true;
    }
    std::size_t threadCount() {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    // A set, so one thread that polls many times still counts once.
    std::set<std::thread::id> threads_;
};

// A program in both languages whose vertex stage writes `number`. `extra` goes before the
// vertex entry of both texts; a program that is `refused` writes a second colour attachment,
// which a one-target pipeline cannot have.
std::shared_ptr<WEShaderProgram> programNumbered(int number, const std::string& extra = "", bool refused = false) {
    // The number becomes part of both texts. Two programs with the same number and options
    // therefore have equal text and share a cache entry although they are separate objects, while
    // different numbers give different keys.
    auto program = std::make_shared<WEShaderProgram>();
    program->msl = "#include <metal_stdlib>\nusing namespace metal;\n" + extra +
                   "vertex float4 we_vertex(uint id [[vertex_id]]) { return float4(" + std::to_string(number) +
                   "); }\nfragment float4 we_fragment() { return float4(1); }\n";
    program->glsl =
        "#pragma vorlith library glsl450\n#pragma vorlith entry vertex we_vertex\n#version 450\n" + extra +
        "void main() { gl_Position = vec4(float(" + std::to_string(number) +
        ")); }\n#pragma vorlith entry fragment we_fragment\n#version 450\nlayout(location = " + (refused ? "1" : "0") +
        ") out vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
    return program;
}

// Reduces a pipeline or an error to text, so that the results of two caches can be compared by
// content; their pipeline objects differ even when they describe the same thing. A success is told
// by target format, blending and library source, a failure by its message.
std::string outcomeOf(WEScenePipelineCache& cache, const WEScenePipelineCache::Request& request) {
    try {
        const auto made = cache.pipeline(*request.program, request.blend, request.format);
        const auto& attachment = made->descriptor().colorAttachment;
        return "pipeline into " + std::string(gpu::toString(attachment.pixelFormat)) + ", blending " +
               std::to_string(attachment.blendingEnabled) + ", " +
               made->descriptor().vertexFunction->library().source();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

TEST_F(WEScenePipelineCacheOnVulkan, CompilesTheTextOfItsDevicesLanguage) {
    EXPECT_EQ(cache->language(), WEShaderLanguage::glsl450);
    const auto program = programNumbered(1);
    // Compares addresses: text() has to return a reference to the program's own string, not to an
    // equal copy.
    EXPECT_EQ(&cache->text(*program), &program->glsl);
    const auto made = cache->pipeline(*program, WESceneBlend::opaque, gpu::PixelFormat::bgra8Unorm);
    EXPECT_EQ(made->descriptor().vertexFunction->library().source(), program->glsl);

    // A program translated for Metal alone has no text for this device: a compile error.
    auto metalOnly = programNumbered(2);
    // With the GLSL text gone the Metal text is still there, so the expected error also shows that
    // the cache does not fall back to the other language.
    metalOnly->glsl.clear();
    EXPECT_THROW((void)cache->pipeline(*metalOnly, WESceneBlend::opaque, gpu::PixelFormat::bgra8Unorm),
                 gpu::LibraryError);

    // The same program on a device that takes Metal selects the other member, so the language
    // follows the device and not the program.
    WEScenePipelineCache metal(gpu::SoftwareDevice::make());
    EXPECT_EQ(metal.language(), WEShaderLanguage::metal);
    EXPECT_EQ(&metal.text(*program), &program->msl);
}

// The blend is part of a pipeline's key but not of a library's. Two blends of one program
// therefore give two pipelines whose vertex functions come from the same library object, after a
// single compile.
TEST_F(WEScenePipelineCacheOnVulkan, SharesOneLibraryBetweenBlends) {
    const auto program = programNumbered(1);
    const auto translucent = cache->pipeline(*program, WESceneBlend::translucent, gpu::PixelFormat::bgra8Unorm);
    const auto additive = cache->pipeline(*program, WESceneBlend::additive, gpu::PixelFormat::bgra8Unorm);
    EXPECT_NE(translucent, additive);
    EXPECT_EQ(&translucent->descriptor().vertexFunction->library(), &additive->descriptor().vertexFunction->library());
    EXPECT_EQ(calls(gpu::FaultKind::library), 1U);
    // A repeated request returns the same object, and the count stays at the two blends asked for.
    EXPECT_EQ(cache->pipeline(*program, WESceneBlend::translucent, gpu::PixelFormat::bgra8Unorm), translucent);
    EXPECT_EQ(cache->pipelineCount(), 2U);
    EXPECT_FALSE(translucent->descriptor().vertexDescriptor.has_value());  // no attributes
    EXPECT_TRUE(translucent->descriptor().colorAttachment.blendingEnabled);
    EXPECT_EQ(translucent->descriptor().colorAttachment.destinationRGBBlendFactor,
              gpu::BlendFactor::oneMinusSourceAlpha);
}

// Takes three kinds of failure in turn: a library that does not compile, a pipeline the device
// refuses, and a vertex format without a counterpart. Each is requested twice, and the counters
// show that the second request did not reach the device.
TEST_F(WEScenePipelineCacheOnVulkan, StoresFailuresAndNeverCompilesThemAgain) {
    // A library that does not compile: the fill returns normally, the error comes later.
    const auto broken = programNumbered(2, "float unbalanced() { return (1; }\n");
    // The first fill compiles the text and stores its error. The second finds that error, so the
    // library count stays at 1 and the device is not asked for a pipeline.
    cache->libraries({broken->glsl}, [] { return true; });
    cache->pipelines({{broken, WESceneBlend::opaque, gpu::PixelFormat::bgra8Unorm}}, [] { return true; });
    EXPECT_EQ(calls(gpu::FaultKind::library), 1U);
    // If the first request did not throw, `first` would stay empty and the check below would fail;
    // comparing the two strings alone would pass with both empty.
    std::string first, second;
    try {
        (void)cache->pipeline(*broken, WESceneBlend::opaque, gpu::PixelFormat::bgra8Unorm);
    } catch (const gpu::LibraryError& error) {
        first = error.what();
    }
    try {
        (void)cache->pipeline(*broken, WESceneBlend::opaque, gpu::PixelFormat::bgra8Unorm);
    } catch (const gpu::LibraryError& error) {
        second = error.what();
    }
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(calls(gpu::FaultKind::library), 1U);
    // A pipeline needs the functions of its library, so a library error ends the request before
    // the device's pipeline call.
    EXPECT_EQ(calls(gpu::FaultKind::renderPipelineState), 0U);

    // A pipeline the device refuses is stored too.
    const auto refused = programNumbered(3, "", true);
    // This library compiles; it is the pipeline call that fails. The refused call is counted too,
    // so one call after two requests means the second error came from the store.
    EXPECT_THROW((void)cache->pipeline(*refused, WESceneBlend::opaque, gpu::PixelFormat::bgra8Unorm),
                 gpu::PipelineError);
    EXPECT_THROW((void)cache->pipeline(*refused, WESceneBlend::opaque, gpu::PixelFormat::bgra8Unorm),
                 gpu::PipelineError);
    EXPECT_EQ(calls(gpu::FaultKind::renderPipelineState), 1U);

    // An attribute format without a vertex form, stored under its key.
    const auto odd = programNumbered(4);
    // Only the attribute list is unusual here; the texts are those of an ordinary program, so the
    // error can come only from building the vertex descriptor.
    odd->attributes = {{"a_Colour", "uchar4", 0, "uchar4", 0}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            (void)cache->pipeline(*odd, WESceneBlend::opaque, gpu::PixelFormat::bgra8Unorm);
            // Reached only if no error was thrown; without it a request that succeeded would pass
            // unnoticed.
            ADD_FAILURE() << "made a pipeline for uchar4";
        } catch (const WESceneError& error) {
            EXPECT_EQ(error.description(), "vertex attribute a_Colour has an unsupported format uchar4");
        }
    }
    // Still the one call of the refused program above: the descriptor error comes before the
    // device is asked for a pipeline.
    EXPECT_EQ(calls(gpu::FaultKind::renderPipelineState), 1U);
}

TEST(WEScenePipelineCache, DescribesVertices) {
    WEShaderProgram program;
    EXPECT_FALSE(WEScenePipelineCache::vertexDescriptor(program).has_value());
    // The locations 0 and 3 leave a gap on purpose: the descriptor is indexed by location and not
    // by position in the list, so the second attribute is looked up at 3.
    program.attributes = {{"a_Position", "float3", 0, "float3", 0}, {"a_TexCoord", "half2", 3, "half2", 12}};
    program.vertexStride = 2;
    const auto descriptor = WEScenePipelineCache::vertexDescriptor(program);
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(descriptor->attributes.at(0).format, gpu::VertexFormat::float3);
    EXPECT_EQ(descriptor->attributes.at(3).format, gpu::VertexFormat::half2);
    EXPECT_EQ(descriptor->attributes.at(3).offset, 12U);
    EXPECT_EQ(descriptor->attributes.at(3).bufferIndex, 0U);
    // The program's stride of 2 is expected back as 4, so the stride is not passed through
    // unchanged.
    EXPECT_EQ(descriptor->layouts.at(0).stride, 4U);
    EXPECT_EQ(descriptor->layouts.at(0).stepFunction, gpu::VertexStepFunction::perVertex);
}

// Fills one cache in parallel and another one request at a time, then expects equal outcomes,
// errors included.
TEST_F(WEScenePipelineCacheOnVulkan, ParallelFillMatchesSerialAndUsesThePool) {
    std::vector<WEScenePipelineCache::Request> requests;
    // Numbers repeat after 45, so requests 45 to 49 reuse the texts of 0 to 4. They are refused
    // alike, because 45 is a multiple of 9. Their blend and format differ, though: request 4 has
    // blend 4 and rgba16Float, request 49 has blend 1 and bgra8Unorm. That makes 45 texts but 50
    // pipeline keys.
    for (int i = 0; i < 50; ++i) {
        const auto program = programNumbered(i % 45, "", i % 9 == 4);
        requests.push_back({program, static_cast<WESceneBlend>(i % 6),
                            i % 2 ? gpu::PixelFormat::bgra8Unorm : gpu::PixelFormat::rgba16Float});
    }
    requests.push_back(requests[3]);  // a duplicate is made once

    ThreadMeeting meeting;
    std::vector<std::string> texts;
    for (const auto& request : requests) texts.push_back(request.program->glsl);
    // Libraries are filled first and on their own, so that the meeting sees the threads that
    // compile. The pipeline fill then finds its libraries held, which is why the library count
    // below is still 45.
    cache->libraries(texts, [&] { return meeting.poll(); });
    EXPECT_GE(meeting.threadCount(), 2U);
    cache->pipelines(requests, [] { return true; });
    const auto madeInFill = calls(gpu::FaultKind::renderPipelineState);
    // 51 requests with one duplicate make 50 calls. The six refused ones (4, 13, 22, 31, 40 and
    // 49) are among them, as the counter counts attempts.
    EXPECT_EQ(madeInFill, 50U);
    EXPECT_EQ(calls(gpu::FaultKind::library), 45U);

    // It uses the same device, so what it makes is added to the same counters: 50 calls from the
    // fill and 50 from here give the 100 expected below.
    WEScenePipelineCache serial(device);
    for (const auto& request : requests) {
        EXPECT_EQ(outcomeOf(*cache, request), outcomeOf(serial, request));
    }
    // Asking the filled cache only reads it: every new call was the serial cache's.
    EXPECT_EQ(calls(gpu::FaultKind::renderPipelineState), 2 * madeInFill);
    EXPECT_EQ(cache->pipelineCount(), serial.pipelineCount());
}

// On the non-shading software device, which takes Metal text: the bound on held libraries
// needs 513 of them, and only their entry points are read there.
TEST(WEScenePipelineCache, StopsWhenTheLoadIsAbandonedAndBoundsItsSize) {
    const auto device = gpu::SoftwareDevice::make();
    WEScenePipelineCache cache(device);
    const auto program = programNumbered(7);
    // A poll that answers false stops the work before the compile, and nothing is stored for the
    // skipped texts, neither a value nor an error, so a later load can still compile them.
    cache.libraries({program->msl}, [] { return false; });
    cache.pipelines({{program, WESceneBlend::opaque, gpu::PixelFormat::bgra8Unorm}}, [] { return false; });
    EXPECT_EQ(device->faults().calls(gpu::FaultKind::library), 0U);
    EXPECT_EQ(cache.libraryCount(), 0U);
    EXPECT_EQ(cache.pipelineCount(), 0U);

    std::vector<std::string> texts;
    // The numbers 1000 to 1511 give 512 different texts, which fills the cache exactly to its
    // bound without passing it.
    for (std::size_t i = 0; i < WEScenePipelineCache::maxLibraries; ++i)
        texts.push_back(programNumbered(1000 + int(i))->msl);
    cache.libraries(texts, [] { return true; });
    EXPECT_EQ(cache.libraryCount(), WEScenePipelineCache::maxLibraries);
    (void)cache.library(programNumbered(99999)->msl);
    // One library beyond the bound leaves a count of 1 and not 512: the held libraries are dropped
    // together and the new one is stored alone.
    EXPECT_EQ(cache.libraryCount(), 1U);
}

// Names match without regard to letter case. No name, or one without a mode of its own such as
// "normal", gives opaque.
TEST(WEScenePipelineCache, ChoosesTheBlendOfAMaterial) {
    EXPECT_EQ(sceneBlend(std::nullopt), WESceneBlend::opaque);
    EXPECT_EQ(sceneBlend("TransLucent"), WESceneBlend::translucent);
    EXPECT_EQ(sceneBlend("additive"), WESceneBlend::additive);
    EXPECT_EQ(sceneBlend("normal"), WESceneBlend::opaque);
    EXPECT_EQ(sceneBlend(""), WESceneBlend::opaque);
}

TEST(WESceneBlend, MapsEachModeToItsColourAttachment) {
    using F = gpu::BlendFactor;
    struct Case {
        WESceneBlend mode;
        bool blending;
        F sourceRGB, sourceAlpha, destinationRGB, destinationAlpha;
        gpu::ColorWriteMask mask;
    };
    // Without alpha: an opaque draw leaves the alpha of its target as it was.
    const gpu::ColorWriteMask rgb = gpu::ColorWriteMask::red | gpu::ColorWriteMask::green | gpu::ColorWriteMask::blue;
    // Some rows differ in a single point. Opaque and overwrite differ only in the write mask, and
    // translucent and sceneTranslucent only in the source alpha factor, which is one for the scene
    // so that its alpha does not drop.
    const Case cases[] = {
        {WESceneBlend::opaque, false, F::one, F::one, F::zero, F::zero, rgb},
        {WESceneBlend::overwrite, false, F::one, F::one, F::zero, F::zero, gpu::ColorWriteMask::all},
        {WESceneBlend::translucent, true, F::sourceAlpha, F::sourceAlpha, F::oneMinusSourceAlpha,
         F::oneMinusSourceAlpha, gpu::ColorWriteMask::all},
        {WESceneBlend::additive, true, F::sourceAlpha, F::sourceAlpha, F::one, F::one, gpu::ColorWriteMask::all},
        {WESceneBlend::over, true, F::one, F::one, F::oneMinusSourceAlpha, F::oneMinusSourceAlpha,
         gpu::ColorWriteMask::all},
        {WESceneBlend::sceneTranslucent, true, F::sourceAlpha, F::one, F::oneMinusSourceAlpha, F::oneMinusSourceAlpha,
         gpu::ColorWriteMask::all},
    };
    for (const Case& c : cases) {
        // Names the mode in a failure message, as the expectations below are shared by all rows.
        SCOPED_TRACE(std::string(toString(c.mode)));
        const gpu::ColorAttachmentDescriptor attachment = colorAttachment(c.mode, gpu::PixelFormat::rgba8Unorm);
        EXPECT_EQ(attachment.pixelFormat, gpu::PixelFormat::rgba8Unorm);
        EXPECT_EQ(attachment.blendingEnabled, c.blending);
        EXPECT_EQ(attachment.rgbBlendOperation, gpu::BlendOperation::add);
        EXPECT_EQ(attachment.alphaBlendOperation, gpu::BlendOperation::add);
        EXPECT_EQ(attachment.sourceRGBBlendFactor, c.sourceRGB);
        EXPECT_EQ(attachment.sourceAlphaBlendFactor, c.sourceAlpha);
        EXPECT_EQ(attachment.destinationRGBBlendFactor, c.destinationRGB);
        EXPECT_EQ(attachment.destinationAlphaBlendFactor, c.destinationAlpha);
        EXPECT_EQ(attachment.writeMask, c.mask);
    }
}

// Follows the factors through to a colour. applyBlend works the result out from the attachment
// description alone, so no device takes part.
TEST(WESceneBlend, BlendsAHalfTransparentRedOverOpaqueBlue) {
    const gpu::Color4 source{1, 0, 0, 0.5f};
    const gpu::Color4 destination{0, 0, 1, 1};
    struct Case {
        WESceneBlend mode;
        gpu::Color4 expected;
    };
    // Each value is source times its factor plus destination times its factor. For alpha,
    // translucent gives 0.5 * 0.5 + 1 * 0.5 = 0.75, while sceneTranslucent gives 0.5 * 1 + 1 * 0.5
    // = 1. Additive gives 0.5 * 0.5 + 1 * 1 = 1.25, so the result is not clamped to 1 even for a
    // unorm format.
    const Case cases[] = {
        {WESceneBlend::opaque, {1, 0, 0, 1}},  // alpha kept
        {WESceneBlend::overwrite, {1, 0, 0, 0.5f}},
        {WESceneBlend::translucent, {0.5f, 0, 0.5f, 0.75f}},
        {WESceneBlend::additive, {0.5f, 0, 1, 1.25f}},
        {WESceneBlend::over, {1, 0, 0.5f, 1}},
        {WESceneBlend::sceneTranslucent, {0.5f, 0, 0.5f, 1}},  // the scene stays opaque
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.mode)));
        const gpu::Color4 result =
            gpu::applyBlend(colorAttachment(c.mode, gpu::PixelFormat::rgba8Unorm), source, destination);
        EXPECT_FLOAT_EQ(result.red, c.expected.red);
        EXPECT_FLOAT_EQ(result.green, c.expected.green);
        EXPECT_FLOAT_EQ(result.blue, c.expected.blue);
        EXPECT_FLOAT_EQ(result.alpha, c.expected.alpha);
    }
}

}  // namespace
}  // namespace vorlith
