// A swapchain view in a real desktop window on a Wayland compositor (headless sway): the
// window is a background-layer surface, and the view's frames reach the compositor through a
// surface of their own placed over it, the still beneath until the first; it leaves the screen
// while hidden and follows its layer when shown again elsewhere.

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/DrawableLayer.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/windowing/DesktopSurface.h"
#include "platform/windowing/GtkSupport.h"
#include "platform/windowing/SwapchainView.h"
#include "platform/windowing/SwapchainViewTestTree.h"
#include "testing/HeadlessSway.h"
#include "testing/VulkanTestDevice.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace vorlith::platform {
namespace {

constexpr int outputWidth = 320;
constexpr int outputHeight = 200;

constexpr std::uint32_t red = 0xFF0000;
constexpr std::uint32_t blue = 0x0000FF;
constexpr std::uint32_t green = 0x00FF00;

class GtkSwapchainViewWayland : public testing::GtkOnSwaySuite<outputWidth, outputHeight> {
protected:
    void SetUp() override {
        if (auto reason = ::vorlith::testing::HeadlessSway::unavailableReason()) GTEST_SKIP() << *reason;
        ASSERT_TRUE(sway && sway->isRunning());
        made = ::vorlith::testing::makeVulkanTestDevice();
        if (made.noDriver) GTEST_SKIP() << made.reason;
        ASSERT_NE(made.device, nullptr) << made.reason;
        ASSERT_TRUE(ensureGtk(GtkBackend::wayland));
        ASSERT_TRUE(gtkOnWayland());
        queue = made.device->makeCommandQueue();
        view = makeSwapchainView(made.device);
        ASSERT_NE(view, nullptr) << "a Wayland display offers swapchain views";

        testing::buildStillBelowView(*root, viewLayer, outputWidth, outputHeight, view->nativeView());

        surface = makeGtkDesktopSurface(ScreenRect{0, 0, outputWidth, outputHeight});
        surface->setRootLayer(root);
        surface->show();
        ASSERT_TRUE(shows(10, 10, red)) << "the desktop window shows its still";
    }

    void TearDown() override {
        if (surface) surface->close();
        surface.reset();
        view.reset();
        queue.reset();
        pump();
        made.device.reset();
        for (const std::string& message : ::vorlith::testing::takeValidationMessages()) ADD_FAILURE() << message;
    }

    static void pump() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Runs the main loop until `done`, for at most 20 seconds.
    static bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Pictures the output with grim until the pixel at (x, y) is `colour`; the picture is kept
    // in the test's temporary folder as `<test>-<label>.png`.
    bool shows(int x, int y, std::uint32_t colour, const std::string& label = "last") {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) /
                                           ("SwapchainViewWayland-" + std::string(test->name()) + "-" + label + ".png");
        return pumpUntil([&] {
            return sway->screenshot(file, ::vorlith::testing::HeadlessSway::outputName(0)) &&
                   ::vorlith::testing::pngPixel(file, x, y) == colour;
        });
    }

    void showView(bool shown = true) {
        viewLayer->hidden = !shown;
        surface->setNeedsDisplay();
    }

    // Clears one frame of the view's size to `colour` and presents it.
    void drawFrame(gpu::ClearColor colour) { testing::presentClearedFrame(made.device, *queue, *view, colour); }

    ::vorlith::testing::VulkanTestDevice made;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<SwapchainView> view;
    std::shared_ptr<Layer> root = std::make_shared<Layer>();
    std::shared_ptr<Layer> viewLayer = std::make_shared<Layer>();
    std::unique_ptr<DesktopSurface> surface;
};

TEST_F(GtkSwapchainViewWayland, ItsFramesReachTheCompositorAboveTheStill) {
    // Its surface is made while it is still hidden, so the first frame need not wait for it.
    ASSERT_TRUE(pumpUntil([&] { return view->presenter() != nullptr || !view->problem().empty(); }));
    ASSERT_EQ(view->problem(), "");
    EXPECT_FALSE(view->isReady());

    showView();
    ASSERT_TRUE(pumpUntil([&] { return view->isReady(); }));
    EXPECT_EQ(view->pixelSize(), (SwapchainView::PixelSize{80, 60}));
    // Shown, nothing presented yet: the still is seen through it.
    EXPECT_TRUE(shows(50, 50, red, "shown"));

    drawFrame({0, 0, 1, 1});
    EXPECT_TRUE(shows(50, 50, blue, "first-frame"));
    for (auto [x, y, colour] : std::vector<std::tuple<int, int, std::uint32_t>>{
             {20, 20, blue}, {99, 79, blue}, {19, 50, red}, {100, 50, red}, {50, 80, red}, {50, 19, red}})
        EXPECT_EQ(::vorlith::testing::pngPixel(
                      std::filesystem::path(::testing::TempDir()) /
                          "SwapchainViewWayland-ItsFramesReachTheCompositorAboveTheStill-first-frame.png",
                      x, y),
                  colour)
            << x << "," << y;

    // A frame presented while GTK draws nothing shows at once: the surface is not held
    // back for the desktop window's commits.
    drawFrame({0, 1, 0, 1});
    EXPECT_TRUE(shows(50, 50, green, "second-frame"));
}

TEST_F(GtkSwapchainViewWayland, LeavesTheScreenWhileHiddenAndFollowsItsLayerWhenShownAgain) {
    showView();
    ASSERT_TRUE(pumpUntil([&] { return view->isReady(); })) << view->problem();
    drawFrame({0, 0, 1, 1});
    ASSERT_TRUE(shows(50, 50, blue));

    showView(false);
    ASSERT_TRUE(pumpUntil([&] { return !view->isReady(); }));
    EXPECT_TRUE(shows(50, 50, red, "hidden")) << "the still shows where the frame was";

    // Shown again, 120 × 80 points centred at (200, 120).
    viewLayer->positionX = 200;
    viewLayer->positionY = 120;
    viewLayer->boundsWidth = 120;
    viewLayer->boundsHeight = 80;
    showView();
    ASSERT_TRUE(pumpUntil([&] {
        return view->isReady() && view->pixelSize() == SwapchainView::PixelSize{120, 80};
    })) << view->isReady()
        << " " << view->pixelSize().width << "x" << view->pixelSize().height;
    drawFrame({0, 1, 0, 1});
    EXPECT_TRUE(shows(200, 120, green, "moved"));
    EXPECT_TRUE(shows(141, 81, green, "moved"));
    EXPECT_TRUE(shows(258, 158, green, "moved"));
    EXPECT_TRUE(shows(50, 50, red, "moved")) << "nothing is left where it was";
    EXPECT_TRUE(shows(139, 120, red, "moved"));
}

TEST_F(GtkSwapchainViewWayland, LetsGoOfItsSwapchainBeforeItsWindowGoes) {
    showView();
    ASSERT_TRUE(pumpUntil([&] { return view->isReady(); })) << view->problem();
    drawFrame({0, 0, 1, 1});
    const auto presenter = view->presenter();

    surface->close();
    EXPECT_FALSE(view->isReady());
    EXPECT_EQ(view->presenter(), nullptr);
    gpu::DrawableLayer layer(made.device, presenter);
    layer.setDrawableSize(80, 60);
    EXPECT_EQ(layer.nextDrawable(), nullptr);
    // The connection lives on: a new window shows the still again.
    surface = makeGtkDesktopSurface(ScreenRect{0, 0, outputWidth, outputHeight});
    surface->setRootLayer(root);
    surface->show();
    EXPECT_TRUE(shows(10, 10, red, "again"));
}

}  // namespace
}  // namespace vorlith::platform
