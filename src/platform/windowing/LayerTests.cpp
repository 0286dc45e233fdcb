/*
 * Renders a small layer tree into images and checks single pixels against the expected colours.
 * One picture layer on a black root is changed step by step and rendered again, so each stage
 * builds on the state the one before it left.
 */
#include "platform/windowing/Layer.h"

#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

// Left half red, right half green.
std::shared_ptr<const RgbaImage> redGreen() {
    // Only the red, green and alpha bytes are set; the others are taken to be zero already.
    auto image = RgbaImage::create(2, 1);
    auto row = image->row(0);
    row[0] = 255, row[3] = 255;
    row[5] = 255, row[7] = 255;
    return std::make_shared<const RgbaImage>(std::move(*image));
}

struct Pixel {
    int r, g, b;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

Pixel at(const RgbaImage& image, int x, int y) {
    auto row = image.row(y);
    return Pixel{row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
}

TEST(Layer, DrawsContentsWithTheirGravityTurnAndOpacityOverBlack) {
    Layer root;
    root.boundsWidth = 8;
    root.boundsHeight = 4;
    root.positionX = 4;
    root.positionY = 2;
    root.blackBackground = true;
    auto contents = std::make_shared<Layer>();
    contents->contents = redGreen();
    contents->boundsWidth = 8;
    contents->boundsHeight = 4;
    contents->positionX = 4;
    contents->positionY = 2;
    root.sublayers.push_back(contents);

    auto image = RgbaImage::create(8, 4);
    renderLayer(root, *image, 1);
    // Scaled by 4, the colours meet at x = 4, and the samples at 1 and 6 stay clear of the blended
    // edge.
    EXPECT_EQ(at(*image, 1, 1), (Pixel{255, 0, 0}));
    EXPECT_EQ(at(*image, 6, 2), (Pixel{0, 255, 0}));

    // Turned half way round: green now on the left.
    contents->transform = LayerTransform{-1, 0, 0, -1};
    renderLayer(root, *image, 1);
    EXPECT_EQ(at(*image, 1, 1), (Pixel{0, 255, 0}));

    // Fit: a 2:1 picture in an 8×4 box fills it; in a 8×8 box it leaves black bands.
    contents->transform = {};
    contents->contentsGravity = ContentsGravity::resizeAspect;
    // The centre moves with the height, so the top stays at 0. The picture then fills rows 2 to 5:
    // row 0 is black and row 4 red.
    contents->boundsHeight = 8;
    contents->positionY = 4;
    root.boundsHeight = 8;
    root.positionY = 4;
    auto tall = RgbaImage::create(8, 8);
    renderLayer(root, *tall, 1);
    EXPECT_EQ(at(*tall, 1, 0), (Pixel{0, 0, 0}));
    EXPECT_EQ(at(*tall, 1, 4), (Pixel{255, 0, 0}));

    contents->opacity = 0;
    renderLayer(root, *tall, 1);
    EXPECT_EQ(at(*tall, 1, 4), (Pixel{0, 0, 0}));
}

}  // namespace
}  // namespace vorlith::platform
