/*
 * Sends frames down the whole path to a layer: a DrawableLayer hands out a drawable, a render pass
 * clears it, and a command buffer presents it and is waited for. The manual loop then plays the
 * main thread and delivers the frame. The tests look at the layer before and after that last step,
 * and cover frames that pile up, a layer that is destroyed and a presenter that is detached while
 * a frame is waiting.
 */
#include "platform/gpu/LayerPresenter.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/DrawableLayer.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/SoftwareDevice.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

namespace vorlith::platform::gpu {
namespace {

using namespace std::chrono_literals;
// Bounds the wait for a command buffer, so a queue that hangs fails the test instead of blocking
// the run.
constexpr auto completionLimit = 10s;

class LayerPresenterTest : public ::testing::Test {
protected:
    std::shared_ptr<LayerPresenter> makePresenter() {
        return std::make_shared<LayerPresenter>(loop, layer, [this] { ++redraws; });
    }

    // Clears a drawable of `drawables` to `colour`, presents it and waits for completion.
    void presentCleared(DrawableLayer& drawables, const ClearColor& colour) {
        // A failed ASSERT leaves this helper and not the calling test, which goes on to its own
        // checks.
        const auto drawable = drawables.nextDrawable();
        ASSERT_TRUE(drawable);
        const auto buffer = queue->makeCommandBuffer();
        RenderPassDescriptor pass;
        pass.colorAttachment.texture = drawable->texture();
        pass.colorAttachment.loadAction = LoadAction::clear;
        pass.colorAttachment.clearColor = colour;
        // The pass draws nothing: the clear load action alone has to colour the texture.
        auto encoder = buffer->makeRenderCommandEncoder(pass);
        ASSERT_TRUE(encoder);
        encoder->endEncoding();
        buffer->present(drawable);
        buffer->commit();
        // Once this returns the frame has been handed to the presenter, so callers can run the
        // loop at once and count its tasks.
        ASSERT_TRUE(buffer->waitUntilCompleted(completionLimit));
        ASSERT_EQ(buffer->error(), nullptr);
    }

    testing::ManualLoop loop;
    std::shared_ptr<Layer> layer = std::make_shared<Layer>();
    int redraws = 0;
    std::shared_ptr<SoftwareDevice> device = SoftwareDevice::make();
    // Members are initialised in declaration order, so the device must stay declared above the
    // queue made from it.
    std::shared_ptr<CommandQueue> queue = device->makeCommandQueue();
};

TEST_F(LayerPresenterTest, AClearedDrawableBecomesTheLayersContentsOnTheMainThread) {
    struct Case {
        PixelFormat format;
        std::array<std::uint8_t, 4> rgba;
    };
    // Linear 0.2 is stored as 51 in BGRA8 and sRGB-encoded to 124 in its sRGB form.
    for (const Case& c :
         {Case{PixelFormat::bgra8Unorm, {255, 0, 51, 255}}, Case{PixelFormat::bgra8UnormSrgb, {255, 0, 124, 255}}}) {
        SCOPED_TRACE(toString(c.format));
        layer->contents.reset();
        redraws = 0;
        DrawableLayer drawables(device, makePresenter());
        drawables.setPixelFormat(c.format);
        drawables.setDrawableSize(3, 2);
        // The sRGB byte comes from 1.055 × 0.2^(1/2.4) − 0.055 ≈ 0.4845, which times 255 is about
        // 123.6. Red and blue differ, so swapped channels would show.
        presentCleared(drawables, {1, 0, 0.2, 1});
        EXPECT_EQ(layer->contents, nullptr) << "touched off the main thread";
        EXPECT_EQ(loop.runUntilIdle(), 1u);
        ASSERT_NE(layer->contents, nullptr);
        const RgbaImage& image = *layer->contents;
        EXPECT_EQ(image.width(), 3);
        EXPECT_EQ(image.height(), 2);
        EXPECT_EQ(image.alpha(), RgbaImage::Alpha::straight);
        // Four bytes a pixel: the 3 × 2 image has 24 bytes, and offsets 0 to 20 visit its six
        // pixels.
        for (std::size_t offset = 0; offset < image.pixels().size(); offset += 4) {
            ASSERT_EQ(std::to_array({image.pixels()[offset], image.pixels()[offset + 1], image.pixels()[offset + 2],
                                     image.pixels()[offset + 3]}),
                      c.rgba)
                << "pixel " << offset / 4;
        }
        EXPECT_EQ(redraws, 1);
    }
}

TEST_F(LayerPresenterTest, FramesWaitingForTheMainThreadCollapseIntoTheLatest) {
    DrawableLayer drawables(device, makePresenter());
    drawables.setDrawableSize(1, 1);
    presentCleared(drawables, {1, 0, 0, 1});
    // The red frame has not been delivered yet, so the blue one replaces it and a single task and
    // redraw serve both.
    presentCleared(drawables, {0, 0, 1, 1});
    EXPECT_EQ(loop.runUntilIdle(), 1u);
    ASSERT_NE(layer->contents, nullptr);
    EXPECT_EQ(std::vector(layer->contents->pixels().begin(), layer->contents->pixels().end()),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(redraws, 1);

    // After the loop has drained, a new frame must post a task again; a presenter that still
    // believed one was waiting would show nothing.
    presentCleared(drawables, {0, 1, 0, 1});
    EXPECT_EQ(loop.runUntilIdle(), 1u);
    EXPECT_EQ(layer->contents->pixels()[1], 255);
    EXPECT_EQ(redraws, 2);
}

TEST_F(LayerPresenterTest, LeavesADestroyedLayerAlone) {
    // Proves that the presenter holds no owning reference: dropping the fixture's pointer must
    // really destroy the layer, or the rest of the test would mean nothing.
    const std::weak_ptr<Layer> watched = layer;
    DrawableLayer drawables(device, makePresenter());
    drawables.setDrawableSize(2, 2);
    presentCleared(drawables, {1, 1, 1, 1});
    layer.reset();
    ASSERT_TRUE(watched.expired());
    EXPECT_EQ(loop.runUntilIdle(), 1u);
    EXPECT_EQ(redraws, 0);
}

TEST_F(LayerPresenterTest, ADetachedPresenterDropsFramesStillInFlightWithoutPostingToTheMainThread) {
    const auto presenter = makePresenter();
    DrawableLayer drawables(device, presenter);
    drawables.setDrawableSize(2, 2);
    presentCleared(drawables, {1, 1, 1, 1});
    presenter->detach();
    // presentCleared also asserts completion without error, so a detached presenter must not
    // disturb the command buffer.
    presentCleared(drawables, {0, 0, 1, 1});
    // The frame waiting from before the detach is dropped too: its owner has stopped.
    loop.runUntilIdle();
    EXPECT_EQ(layer->contents, nullptr);
    EXPECT_EQ(redraws, 0);
    // The run above may still execute the task posted before the detach, so its count is left
    // unchecked. This second run shows that nothing further is queued.
    EXPECT_EQ(loop.runUntilIdle(), 0u) << "nothing posted after the detach";
}

}  // namespace
}  // namespace vorlith::platform::gpu
