#pragma once

// For the window tests of the views that show frames on surfaces of their own only.

#include "platform/image/RgbaImage.h"
#include "platform/windowing/Layer.h"
#include "testing/HeadlessSway.h"

#include <gtest/gtest.h>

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
