/*
 * Checks the pool's counting and the canvas's passes on the software device. The pool tests take
 * and release textures and then look straight into the free, taken and peak tables. The canvas
 * tests run small sequences of calls, commit the command buffer and compare the log's command
 * names with the expected list, so an extra pass or copy fails as surely as a lost one. Each case
 * builds its own bench, which keeps pool counts and logs apart.
 */
#include "scene/frame/WESceneCanvas.h"

#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/SoftwareDevice.h"
#include "platform/gpu/TextureDescriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorlith {
namespace {

namespace gpu = platform::gpu;

// The pool gets its device in the constructor, before the first take; without a device acquire
// returns null.
struct PoolBench {
    std::shared_ptr<gpu::Device> device = gpu::SoftwareDevice::make();
    WESceneTexturePool pool;
    PoolBench() { pool.device = device; }
    std::shared_ptr<gpu::Texture> take(std::int64_t w, std::int64_t h) {
        return scenepool::acquire(pool, {w, h}, gpu::PixelFormat::rgba8Unorm);
    }
};

TEST(WESceneTexturePool, HandsOutAtLeastOnePixelAndReusesInOrder) {
    PoolBench bench;
    // The sides are clamped one by one: {0, 0} gives 1 × 1 and {-3, 5} gives 1 × 5.
    for (const auto& size : std::vector<std::array<std::int64_t, 2>>{{0, 0}, {-3, 5}}) {
        const auto texture = bench.take(size[0], size[1]);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->width(), 1u);
        EXPECT_EQ(texture->height(), std::max<std::int64_t>(size[1], 1));
    }
    const auto a = bench.take(4, 4), b = bench.take(4, 4);
    EXPECT_EQ(bench.pool.taken[scenepool::key(4, 4, gpu::PixelFormat::rgba8Unorm)], 2);
    scenepool::release(bench.pool, a);
    scenepool::release(bench.pool, b);
    // The count is read after both releases, so the two takes below must be served from the free
    // list to leave it unchanged.
    const std::int64_t made = bench.pool.made;
    EXPECT_EQ(bench.take(4, 4), a);
    EXPECT_EQ(bench.take(4, 4), b);
    EXPECT_EQ(bench.pool.made, made);
    // Another format is another key.
    EXPECT_NE(scenepool::acquire(bench.pool, {4, 4}, gpu::PixelFormat::r8Unorm), nullptr);
    EXPECT_EQ(bench.pool.made, made + 1);
}

TEST(WESceneTexturePool, SettleKeepsWhatThePeakNeeds) {
    PoolBench bench;
    const std::string k = scenepool::key(2, 2, gpu::PixelFormat::rgba8Unorm);
    std::vector<std::shared_ptr<gpu::Texture>> three{bench.take(2, 2), bench.take(2, 2), bench.take(2, 2)};
    for (const auto& texture : three) scenepool::release(bench.pool, texture);
    // The peak is 3 and nothing is out, so all 3 spares stay. The peak then restarts at 0, and the
    // second settle keeps 0 and removes the entry.
    scenepool::settle(bench.pool);
    EXPECT_EQ(bench.pool.free[k].size(), 3u);
    scenepool::settle(bench.pool);
    EXPECT_FALSE(bench.pool.free.contains(k) && !bench.pool.free[k].empty());

    // A texture the pool never gave out is taken back without a negative count.
    auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::rgba8Unorm, 3, 3, false);
    descriptor.usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead;
    scenepool::release(bench.pool, bench.device->makeTexture(descriptor));
    const std::string k3 = scenepool::key(3, 3, gpu::PixelFormat::rgba8Unorm);
    EXPECT_EQ(bench.pool.taken[k3], 0);
    // The free list takes the foreign texture although its count was already 0.
    EXPECT_EQ(bench.pool.free[k3].size(), 1u);

    // Dropping the spares leaves the ones still out counted.
    const auto out = bench.take(5, 5);
    // The 5 × 5 texture is still out, so its taken count of 1 becomes the new peak, while the 3 ×
    // 3 spare goes.
    scenepool::dropSpares(bench.pool);
    EXPECT_TRUE(bench.pool.free.empty());
    EXPECT_EQ(bench.pool.peak[scenepool::key(5, 5, gpu::PixelFormat::rgba8Unorm)], 1);
}

