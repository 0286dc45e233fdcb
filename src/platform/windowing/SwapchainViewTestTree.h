#pragma once

// For the window tests of the views that show frames on surfaces of their own only.

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/DrawableLayer.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/image/RgbaImage.h"
#include "platform/windowing/Layer.h"
#include "platform/windowing/SwapchainView.h"
#include "testing/HeadlessSway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace vorlith::platform::testing {

// The layer tree the swapchain view's window tests show in a window of `width` × `height`: a
// red still over all of it and, above it, `viewLayer` holding the view, 80 × 60 points from
// (20, 20), hidden until it has frames to show.
inline void buildStillBelowView(Layer& root, const std::shared_ptr<Layer>& viewLayer, int width, int height,
                                std::shared_ptr<NativeView> view) {
    root.boundsWidth = width;
    root.boundsHeight = height;
    root.positionX = width / 2.0;
    root.positionY = height / 2.0;
    auto still = std::make_shared<Layer>();
    still->boundsWidth = width;
    still->boundsHeight = height;
    still->positionX = width / 2.0;
    still->positionY = height / 2.0;
    auto red = RgbaImage::create(width, height);
    for (std::size_t i = 0; i < red->pixels().size(); i += 4) {
        red->pixels()[i] = 255;
        red->pixels()[i + 3] = 255;
    }
    still->contents = std::make_shared<const RgbaImage>(std::move(*red));
    root.sublayers.push_back(still);
    viewLayer->boundsWidth = 80;
    viewLayer->boundsHeight = 60;
    viewLayer->positionX = 60;
    viewLayer->positionY = 50;
    viewLayer->hidden = true;
    viewLayer->nativeView = std::move(view);
    root.sublayers.push_back(viewLayer);
}

// Clears one frame of the view's size to `colour` and presents it, waiting for it (at most 20
// seconds).
inline void presentClearedFrame(std::shared_ptr<gpu::Device> device, gpu::CommandQueue& queue, SwapchainView& view,
                                gpu::ClearColor colour) {
    gpu::DrawableLayer layer(std::move(device), view.presenter());
    layer.setDrawableSize(view.pixelSize().width, view.pixelSize().height);
    const auto drawable = layer.nextDrawable();
    ASSERT_NE(drawable, nullptr);
    auto buffer = queue.makeCommandBuffer();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachment.texture = drawable->texture();
    pass.colorAttachment.loadAction = gpu::LoadAction::clear;
    pass.colorAttachment.clearColor = colour;
    buffer->makeRenderCommandEncoder(pass)->endEncoding();
    buffer->present(drawable);
    buffer->commit();
    ASSERT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(20)));
    ASSERT_EQ(buffer->error(), nullptr) << buffer->error()->what();
}

// A suite of window tests on one headless sway with one output of `Width` × `Height` points,
// GTK pointed at it: GDK keeps its connection to the first compositor for the process, so the
// compositor lives as long as the suite. `sway` stays null where sway cannot run.
template <int Width, int Height>
class GtkOnSwaySuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::vorlith::testing::HeadlessSway::unavailableReason()) return;
        sway = std::make_unique<::vorlith::testing::HeadlessSway>(
            ::vorlith::testing::HeadlessSway::Options{.outputs = {{Width, Height}}});
        sway->becomeGtksDisplay();
    }
    static void TearDownTestSuite() { sway.reset(); }

    static inline std::unique_ptr<::vorlith::testing::HeadlessSway> sway;
};

}  // namespace vorlith::platform::testing
