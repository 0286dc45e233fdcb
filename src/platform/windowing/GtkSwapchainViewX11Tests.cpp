// A swapchain view in a real desktop window on the private X server: it shows what is
// drawn into its swapchain above the painted layers, the still beneath it until then,
// follows its size in pixels and lets go of its surface before its window goes.

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/DrawableLayer.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/windowing/DesktopSurface.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/windowing/SwapchainView.h"
#include "platform/windowing/SwapchainViewTestTree.h"
#include "platform/x11/XvfbTestSupport.h"
#include "testing/VulkanTestDevice.h"

#include <X11/Xutil.h>
#include <gdk/gdk.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorlith::platform {
namespace {

constexpr int surfaceWidth = 200;
constexpr int surfaceHeight = 120;

class GtkSwapchainViewX11 : public ::testing::Test {
protected:
    void SetUp() override {
        VORLITH_REQUIRE_XVFB();
        made = ::vorlith::testing::makeVulkanTestDevice();
        if (made.noDriver) GTEST_SKIP() << made.reason;
        ASSERT_NE(made.device, nullptr) << made.reason;
        ASSERT_TRUE(ensureGtk());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        queue = made.device->makeCommandQueue();
        view = makeSwapchainView(made.device);
        ASSERT_NE(view, nullptr);
        view->setOnChange([this] { ++changes; });

        testing::buildStillBelowView(*root, viewLayer, surfaceWidth, surfaceHeight, view->nativeView());

        surface = makeGtkDesktopSurface(ScreenRect{0, 0, surfaceWidth, surfaceHeight});
        surface->setRootLayer(root);
        surface->show();
        xid = static_cast<Window>(surface->nativeWindowID());
        ASSERT_TRUE(testing::pumpUntil(
            [&] {
                XWindowAttributes attributes;
                return XGetWindowAttributes(display, xid, &attributes) && attributes.map_state == IsViewable;
            },
            display));
    }

    void TearDown() override {
        if (surface) surface->close();
        surface.reset();
        view.reset();
        queue.reset();
        made.device.reset();
        if (display) XCloseDisplay(display);
        for (const std::string& message : ::vorlith::testing::takeValidationMessages()) ADD_FAILURE() << message;
    }

    void showView() {
        viewLayer->hidden = false;
        surface->setNeedsDisplay();
    }

    // Clears one frame of the view's size to `colour` and presents it.
    void drawFrame(gpu::ClearColor colour) { testing::presentClearedFrame(made.device, *queue, *view, colour); }

