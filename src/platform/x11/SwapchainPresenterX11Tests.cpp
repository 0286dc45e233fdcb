/*
 * Draws frames through the Vulkan swapchain into a real X window and reads single pixels back from
 * the server, so what is checked is the picture on screen and not the texture drawn into. The
 * fixture builds the chain from device and window through surface and presenter to the layer, and
 * takes it down in reverse. Validation messages gathered on the way fail the test.
 */
#include "platform/gpu/vulkan/SwapchainPresenter.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/DrawableLayer.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/x11/VulkanXlibSurface.h"
#include "platform/x11/XvfbTestSupport.h"
#include "testing/DevicePasses.h"
#include "testing/VulkanTestDevice.h"

#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <cstring>

namespace vorlith::platform {
namespace {

using namespace gpu;

class SwapchainPresenterX11 : public ::testing::Test {
protected:
    void SetUp() override {
        VORLITH_REQUIRE_XVFB();
        made = ::vorlith::testing::makeVulkanTestDevice();
        // A machine without a Vulkan driver skips the tests; any other reason for having no device
        // is a failure.
        if (made.noDriver) GTEST_SKIP() << made.reason;
        ASSERT_NE(made.device, nullptr) << made.reason;
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        XMapWindow(display, window);
        // The window is created and mapped on the server before a surface is made for it.
        XSync(display, False);
        std::string problem;
        auto surface = x11::makeVulkanXlibSurface(made.device->context(), display, window, problem);
        ASSERT_NE(surface, nullptr) << problem;
        presenter = std::make_shared<vulkan::SwapchainPresenter>(made.device, std::move(surface));
        layer = std::make_unique<DrawableLayer>(made.device, presenter);
        layer->setDrawableSize(width, height);
        queue = made.device->makeCommandQueue();
        upperHalfGreen = std::make_unique<::vorlith::testing::UpperHalfGreen>(made.device);
    }

    // The layer shares the presenter, and the presenter took over the window's surface, so both
    // are released before the device and the window. The validation messages are collected last to
    // include those that the teardown itself causes.
    void TearDown() override {
        upperHalfGreen.reset();
        layer.reset();
        presenter.reset();
        queue.reset();
        made.device.reset();
        if (display) {
            XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
        for (const std::string& message : ::vorlith::testing::takeValidationMessages()) ADD_FAILURE() << message;
    }

    // Draws one frame: cleared orange, the upper half green when `upperHalf`; presented.
    void drawFrame(bool upperHalf) {
        const auto drawable = layer->nextDrawable();
        // A failed assertion leaves only this helper; the test that called it goes on.
        ASSERT_NE(drawable, nullptr) << presenter->lastProblem();
        auto buffer = queue->makeCommandBuffer();
        RenderPassDescriptor pass;
        pass.colorAttachment.texture = drawable->texture();
        pass.colorAttachment.loadAction = LoadAction::clear;
        pass.colorAttachment.clearColor = {1, 0.5, 0, 1};
        auto encoder = buffer->makeRenderCommandEncoder(pass);
        if (upperHalf) upperHalfGreen->encode(*encoder, PixelFormat::bgra8Unorm);
        encoder->endEncoding();
        buffer->present(drawable);
        buffer->commit();
        // The wait is bounded, so a frame that never finishes fails the test instead of hanging
        // it.
        ASSERT_TRUE(buffer->waitUntilCompleted(std::chrono::seconds(20)));
        // The streamed message is evaluated only when the assertion fails, so a null error is not
        // dereferenced.
        ASSERT_EQ(buffer->error(), nullptr) << buffer->error()->what();
    }

    // The window's pixel as 0xRRGGBB, read back from the X server.
    unsigned long screenPixel(int x, int y) {
        XSync(display, False);
        XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        // This value lies above any masked pixel. The colour check sees it as white, which no test
        // here expects, so a failed read cannot pass.
        if (!image) return 0xFFFFFFFF;
        // Drops the bits above the 24 colour bits.
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    static constexpr std::uint32_t width = 64;
    static constexpr std::uint32_t height = 48;
    ::vorlith::testing::VulkanTestDevice made;
    Display* display = nullptr;
    Window window = 0;
    std::shared_ptr<vulkan::SwapchainPresenter> presenter;
    std::unique_ptr<DrawableLayer> layer;
    std::shared_ptr<CommandQueue> queue;
    std::unique_ptr<::vorlith::testing::UpperHalfGreen> upperHalfGreen;
};

// Allows each channel to be off by one, because the clear colour's 0.5 falls between two steps:
// 0.5 * 255 is 127.5. Both 0xFF7F00 and 0xFF8000 therefore pass for 255, 128, 0.
bool nearColour(unsigned long pixel, int red, int green, int blue) {
    const auto channel = [&](int shift) { return static_cast<int>((pixel >> shift) & 0xFF); };
    return std::abs(channel(16) - red) <= 1 && std::abs(channel(8) - green) <= 1 && std::abs(channel(0) - blue) <= 1;
}

TEST_F(SwapchainPresenterX11, ShowsTheFrameDrawnIntoTheSwapchainInTheWindow) {
    drawFrame(false);
    EXPECT_EQ(presenter->presentCount(), 1u);
    EXPECT_PRED4(nearColour, screenPixel(10, 10), 255, 128, 0);
    // The last pixel of the 64 by 48 window, so the frame must reach the far corner.
    EXPECT_PRED4(nearColour, screenPixel(63, 47), 255, 128, 0);

    // Clip space has y up, as in Metal: the upper half on screen is the green one.
    drawFrame(true);
    // Rows 0 to 23 are the upper half: row 5 lies in it, row 40 below it.
    EXPECT_PRED4(nearColour, screenPixel(5, 5), 0, 255, 0);
    EXPECT_PRED4(nearColour, screenPixel(5, 40), 255, 128, 0);
}

TEST_F(SwapchainPresenterX11, KeepsPresentingAcrossDroppedDrawablesAndManyFrames) {
    // Drawables dropped unpresented give their image back to the next frame.
    for (int i = 0; i < 4; ++i) EXPECT_NE(layer->nextDrawable(), nullptr) << presenter->lastProblem();
    // Odd frames have the green half. The last one is number 11, so green is what must remain on
    // screen.
    for (int i = 0; i < 12; ++i) drawFrame(i % 2 == 1);
    // The four dropped drawables are not counted as presented.
    EXPECT_EQ(presenter->presentCount(), 12u);
    EXPECT_EQ(layer->drawablesInFlight(), 0u);
    EXPECT_PRED4(nearColour, screenPixel(5, 5), 0, 255, 0);
}

}  // namespace
}  // namespace vorlith::platform
