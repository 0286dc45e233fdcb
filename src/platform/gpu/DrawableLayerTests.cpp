/*
 * Exercises the layer's bookkeeping of places against a software device, with a presenter that
 * shows nothing and only counts. Drawables are taken from the layer, then either presented through
 * a command buffer or dropped, and the in-flight count is compared with the places that should
 * remain. Waiting for the buffer to complete comes before checking counts, since presenting
 * happens as part of its completion. Injected device faults drive the paths where execution or
 * texture creation fails.
 */
#include "platform/gpu/DrawableLayer.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/SoftwareDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace vorlith::platform::gpu {
namespace {

using namespace std::chrono_literals;
// Bounds each wait, so a buffer that never completes fails the test instead of hanging it.
constexpr auto completionLimit = 10s;

// The counter is atomic because a present may run on another thread than the test that reads it.
class CountingPresenter final : public Presenter {
public:
    void present(const Texture&) override { presents.fetch_add(1); }
    std::atomic<int> presents{0};
};

class DrawableLayerTest : public ::testing::Test {
protected:
    // A new layer is 0 by 0 and would give no drawables, so a size must be set before a test takes
    // one.
    void SetUp() override {
        device->setUncapturedErrorHandler([this](const ValidationError&) { uncapturedErrors.fetch_add(1); });
        layer.setDrawableSize(8, 4);
    }

    // Presents `drawable` in a buffer of its own and waits until that buffer completed.
    void presentAndWait(const std::shared_ptr<Drawable>& drawable) {
        const auto buffer = queue->makeCommandBuffer();
        // A fatal assertion leaves only this helper; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(buffer);
        buffer->present(drawable);
        buffer->commit();
        ASSERT_TRUE(buffer->waitUntilCompleted(completionLimit));
        EXPECT_EQ(buffer->error(), nullptr);
    }

    // Fills the pool at its default maximum of 3. Entries are not checked here, so one may be null
    // if a place was already taken.
    std::vector<std::shared_ptr<Drawable>> takeAll() {
        std::vector<std::shared_ptr<Drawable>> drawables;
        for (int i = 0; i < 3; ++i) drawables.push_back(layer.nextDrawable());
        return drawables;
    }

