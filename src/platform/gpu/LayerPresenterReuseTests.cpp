/*
 * Feeds textures straight to a LayerPresenter and checks what reaches the layer. A manual loop
 * plays the main thread, so each test calls present() first and looks at the layer's contents once
 * runUntilIdle() has run the posted work. Expected pixels come from gpu::displayRgba8 on the same
 * texture, the redraw callback bumps a counter, and picturesMade() shows whether pixel storage is
 * being reused.
 */
#include "platform/gpu/LayerPresenter.h"
#include "platform/gpu/PngPresenter.h"
#include "platform/gpu/SoftwareDevice.h"
#include "platform/gpu/TextureDescriptor.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlith {
namespace {

namespace gpu = platform::gpu;

class LayerPresenterReuseTest : public ::testing::Test {
protected:
    std::shared_ptr<gpu::LayerPresenter> makePresenter() {
        // The callback captures the fixture, so it must not run once the fixture is gone.
        return std::make_shared<gpu::LayerPresenter>(loop, layer, [this] { ++redraws; });
    }
    // A 3 × 2 texture whose every byte differs, so that any reordering shows.
    std::shared_ptr<gpu::Texture> texture(gpu::PixelFormat format, std::uint8_t seed) {
        auto made = device->makeTexture(gpu::TextureDescriptor::texture2D(format, 3, 2, false));
        const auto& info = *gpu::pixelFormatInfo(format);
        std::vector<std::uint8_t> bytes(std::size_t{6} * info.bytesPerBlock);
        // 37 is odd, so the values modulo 256 do not repeat within the few dozen bytes used here.
        // With seed 11 they run 11, 48, 85, and the eighth wraps from 270 to 14.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + 37 * i);
        // Half floats with every bit pattern would include NaNs: keep them small and finite.
        if (format == gpu::PixelFormat::rgba16Float)
            for (std::size_t i = 1; i < bytes.size(); i += 2) bytes[i] = 0x38;
        made->replaceRegion(gpu::Region{{0, 0, 0}, {3, 2, 1}}, 0, bytes, 3 * info.bytesPerBlock);
        return made;
    }
    std::vector<std::uint8_t> shown() const {
        // An empty layer gives an empty vector, so a comparison fails cleanly instead of
        // dereferencing null.
        return layer->contents ? std::vector(layer->contents->pixels().begin(), layer->contents->pixels().end())
                               : std::vector<std::uint8_t>{};
    }

    testing::ManualLoop loop;
    std::shared_ptr<platform::Layer> layer = std::make_shared<platform::Layer>();
    int redraws = 0;
    std::shared_ptr<gpu::SoftwareDevice> device = gpu::SoftwareDevice::make();
};

TEST_F(LayerPresenterReuseTest, ShowsWhatTheGeneralConversionShowsOnTheMainThread) {
    for (const gpu::PixelFormat format : {gpu::PixelFormat::bgra8Unorm, gpu::PixelFormat::rgba8Unorm,
                                          gpu::PixelFormat::bgra8UnormSrgb, gpu::PixelFormat::rgba16Float}) {
        SCOPED_TRACE(std::string(gpu::toString(format)));
        // The fixture lives through all four formats; without this the null check after present()
        // would see the previous format's picture.
        layer->contents.reset();
        redraws = 0;
        const auto presenter = makePresenter();
        const auto frame = texture(format, 11);
        presenter->present(*frame);
        EXPECT_EQ(layer->contents, nullptr) << "touched off the main thread";
        EXPECT_EQ(loop.runUntilIdle(), 1u);
        ASSERT_NE(layer->contents, nullptr);
        EXPECT_EQ(layer->contents->width(), 3);
        EXPECT_EQ(layer->contents->height(), 2);
        EXPECT_EQ(layer->contents->alpha(), platform::RgbaImage::Alpha::straight);
        EXPECT_EQ(shown(), gpu::displayRgba8(*frame));
        EXPECT_EQ(redraws, 1);
    }
}

TEST_F(LayerPresenterReuseTest, PicturesAreWrittenAgainOnlyOnceTheLayerLetGoOfThem) {
    const auto presenter = makePresenter();
    const auto first = texture(gpu::PixelFormat::bgra8Unorm, 1);
    const auto second = texture(gpu::PixelFormat::bgra8Unorm, 2);
    const auto third = texture(gpu::PixelFormat::bgra8Unorm, 3);

    presenter->present(*first);
    loop.runUntilIdle();
    // A second holder of the first picture, kept until the test ends.
    const auto onScreen = layer->contents;
    // While the layer shows the first frame, the next ones go elsewhere, collapsing into the
    // latest while they wait for the main thread.
    presenter->present(*second);
    // Both frames are presented before the loop runs, so one task and one redraw must cover the
    // two of them.
    presenter->present(*third);
    EXPECT_EQ(std::vector(onScreen->pixels().begin(), onScreen->pixels().end()), gpu::displayRgba8(*first));
    EXPECT_EQ(loop.runUntilIdle(), 1u);
    EXPECT_EQ(shown(), gpu::displayRgba8(*third));
    EXPECT_EQ(redraws, 2);

    // Once let go of, pictures serve again: a long run makes no more.
    const std::size_t made = presenter->picturesMade();
    EXPECT_LE(made, 3u);
    for (int i = 0; i < 10; ++i) {
        // Even rounds show the second texture and odd rounds the first, so each frame differs from
        // the one before and a stale picture would be noticed.
        presenter->present(i % 2 ? *first : *second);
        loop.runUntilIdle();
        EXPECT_EQ(shown(), gpu::displayRgba8(i % 2 ? *first : *second)) << i;
    }
    EXPECT_EQ(presenter->picturesMade(), made);

    // A new size makes a new picture.
    presenter->present(
        *device->makeTexture(gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, 5, 4, false)));
    // The 5 × 4 texture is never filled, which is why just its width and the picture count are
    // checked.
    loop.runUntilIdle();
    EXPECT_EQ(layer->contents->width(), 5);
    EXPECT_EQ(presenter->picturesMade(), made + 1);
}

TEST_F(LayerPresenterReuseTest, LeavesADestroyedLayerAlone) {
    const auto presenter = makePresenter();
    presenter->present(*texture(gpu::PixelFormat::bgra8Unorm, 5));
    // The frame is already waiting when the layer goes away: its task still runs, but must not ask
    // for a redraw.
    layer.reset();
    EXPECT_EQ(loop.runUntilIdle(), 1u);
    EXPECT_EQ(redraws, 0);
}

}  // namespace
}  // namespace vorlith