TEST(WESceneTexturePool, RefusesSidesNoTextureCanHave) {
    PoolBench bench;
    // 2^40 cut to 32 bits would be 0, so the size has to be refused before the cast. The attempt
    // still raises made to 1, but nothing is counted as taken.
    EXPECT_EQ(bench.take(std::int64_t{1} << 40, 4), nullptr);
    EXPECT_EQ(bench.pool.made, 1);
    EXPECT_TRUE(bench.pool.taken.empty());
}

// The passes and copies a canvas leaves in the command log.
struct CanvasBench : PoolBench {
    std::shared_ptr<gpu::CommandQueue> queue = device->makeCommandQueue();
    std::shared_ptr<gpu::CommandBuffer> buffer = queue->makeCommandBuffer();
    // The target stays out for the bench's whole life, so a canvas copy of the same size and
    // format has to be a second texture.
    std::shared_ptr<gpu::Texture> target = take(2, 2);

    // Commits the buffer, so it is called last, after the canvas has ended its passes.
    std::vector<std::string> commands() {
        buffer->commit();
        buffer->waitUntilCompleted();
        std::vector<std::string> names;
        for (const auto& line : buffer->log().lines()) {
            // Only the first word and the load action are kept, which leaves sizes and other
            // details of the log out of the comparison.
            names.push_back(line.substr(0, line.find(' ')));
            if (line.find("load=clear") != std::string::npos) names.back() += " clear";
            if (line.find("load=load") != std::string::npos) names.back() += " load";
        }
        return names;
    }
};

TEST(WESceneCanvas, ClearsOnceCopiesOncePerStretchAndGivesTheCopyBack) {
    struct Case {
        const char* name;
        std::function<void(WESceneCanvas&)> use;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"finished without drawing still clears", [](WESceneCanvas&) {}, {"renderPass clear", "endEncoding"}},
        {"two reads without drawing between copy once",
         [](WESceneCanvas& canvas) {
             canvas.frameBuffer();
             canvas.frameBuffer();
         },
         {"renderPass clear", "endEncoding", "blitPass", "copyFromTexture", "endEncoding"}},
        {"a pass between reads copies again",
         [](WESceneCanvas& canvas) {
             canvas.frameBuffer();
             // A pass opened without a draw call is enough to make the next read copy again.
             canvas.open();
             canvas.frameBuffer();
         },
         {"renderPass clear", "endEncoding", "blitPass", "copyFromTexture", "endEncoding", "renderPass load",
          "endEncoding", "blitPass", "copyFromTexture", "endEncoding"}},
        {"only the first pass clears",
         [](WESceneCanvas& canvas) {
             canvas.open();
             canvas.endPass();
             canvas.open();
         },
         {"renderPass clear", "endEncoding", "renderPass load", "endEncoding"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanvasBench bench;
        {
            WESceneCanvas canvas(bench.target, std::nullopt, *bench.buffer, bench.pool, gpu::ClearColor{0, 0, 0, 1});
            c.use(canvas);
            // The destructor finishes once more at the end of the scope; the expected lists show
            // that this adds no command.
            canvas.finish();
        }
        EXPECT_EQ(bench.commands(), c.commands);
    }

    // The copy goes back to the pool: the next canvas of that size reads into the same texture.
    CanvasBench bench;
    std::shared_ptr<gpu::Texture> first;
    {
        WESceneCanvas canvas(bench.target, 1, *bench.buffer, bench.pool, std::nullopt);
        // Holding the texture here keeps it alive, so the comparison below cannot match a new
        // texture that happens to have the same address.
        first = canvas.frameBuffer();
    }
    WESceneCanvas again(bench.target, 1, *bench.buffer, bench.pool, std::nullopt);
    EXPECT_EQ(again.frameBuffer(), first);
    // This canvas outlives the commit below, so its pass must be ended by hand first.
    again.finish();
    bench.commands();
}

}  // namespace
}  // namespace vorlith
