/*
 * Checks the blend modes in two steps, both driven by tables. The first test compares the
 * descriptor fields each listed mode produces; the second feeds such descriptors to `applyBlend`
 * with one fixed pair of colours and compares the resulting pixel. A wrong factor thus shows up
 * both as a field and as a colour.
 */
#include "platform/gpu/BlendMode.h"

#include <gtest/gtest.h>

namespace vorlith::platform::gpu {
namespace {

TEST(BlendMode, MapsEachModeToItsColourAttachment) {
    using F = BlendFactor;
    struct Case {
        BlendMode mode;
        bool blending;
        F sourceRGB, sourceAlpha, destinationRGB, destinationAlpha;
        ColorWriteMask mask;
    };
    const ColorWriteMask rgb = ColorWriteMask::red | ColorWriteMask::green | ColorWriteMask::blue;
    // `opaque` and `overwrite` differ only in the mask, and `sceneTranslucent` differs from
    // `translucent` only in its source alpha factor.
    const Case cases[] = {
        {BlendMode::opaque, false, F::one, F::one, F::zero, F::zero, rgb},
        {BlendMode::overwrite, false, F::one, F::one, F::zero, F::zero, ColorWriteMask::all},
        {BlendMode::translucent, true, F::sourceAlpha, F::sourceAlpha, F::oneMinusSourceAlpha, F::oneMinusSourceAlpha,
         ColorWriteMask::all},
        {BlendMode::additive, true, F::sourceAlpha, F::sourceAlpha, F::one, F::one, ColorWriteMask::all},
        {BlendMode::over, true, F::one, F::one, F::oneMinusSourceAlpha, F::oneMinusSourceAlpha, ColorWriteMask::all},
        {BlendMode::sceneTranslucent, true, F::sourceAlpha, F::one, F::oneMinusSourceAlpha, F::oneMinusSourceAlpha,
         ColorWriteMask::all},
    };
    for (const Case& c : cases) {
        // All cases share the same expectations, so the trace is what names the failing mode.
        SCOPED_TRACE(std::string(toString(c.mode)));
        const ColorAttachmentDescriptor attachment = colorAttachment(c.mode, PixelFormat::rgba8Unorm);
        EXPECT_EQ(attachment.pixelFormat, PixelFormat::rgba8Unorm);
        EXPECT_EQ(attachment.blendingEnabled, c.blending);
        EXPECT_EQ(attachment.rgbBlendOperation, BlendOperation::add);
        EXPECT_EQ(attachment.alphaBlendOperation, BlendOperation::add);
        EXPECT_EQ(attachment.sourceRGBBlendFactor, c.sourceRGB);
        EXPECT_EQ(attachment.sourceAlphaBlendFactor, c.sourceAlpha);
        EXPECT_EQ(attachment.destinationRGBBlendFactor, c.destinationRGB);
        EXPECT_EQ(attachment.destinationAlphaBlendFactor, c.destinationAlpha);
        EXPECT_EQ(attachment.writeMask, c.mask);
    }
}

TEST(BlendMode, BlendsAHalfTransparentRedOverOpaqueBlue) {
    const Color4 source{1, 0, 0, 0.5f};
    const Color4 destination{0, 0, 1, 1};
    struct Case {
        BlendMode mode;
        Color4 expected;
    };
    // For `translucent`, alpha is 0.5 * 0.5 + 1 * 0.5 = 0.75. `sceneTranslucent` weights the
    // source alpha by one instead, giving 0.5 + 0.5 = 1. `over` takes the source colour unscaled,
    // so red stays 1 while blue becomes 1 * 0.5.
    const Case cases[] = {
        {BlendMode::opaque, {1, 0, 0, 1}},  // alpha kept
        {BlendMode::overwrite, {1, 0, 0, 0.5f}},
        {BlendMode::translucent, {0.5f, 0, 0.5f, 0.75f}},
        {BlendMode::additive, {0.5f, 0, 1, 1.25f}},
        {BlendMode::over, {1, 0, 0.5f, 1}},
        {BlendMode::sceneTranslucent, {0.5f, 0, 0.5f, 1}},  // the scene stays opaque
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.mode)));
        const Color4 result = applyBlend(colorAttachment(c.mode, PixelFormat::rgba8Unorm), source, destination);
        // Compares within a few units in the last place, not bit for bit.
        EXPECT_FLOAT_EQ(result.red, c.expected.red);
        EXPECT_FLOAT_EQ(result.green, c.expected.green);
        EXPECT_FLOAT_EQ(result.blue, c.expected.blue);
        EXPECT_FLOAT_EQ(result.alpha, c.expected.alpha);
    }
}

}  // namespace
}  // namespace vorlith::platform::gpu