    // Declaration order matters: the queue and the layer are initialised from the device, and the
    // layer also from the presenter.
    std::shared_ptr<SoftwareDevice> device = SoftwareDevice::make();
    std::shared_ptr<CommandQueue> queue = device->makeCommandQueue();
    std::shared_ptr<CountingPresenter> presenter = std::make_shared<CountingPresenter>();
    DrawableLayer layer{device, presenter};
    std::atomic<int> uncapturedErrors{0};
};

TEST_F(DrawableLayerTest, MakesRenderTargetDrawablesOfTheLayersFormatAndSize) {
    EXPECT_EQ(layer.pixelFormat(), PixelFormat::bgra8Unorm);
    EXPECT_EQ(layer.maximumDrawableCount(), 3u);
    for (const PixelFormat format : {PixelFormat::bgra8Unorm, PixelFormat::bgra8UnormSrgb}) {
        layer.setPixelFormat(format);
        // Dropped at the end of each pass, which returns its place before the next format is
        // tried.
        const auto drawable = layer.nextDrawable();
        ASSERT_TRUE(drawable);
        const Texture& texture = *drawable->texture();
        EXPECT_EQ(texture.pixelFormat(), format);
        EXPECT_EQ(texture.width(), 8u);
        EXPECT_EQ(texture.height(), 4u);
        EXPECT_EQ(texture.mipmapLevelCount(), 1u);
        EXPECT_EQ(static_cast<std::uint32_t>(texture.usage()), static_cast<std::uint32_t>(TextureUsage::renderTarget));
        EXPECT_EQ(texture.deviceId(), device->deviceId());
    }
}

TEST_F(DrawableLayerTest, RefusesFormatsAndCountsAMetalLayerDoesNotTake) {
    for (const PixelFormat format : {PixelFormat::rgba8Unorm, PixelFormat::rgba16Float, PixelFormat::invalid}) {
        EXPECT_THROW(layer.setPixelFormat(format), ValidationError) << toString(format);
    }
    // The setters validate before they assign, so a refused value leaves the earlier one standing.
    EXPECT_EQ(layer.pixelFormat(), PixelFormat::bgra8Unorm);
    for (const std::uint32_t count : {0u, 1u, 4u}) {
        EXPECT_THROW(layer.setMaximumDrawableCount(count), ValidationError) << count;
    }
    EXPECT_EQ(layer.maximumDrawableCount(), 3u);
}

TEST_F(DrawableLayerTest, GivesNoneOnceEveryDrawableIsInFlight) {
    for (const std::uint32_t maximum : {2u, 3u}) {
        SCOPED_TRACE(maximum);
        layer.setMaximumDrawableCount(maximum);
        std::vector<std::shared_ptr<Drawable>> drawables;
        for (std::uint32_t i = 0; i < maximum; ++i) {
            drawables.push_back(layer.nextDrawable());
            ASSERT_TRUE(drawables.back());
        }
        EXPECT_EQ(layer.drawablesInFlight(), maximum);
        EXPECT_FALSE(layer.nextDrawable());
        EXPECT_NE(drawables[0]->texture(), drawables[1]->texture());
        // Dropping them unpresented returns the places, so the round with 3 starts from zero just
        // as the round with 2 did.
        drawables.clear();
        EXPECT_EQ(layer.drawablesInFlight(), 0u);
    }
}

TEST_F(DrawableLayerTest, ACompletedPresentFreesItsDrawableThoughTheCallerStillHoldsIt) {
    const auto drawables = takeAll();
    ASSERT_FALSE(layer.nextDrawable());
    // The vector still holds all three, so the count can fall from 3 to 2 only through the release
    // that follows the present, not through destruction.
    presentAndWait(drawables[1]);
    EXPECT_EQ(presenter->presents.load(), 1);
    EXPECT_EQ(layer.drawablesInFlight(), 2u);
    EXPECT_TRUE(layer.nextDrawable());
}

TEST_F(DrawableLayerTest, ADrawableDroppedWithoutPresentFreesItsPlaceOnce) {
    auto drawables = takeAll();
    drawables[0].reset();
    EXPECT_EQ(layer.drawablesInFlight(), 2u);
    auto replacement = layer.nextDrawable();
    ASSERT_TRUE(replacement);
    EXPECT_FALSE(layer.nextDrawable());

    // Presented, then dropped: the place comes back once, not twice.
    presentAndWait(replacement);
    // The present already took the count from 3 to 2. Destroying the drawable calls release again,
    // which the slot's flag turns into a no-op; a second decrement would give 1.
    replacement.reset();
    EXPECT_EQ(layer.drawablesInFlight(), 2u);
    EXPECT_EQ(presenter->presents.load(), 1);
}

TEST_F(DrawableLayerTest, ADrawableOfAFailedBufferIsFreedWhenTheBufferLetsItGo) {
    auto drawables = takeAll();
    // Moving empties the vector's entry, so once this pointer is reset the buffer is the last
    // holder.
    auto failing = std::move(drawables[2]);
    device->faults().failNth(FaultKind::execution, 1);
    const auto buffer = queue->makeCommandBuffer();
    buffer->present(failing);
    failing.reset();
    EXPECT_EQ(layer.drawablesInFlight(), 3u) << "the buffer holds it until it completes";
    buffer->commit();
    ASSERT_TRUE(buffer->waitUntilCompleted(completionLimit));
    ASSERT_NE(buffer->error(), nullptr);
    EXPECT_EQ(presenter->presents.load(), 0);
    // The buffer object is still alive here, so the place came back because it let go of the
    // drawable on completion, with no present made.
    EXPECT_EQ(layer.drawablesInFlight(), 2u);
}

TEST_F(DrawableLayerTest, GivesNoneWithoutTakingAPlaceWhenNoTextureCanBeMade) {
    layer.setDrawableSize(0, 4);
    EXPECT_FALSE(layer.nextDrawable());
    // Unlike a zero side, which returns before the pool is touched, this takes a place first and
    // gives it back when the device makes no texture. It also accounts for the single uncaptured
    // error.
    layer.setDrawableSize(maxTextureSide + 1, 4);
    EXPECT_FALSE(layer.nextDrawable());
    EXPECT_EQ(uncapturedErrors.load(), 1);
    layer.setDrawableSize(8, 4);
    device->faults().failNth(FaultKind::texture, 1);
    EXPECT_FALSE(layer.nextDrawable());
    EXPECT_EQ(layer.drawablesInFlight(), 0u);
    EXPECT_EQ(takeAll().size(), 3u);
}

TEST_F(DrawableLayerTest, DrawablesOutliveTheirLayer) {
    auto owned = std::make_unique<DrawableLayer>(device, presenter);
    owned->setDrawableSize(2, 2);
    const auto drawable = owned->nextDrawable();
    // The drawable keeps the pool and the presenter alive through shared ownership, so its place
    // can still be returned after the layer is gone.
    owned.reset();
    presentAndWait(drawable);
    EXPECT_EQ(presenter->presents.load(), 1);
}

}  // namespace
}  // namespace vorlith::platform::gpu
