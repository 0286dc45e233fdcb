/*
 * Builds small GIF, WebP and PNG files in memory, opens them through AnimatedImage and checks
 * delays, composited pixels and the colour profile, along with files that must be refused. Frames
 * whose pixels are checked have one plain colour each, so a single pixel tells which frame last
 * drew there or what its disposal left. Some are asked for out of order on purpose, to make the
 * decoder composite skipped frames or start again.
 */
#include "platform/image/AnimatedImage.h"

#include "platform/image/ImageError.h"
#include "platform/image/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vorlith::platform {
namespace {

using Delays = FrameProperties::Delays;

std::array<std::uint8_t, 4> pixelAt(const RgbaImage& image, std::int64_t x, std::int64_t y) {
    // Four bytes a pixel in R, G, B, A order: x = 3 starts at byte 12 of the row. The values are
    // copied out, so the image may be a temporary.
    auto p = image.row(y).subspan(static_cast<std::size_t>(x) * 4, 4);
    return {p[0], p[1], p[2], p[3]};
}

constexpr std::array<std::uint8_t, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255},
    clear{0, 0, 0, 0};

TEST(AnimatedImageTests, FrameDelayFollowsTheFormatOrderAndTheFastFrameRule) {
    struct Case {
        const char* name;
        FrameProperties properties;
        double delay;
    };
    // The braces hold GIF, WebP and APNG in turn: {} is a format with no record, Delays{} one
    // whose record has neither delay. Exactly 0.0105 stays because only smaller values are
    // replaced.
    const Case cases[] = {
        {"unclamped wins", {Delays{0.02, 0.1}, {}, {}}, 0.02},
        {"unclamped zero", {Delays{0.0, 0.5}, {}, {}}, 0.1},
        {"clamped alone", {Delays{{}, 0.05}, {}, {}}, 0.05},
        {"nothing", {}, 0.1},
        {"empty GIF dictionary", {Delays{}, {}, {}}, 0.1},
        {"exactly 0.0105", {Delays{0.0105, {}}, {}, {}}, 0.0105},
        {"0.01", {Delays{0.01, {}}, {}, {}}, 0.1},
        {"negative", {Delays{-1.0, {}}, {}, {}}, 0.1},
        {"GIF before WebP", {Delays{0.3, {}}, Delays{0.7, {}}, {}}, 0.3},
        {"WebP when no GIF value", {Delays{}, Delays{0.7, {}}, Delays{0.9, {}}}, 0.7},
        {"APNG alone", {{}, {}, Delays{{}, 0.25}}, 0.25},
        {"no upper bound", {Delays{3600.0, {}}, {}, {}}, 3600.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(AnimatedImage::frameDelay(&c.properties), c.delay);
    }
    EXPECT_DOUBLE_EQ(AnimatedImage::frameDelay(nullptr), 0.1);
}

TEST(AnimatedImageTests, GifFramesCarryTheirDelaysAndDisposal) {
    using testing::GifFrame;
    // The fields are left, top, width, height, colour, delay in hundredths of a second and
    // disposal; colours 1, 2 and 3 are red, green and blue.
    const auto bytes =
        testing::makeGif(4, 4,
                         {
                             GifFrame{0, 0, 4, 4, 1, 50, DISPOSE_DO_NOT},     // red canvas, 0.5 s
                             GifFrame{0, 0, 2, 2, 3, 1, DISPOSE_BACKGROUND},  // blue corner, 0.01 s, then cleared
                             GifFrame{3, 3, 1, 1, 2, std::nullopt},           // green pixel, no control block
                         });
    auto image = AnimatedImage::open(bytes);
    ASSERT_EQ(image->container(), ImageContainer::gif);
    ASSERT_EQ(image->frameCount(), 3u);
    EXPECT_DOUBLE_EQ(AnimatedImage::frameDelay(&image->properties(0)), 0.5);
    // One hundredth is 0.01 s, under the 0.0105 limit, so it becomes 0.1.
    EXPECT_DOUBLE_EQ(AnimatedImage::frameDelay(&image->properties(1)), 0.1);
    EXPECT_DOUBLE_EQ(AnimatedImage::frameDelay(&image->properties(2)), 0.1);

    // Frame 1 is the first asked for, so the red at (3, 3), outside its 2 × 2 corner, can only
    // come from compositing frame 0 beneath it.
    auto frame1 = image->decodeFrame(1);
    ASSERT_TRUE(frame1);
    EXPECT_EQ(pixelAt(*frame1, 0, 0), blue);
    EXPECT_EQ(pixelAt(*frame1, 3, 3), red);
    auto frame2 = image->decodeFrame(2);
    ASSERT_TRUE(frame2);
    EXPECT_EQ(pixelAt(*frame2, 0, 0), clear);  // the blue corner was disposed to background
    EXPECT_EQ(pixelAt(*frame2, 2, 2), red);
    EXPECT_EQ(pixelAt(*frame2, 3, 3), green);
    // Going back starts over from the first frame.
    auto frame0 = image->decodeFrame(0);
    ASSERT_TRUE(frame0);
    EXPECT_EQ(pixelAt(*frame0, 0, 0), red);
    // Past the last frame there is no picture, and no exception either.
    EXPECT_FALSE(image->decodeFrame(3));
}

TEST(AnimatedImageTests, DisposeToPreviousRestoresTheCanvas) {
    using testing::GifFrame;
    const auto bytes = testing::makeGif(2, 1,
                                        {
                                            GifFrame{0, 0, 2, 1, 1, 10, DISPOSE_DO_NOT},
                                            GifFrame{0, 0, 1, 1, 3, 10, DISPOSE_PREVIOUS},
                                            GifFrame{1, 0, 1, 1, 2, 10, DISPOSE_DO_NOT},
                                        });
    auto image = AnimatedImage::open(bytes);
    auto frame2 = image->decodeFrame(2);
    ASSERT_TRUE(frame2);
    // Frame 2 draws only x = 1, so red at x = 0 shows that frame 1's blue gave way to the earlier
    // canvas; clearing would have left the pixel transparent.
    EXPECT_EQ(pixelAt(*frame2, 0, 0), red);
    EXPECT_EQ(pixelAt(*frame2, 1, 0), green);
}

TEST(AnimatedImageTests, AnimatedWebPGivesDurationsFramesAndItsProfile) {
    using testing::WebPFrame;
    const std::vector<std::uint8_t> icc(64, 7);
    for (bool withProfile : {false, true}) {
        SCOPED_TRACE(withProfile);
        // The last field of a frame is its duration in milliseconds: 50 gives 0.05 s, while 5
        // falls under the limit and becomes 0.1 s.
        const auto bytes = testing::makeAnimatedWebP(
            3, 2, {WebPFrame{3, 2, 255, 0, 0, 50}, WebPFrame{3, 2, 0, 0, 255, 5}, WebPFrame{3, 2, 0, 255, 0, 200}},
            withProfile ? icc : std::vector<std::uint8_t>{});
        auto image = AnimatedImage::open(bytes);
        ASSERT_EQ(image->container(), ImageContainer::webp);
        EXPECT_EQ(image->width(), 3);
        ASSERT_EQ(image->frameCount(), 3u);
        EXPECT_DOUBLE_EQ(AnimatedImage::frameDelay(&image->properties(0)), 0.05);
        EXPECT_DOUBLE_EQ(AnimatedImage::frameDelay(&image->properties(1)), 0.1);
        EXPECT_DOUBLE_EQ(AnimatedImage::frameDelay(&image->properties(2)), 0.2);
        EXPECT_EQ(image->iccProfile(), withProfile ? icc : std::vector<std::uint8_t>{});
        // In order, then back to an earlier frame (the decoder resets).
        EXPECT_EQ(pixelAt(*image->decodeFrame(2), 1, 1), green);
        EXPECT_EQ(pixelAt(*image->decodeFrame(1), 0, 0), blue);
        EXPECT_EQ(pixelAt(*image->decodeFrame(0), 2, 1), red);
        EXPECT_EQ(image->decodeFrame(0)->alpha(), RgbaImage::Alpha::premultiplied);
    }
}

TEST(AnimatedImageTests, HugeCanvasesAndBrokenFilesAreRefused) {
    using testing::GifFrame;
    using testing::WebPFrame;
    // A GIF of a few dozen bytes that claims 65535 × 65535.
    const auto hugeGif = testing::makeGif(65535, 65535, {GifFrame{}});
    ASSERT_LT(hugeGif.size(), 100u);
    // A WebP of one pixel on a 16385 × 16384 canvas: one pixel past 268,435,456.
    const auto hugeWebP = testing::makeAnimatedWebP(16385, 16384, {WebPFrame{}});
    const auto gif = testing::makeGif(4, 4, {GifFrame{}});
    // The GIF header and screen descriptor take 6 + 7 = 13 bytes, so 12 cut the descriptor short.
    const std::vector<std::uint8_t> truncatedGif(gif.begin(), gif.begin() + 12);
    // A PNG whose header claims 65535 × 65535.
    std::vector<std::uint8_t> hugePng = testing::encodePng(std::vector<std::uint8_t>(4, 255), 1, 1);
    // After the 8-byte signature and the 8 bytes of chunk length and type, width lies at 16 to 19
    // and height at 20 to 23, high byte first. Filling the low two bytes of each gives 65535.
    for (const std::size_t at : {18u, 19u, 22u, 23u}) hugePng[at] = 0xFF;
    for (const auto* bytes :
         std::initializer_list<const std::vector<std::uint8_t>*>{&hugeGif, &hugeWebP, &truncatedGif, &hugePng}) {
        EXPECT_THROW((void)AnimatedImage::open(*bytes), ImageError);
    }
}

}  // namespace
}  // namespace vorlith::platform