    // The window's pixel as 0xRRGGBB, read back from the X server.
    unsigned long screenPixel(int x, int y) {
        XSync(display, False);
        XImage* image = XGetImage(display, xid, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0xFFFFFFFF;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    ::vorlith::testing::VulkanTestDevice made;
    Display* display = nullptr;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<SwapchainView> view;
    int changes = 0;
    std::shared_ptr<Layer> root = std::make_shared<Layer>();
    std::shared_ptr<Layer> viewLayer = std::make_shared<Layer>();
    std::unique_ptr<DesktopSurface> surface;
    Window xid = 0;
};

constexpr unsigned long red = 0xFF0000;
constexpr unsigned long blue = 0x0000FF;
constexpr unsigned long green = 0x00FF00;

TEST_F(GtkSwapchainViewX11, ShowsItsFramesAboveThePaintedLayersWithTheStillBeneathUntilTheFirst) {
    // Its surface is made while it is still hidden, so the first frame need not wait for it.
    ASSERT_TRUE(testing::pumpUntil([&] { return view->presenter() != nullptr; }, display)) << view->problem();
    EXPECT_TRUE(view->isInWindow());
    EXPECT_FALSE(view->isReady());
    EXPECT_EQ(screenPixel(50, 50), red);

    showView();
    ASSERT_TRUE(testing::pumpUntil([&] { return view->isReady(); }, display));
    EXPECT_EQ(view->pixelSize(), (SwapchainView::PixelSize{80, 60}));
    EXPECT_EQ(view->problem(), "");
    // Shown, but nothing presented yet: GTK paints nothing into it and the still stays.
    EXPECT_EQ(screenPixel(50, 50), red);

    drawFrame({0, 0, 1, 1});
    EXPECT_EQ(screenPixel(20, 20), blue);
    EXPECT_EQ(screenPixel(99, 79), blue);
    EXPECT_EQ(screenPixel(19, 50), red);
    EXPECT_EQ(screenPixel(100, 50), red);
    EXPECT_EQ(screenPixel(50, 80), red);
}

TEST_F(GtkSwapchainViewX11, FollowsItsLayersSizeWithANewSwapchain) {
    showView();
    ASSERT_TRUE(testing::pumpUntil([&] { return view->isReady(); }, display));
    drawFrame({0, 0, 1, 1});
    const int before = changes;
    viewLayer->boundsWidth = 120;
    viewLayer->boundsHeight = 80;
    surface->setNeedsDisplay();
    ASSERT_TRUE(testing::pumpUntil([&] { return view->pixelSize() == SwapchainView::PixelSize{120, 80}; }, display));
    EXPECT_GT(changes, before) << "the renderer hears of the new size";
    drawFrame({0, 1, 0, 1});
    // Centred where it was: now from (0, 10) to (120, 90).
    EXPECT_EQ(screenPixel(0, 10), green);
    EXPECT_EQ(screenPixel(119, 89), green);
    EXPECT_EQ(screenPixel(120, 50), red);
    EXPECT_EQ(screenPixel(50, 9), red);
}

TEST_F(GtkSwapchainViewX11, LetsGoOfItsSwapchainBeforeItsWindowGoes) {
    showView();
    ASSERT_TRUE(testing::pumpUntil([&] { return view->isReady(); }, display));
    drawFrame({0, 0, 1, 1});
    const auto presenter = view->presenter();

    // The window closes under the view: the surface goes first, frames get no image.
    surface->close();
    EXPECT_FALSE(view->isReady());
    EXPECT_EQ(view->presenter(), nullptr);
    gpu::DrawableLayer layer(made.device, presenter);
    layer.setDrawableSize(80, 60);
    EXPECT_EQ(layer.nextDrawable(), nullptr);
}

TEST_F(GtkSwapchainViewX11, ReleasedItShowsNoMoreFrames) {
    showView();
    ASSERT_TRUE(testing::pumpUntil([&] { return view->isReady(); }, display));
    drawFrame({0, 0, 1, 1});
    view->release();
    EXPECT_FALSE(view->isReady());
    EXPECT_FALSE(view->isInWindow());
    gpu::DrawableLayer layer(made.device, view->presenter());
    layer.setDrawableSize(80, 60);
    EXPECT_EQ(layer.nextDrawable(), nullptr);
    EXPECT_EQ(screenPixel(50, 50), blue) << "the last frame stays until the window goes";
}

// GTK reads its scale once per process: this suite runs in a process of its own.
class GtkSwapchainViewScaledX11 : public GtkSwapchainViewX11 {
protected:
    void SetUp() override {
        if (gdk_display_get_default()) GTEST_SKIP() << "GTK started already in this process at another scale";
        setenv("GDK_SCALE", "2", 1);
        GtkSwapchainViewX11::SetUp();
    }
};

TEST_F(GtkSwapchainViewScaledX11, MeasuresItsSwapchainInDevicePixels) {
    showView();
    ASSERT_TRUE(testing::pumpUntil([&] { return view->isReady(); }, display));
    EXPECT_EQ(view->pixelSize(), (SwapchainView::PixelSize{160, 120}));
    drawFrame({0, 0, 1, 1});
    EXPECT_EQ(screenPixel(40, 40), blue);
    EXPECT_EQ(screenPixel(199, 159), blue);
    EXPECT_EQ(screenPixel(200, 100), red);
}

}  // namespace
}  // namespace vorlith::platform
